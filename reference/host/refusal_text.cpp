// SPDX-License-Identifier: GPL-3.0-or-later
#include "refusal_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace host {
namespace {

// Puts into words why a run was given up, from the record of its last refused sub-steps.
// RefusalLine decides the form: a record of failed source stepping goes to OperatingPointLine,
// while the others are joined from Judgement (what refused, on which part), Attempt (how many
// sub-steps of what length) and Advice (what to try). The text is built afresh on each call and no
// state is kept between calls.
std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

// For counts that are already whole: 1024 stays "1024", where Number would give "1.02e+03".
std::string Whole(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

// The part's name, or what stands for it.
std::string Part(const WorldRefusal &r, const std::function<std::string(int32_t)> &name) {
    // An empty std::function throws when called, so it is tested first, and a negative component
    // never reaches the callback.
    const std::string n = r.component >= 0 && name ? name(r.component) : "";
    // Component 7 without a name becomes "component 7"; a negative index becomes "a part".
    return n.empty() ? (r.component >= 0 ? "component " + std::to_string(r.component) : "a part") : n;
}

// Which judgement refused, on which part.
std::string Judgement(const WorldRefusal &r, const std::function<std::string(int32_t)> &name) {
    const std::string part = Part(r, name);
    // An asked of 0 or less means there is no step length to tell. With 2.44e-9 the suffix reads "
    // (it allows sub-steps of 2.44ns)".
    const std::string allows = r.asked > 0 ? " (it allows sub-steps of " + SecondsText(r.asked) + ")" : "";
    std::string text;
    switch (r.kind) {
    case WORLD_REFUSAL_CHARGE: text = "the truncation error of " + part + "'s charge" + allows; break;
    case WORLD_REFUSAL_FLUX: text = "the truncation error of " + part + "'s flux" + allows; break;
    case WORLD_REFUSAL_DRIFT: text = "the phase drift bound on " + part + "'s oscillation" + allows; break;
    case WORLD_REFUSAL_CORNER: text = "a corner of source " + part + " inside the sub-step" + allows; break;
    case WORLD_REFUSAL_MOVE:
        text = "the operating point of " + part + " moving too far in one sub-step" + allows;
        break;
    case WORLD_REFUSAL_START:
        text = "the run's first sub-step, " + part + " starting from its initial state" + allows;
        break;
    case WORLD_REFUSAL_NEWTON:
        // What limit and asked mean depends on the kind: here limit is an iteration count, in
        // OperatingPointLine it is a flag.
        text = "Newton not converging within " + std::to_string(r.limit) + " iterations (run parameter 3), " + part +
               " furthest from settling";
        break;
    case WORLD_REFUSAL_SINGULAR: text = "the circuit's equations having no single solution"; break;
    case WORLD_REFUSAL_PART: text = part + ", which could not be evaluated"; break;
    case WORLD_REFUSAL_GROWTH:
        text = "a sub-step more than twice the accepted one before it" + allows;
        break;
    case WORLD_REFUSAL_SWITCH: text = "switch " + part + " flipping inside the sub-step" + allows; break;
    case WORLD_REFUSAL_GMIN_STEPPING: text = "gmin stepping at the operating point"; break;
    case WORLD_REFUSAL_SOURCE_STEPPING: text = "source stepping at the operating point"; break;
    // A kind unknown to this switch still shows its number instead of leaving the sentence empty.
    default: text = "an unknown judgement (" + std::to_string(r.kind) + ")"; break;
    }
    if (r.early != 0) text += ", as the point before asked";
    return text;
}

// With iB 4 and step 5e-6: "4 sub-steps of 5us".
std::string Attempt(const WorldRefusal &r) {
    return std::to_string(r.iB) + (r.iB == 1 ? " sub-step" : " sub-steps") + " of " + SecondsText(r.step);
}

// The range test leans on the numeric order of the constants in refusal.h: a kind numbered between
// CHARGE and START counts as error control too. GROWTH and SWITCH are named apart.
bool ErrorControl(int32_t kind) {
    return (kind >= WORLD_REFUSAL_CHARGE && kind <= WORLD_REFUSAL_START) || kind == WORLD_REFUSAL_GROWTH ||
           kind == WORLD_REFUSAL_SWITCH;
}

// What to try, for the judgements that refused: a sentence.
std::string Advice(const WorldRefusals &r, const std::function<std::string(int32_t)> &name, double maxSubSteps) {
    const int32_t last = r.last.kind;
    // This and the next case return early, so neither suggests smaller steps or looser tolerances.
    if (last == WORLD_REFUSAL_SINGULAR)
        return "Check the circuit: every node needs a DC path to ground, and no voltage sources may stand in a loop "
               "or in parallel.";
    if (last == WORLD_REFUSAL_PART) return "Check the values of " + Part(r.last, name) + ".";
    // Doubles the limit in force, rounded up first: 256 gives 512, 10.5 gives 22. The floor of 2
    // keeps the suggestion usable when the limit is 0.
    std::string text = "Try a finer time base, a larger run parameter 4 (*@param 4=" +
                       Whole(std::fmax(2.0, 2.0 * std::ceil(maxSubSteps))) + ")";
    // The tolerances each judgement reads, the error control's first.
    std::vector<const char *> options;
    for (const int32_t kind : {r.judged.kind, last}) {
        std::vector<const char *> names;
        switch (kind) {
        case WORLD_REFUSAL_CHARGE: names = {"RELTOL=", "TRTOL=", "CHGTOL="}; break;
        case WORLD_REFUSAL_FLUX: names = {"RELTOL=", "TRTOL=", "ABSTOL="}; break;
        case WORLD_REFUSAL_DRIFT: names = {"RELTOL="}; break;
        case WORLD_REFUSAL_NEWTON: names = {"VNTOL=", "ABSTOL="}; break;
        default: break;
        }
        // The comparison is by text, since equal literals need not share an address. A charge
        // refusal followed by a flux one gives RELTOL=, TRTOL=, CHGTOL=, ABSTOL=, each once.
        for (const char *n : names)
            if (std::find(options.begin(), options.end(), std::string_view(n)) == options.end()) options.push_back(n);
    }
    if (last == WORLD_REFUSAL_NEWTON)
        text += ", more iterations (*@param 3=" + Whole(std::fmax(2.0, 2.0 * r.last.limit)) + ")";
    // When both refusals are corners, the last one's source is named.
    if (last == WORLD_REFUSAL_CORNER || r.judged.kind == WORLD_REFUSAL_CORNER)
        text += ", slower edges on " + Part(last == WORLD_REFUSAL_CORNER ? r.last : r.judged, name);
    // Some kinds, such as MOVE or SWITCH, add no tolerance; the sentence then ends without this
    // clause.
    if (!options.empty()) {
        text += " or looser .options (";
        for (size_t k = 0; k < options.size(); ++k) text += (k > 0 ? ", " : "") + std::string(options[k]);
        text += ")";
    }
    return text + ".";
}

}  // namespace

std::string SecondsText(double seconds) {
    if (!std::isfinite(seconds)) return Number(seconds) + "s";
    const double a = std::fabs(seconds);
    // Also catches negative zero, which would otherwise print as "-0s".
    if (a == 0) return "0s";
    struct Prefix {
        double scale;
        const char *text;
    };
    static const Prefix kPrefixes[] = {{1, ""}, {1e-3, "m"}, {1e-6, "u"}, {1e-9, "n"}, {1e-12, "p"}, {1e-15, "f"}};
    // The scales run from large to small and the first that fits wins. The 0.9995 allows for
    // rounding to three digits: 0.0009996 s is taken as "1ms", where microseconds would give
    // "1e+03us".
    for (const Prefix &p : kPrefixes)
        if (a >= p.scale * 0.9995) return Number(seconds / p.scale) + p.text + "s";
    // Below the femto range no prefix is left: 5e-16 gives "5e-16s".
    return Number(seconds) + "s";
}

// The run never started: no DC operating point, the step that gave up last first.
std::string OperatingPointLine(const WorldRefusals &refusals) {
    const WorldRefusal &last = refusals.last;
    std::string line = "why: the DC operating point at 0s was not found: ";
    // In a gmin record asked holds the conductance reached; 0 or less stands for the final step
    // without gmin. When judged is of another kind, the line tells of source stepping alone.
    if (refusals.judged.kind == WORLD_REFUSAL_GMIN_STEPPING)
        line += refusals.judged.asked > 0 ? "gmin stepping failed at gmin = " + Number(refusals.judged.asked) + " S, "
                                          : "gmin stepping failed at its last step, without gmin, ";
    char share[32];
    // Here asked is a fraction of full source strength: 0.4375 prints as "43.75".
    std::snprintf(share, sizeof share, "%.4g", 100.0 * last.asked);
    line += "source stepping failed at " + std::string(share) + " % of the sources";
    if (last.limit == 1) line += " (the DC equations are singular)";
    return line + ". Check that every node has a DC path to ground (a node reached only through capacitors has "
                  "none), or start from zero with `uic` on the .tran line.";
}

std::string RefusalLine(const WorldRefusals &refusals, const std::function<std::string(int32_t)> &name,
                        double maxSubSteps) {
    const WorldRefusal &last = refusals.last;
    if (last.kind == WORLD_REFUSAL_SOURCE_STEPPING) return OperatingPointLine(refusals);
    std::string line = "why: the sub-step at " + SecondsText(last.start) + " of the attempt with " + Attempt(last) +
                       " (run parameter 4 allows " + Whole(std::ceil(maxSubSteps)) +
                       " a screen step) was refused for " + Judgement(last, name);
    const WorldRefusal &judged = refusals.judged;
    // The earlier refusal is added only if the error control made it and it differs from the last
    // in sub-step count, kind or component. The start time is not compared, so a difference in
    // time alone does not bring a second clause.
    if (judged.kind != WORLD_REFUSAL_NONE && ErrorControl(judged.kind) &&
        !(judged.iB == last.iB && judged.kind == last.kind && judged.component == last.component))
        line += "; before it, the sub-step at " + SecondsText(judged.start) + " of the attempt with " +
                Attempt(judged) + ", for " + Judgement(judged, name);
    return line + ". " + Advice(refusals, name, maxSubSteps);
}

std::string PointsReachedText(uint16_t language) {
    // The code is compared as it stands, without masking off any bits. A caller has to allow for
    // the empty text.
    switch (language) {
    case 0:
    case 9: return "Number of points reached";
    case 12: return "Nbre points atteints";
    default: return "";
    }
}

}  // namespace host
