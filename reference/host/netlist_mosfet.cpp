// SPDX-License-Identifier: GPL-3.0-or-later
// The MOSFET's cards: .model NAME NMOS|PMOS (LEVEL=1|2|3 ...) and
// Mname D G S B model [L=] [W=] [AD=] [AS=] [PD=] [PS=] [NRD=] [NRS=] [M=]
// [OFF] [IC=] [TEMP=] [DTEMP=].
#include "netlist_builder.hpp"

#include <world.h>

#include <cmath>
#include <limits>
#include <string>

namespace host::reader::build {

namespace {

// The model's numbers in the part's order after the instance's (world.h):
// SPICE's names and aliases and what each may be. The defaults are the
// part's, which knows which of them depend on others given or not.
struct MosParameter {
    // An empty second name means the parameter has no alias. The lookup in MosModelCard tests for
    // that before it compares, so an empty key cannot match the blank.
    std::string_view names[2];
    enum Range { Any, NotNegative, Positive, BelowOne } range;
};
// The position in this table is the slot in MosModel::values, so the order carries meaning:
// MosModelCard reads slot 0 as the level and slot 20 as nsub. An entry inserted or moved shifts
// those slots along with the order handed to the part.
constexpr MosParameter kMosParameters[] = {
    {{"level", ""}, MosParameter::Any},       {{"vto", "vt0"}, MosParameter::Any},
    {{"kp", ""}, MosParameter::NotNegative},   {{"gamma", ""}, MosParameter::NotNegative},
    {{"phi", ""}, MosParameter::Positive},     {{"lambda", ""}, MosParameter::NotNegative},
    {{"is", ""}, MosParameter::NotNegative},   {{"js", ""}, MosParameter::NotNegative},
    {{"pb", ""}, MosParameter::Positive},      {{"cj", ""}, MosParameter::NotNegative},
    {{"mj", ""}, MosParameter::BelowOne},      {{"cjsw", ""}, MosParameter::NotNegative},
    {{"mjsw", ""}, MosParameter::BelowOne},    {{"fc", ""}, MosParameter::BelowOne},
    {{"cbd", ""}, MosParameter::NotNegative},  {{"cbs", ""}, MosParameter::NotNegative},
    {{"cgso", ""}, MosParameter::NotNegative}, {{"cgdo", ""}, MosParameter::NotNegative},
    {{"cgbo", ""}, MosParameter::NotNegative}, {{"tox", ""}, MosParameter::NotNegative},
    {{"nsub", ""}, MosParameter::Positive},    {{"nss", ""}, MosParameter::Any},
    {{"tpg", ""}, MosParameter::Any},          {{"ld", ""}, MosParameter::NotNegative},
    {{"uo", "u0"}, MosParameter::NotNegative}, {{"nfs", ""}, MosParameter::NotNegative},
    {{"delta", ""}, MosParameter::Any},        {{"ucrit", ""}, MosParameter::NotNegative},
    {{"uexp", ""}, MosParameter::Any},         {{"vmax", ""}, MosParameter::NotNegative},
    {{"neff", ""}, MosParameter::Positive},    {{"xj", ""}, MosParameter::NotNegative},
    {{"eta", ""}, MosParameter::Any},          {{"theta", ""}, MosParameter::Any},
    {{"kappa", ""}, MosParameter::Any},
};
// Stops the build when the count differs from the part's. Two entries swapped would still pass,
// since this compares the count and not the order.
static_assert(std::size(kMosParameters) == WORLD_MOS_PARAMS - kMosInstanceParams);
// The levels the part has, of ngspice's MOS1, MOS2 and MOS3.
constexpr bool HasLevel(double v) { return v == 1 || v == 2 || v == 3; }

}  // namespace

// Fills a local MosModel and hands it to net_ as the last step, so a refused card leaves
// net_.mosModels as it was. False means that the card was not taken and the reason was reported.
bool Builder::MosModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool pmos) {
    MosModel m;
    m.name = name;
    m.pmos = pmos;
    m.file = diag_.File(c.where.file);
    m.line = c.where.line;
    // NaN marks a parameter the card did not give; zero could not, being a legal value for many of
    // them.
    m.values.assign(std::size(kMosParameters), std::numeric_limits<double>::quiet_NaN());
    // Reports and yields false, so that a check can refuse and leave in one return statement.
    auto refuse = [&](std::string_view why) {
        Error(c.where, Cat({"model '", shown, "': ", why}));
        return false;
    };
    // Checks one parameter and stores it in its slot. Names outside the table fall through to the
    // chain below the loop, where most of them earn a warning at worst. A parameter given twice
    // keeps its last value, and vto and vt0 share one slot.
    auto take = [&](std::string_view key, double v) {
        for (size_t k = 0; k < std::size(kMosParameters); ++k) {
            const MosParameter &p = kMosParameters[k];
            if (!Is(key, p.names[0]) && (p.names[1].empty() || !Is(key, p.names[1]))) continue;
            const std::string shownKey = Upper(key);
            switch (p.range) {
            case MosParameter::Positive:
                // Written as a negated comparison so that NaN is refused along with zero and the
                // negatives.
                if (!(v > 0)) return refuse(Cat({shownKey, " must be positive"}));
                break;
            case MosParameter::NotNegative:
                if (v < 0) return refuse(Cat({shownKey, " must not be negative"}));
                break;
            case MosParameter::BelowOne:
                if (v < 0 || v >= 1) return refuse(Cat({shownKey, " must lie in [0, 1)"}));
                break;
            case MosParameter::Any: break;
            }
            // Slot 0 is the level. It is compared exactly, so 2 passes and 2.5 is refused.
            if (k == 0 && !HasLevel(v))
                return refuse(Cat({"level ", world::GeneralText(v, 6),
                                   " is not supported (only 1, Shichman-Hodges, 2, Grove-Frohman, and 3, the semi-empirical model)"}));
            if (Is(key, "tpg") && v != 0 && v != 1 && v != -1) return refuse("TPG must be 1, -1 or 0");
            // ngspice refuses a doping below the intrinsic carriers' density.
            if (Is(key, "nsub") && !(v > 1.45e10)) return refuse("NSUB must exceed 1.45e10 (cm^-3)");
            m.values[k] = v;
            return true;
        }
        // Not in the table: these names have no slot in values, and tnom goes to a member of its
        // own that Mosfet reads for the nominal temperature.
        const std::string k = Lower(key);
        if (k == "tnom") {
            m.tnom = v;
        } else if (k == "kf" || k == "af") {
            // Flicker noise: nothing in a transient.
        } else if (k == "rd" || k == "rs" || k == "rsh") {
            // A negative resistance refuses the card, zero passes silently because leaving it out
            // changes nothing, and a positive one is dropped with a warning.
            if (v < 0) return refuse(Cat({Upper(key), " must not be negative"}));
            // The drain and source resistances need nodes inside the device.
            if (v != 0) Warn(c.where, Cat({"model '", shown, "': parameter ", key, " is not modelled and is left out"}));
        } else {
            Warn(c.where, Cat({"model '", shown, "': parameter ", key, " ignored"}));
        }
        return true;
    };
    const std::vector<Field> &t = c.fields;
    // Fields 0 to 2 are the card's word, the name and the type. From there each parameter takes
    // three fields, the name, "=" and the value, so LEVEL=1 KP=2e-5 is read at i = 3 and i = 6.
    for (size_t i = 3; i < t.size(); i += 3) {
        const std::string_view key = t[i].text;
        if (!Valued(t, i)) return refuse(Cat({"expected PARAM=VALUE at '", key, "'"}));
        auto v = Number(c.where, t, i + 2, Cat({"model '", shown, "' ", key}));
        if (!v || !take(key, *v)) return false;
    }
    // Level 3 compares NSUB with the intrinsic density at the nominal
    // temperature (MOS3temp), a little above level 1's and 2's 1.45e10.
    if (m.values[0] == 3 && !std::isnan(m.values[20])) {
        // This check waits until the loop is done because LEVEL and NSUB may stand in either order
        // on the card. 300.15 K is 27 degrees C, and koverq is Boltzmann's constant over the
        // electron's charge, in volts per kelvin.
        constexpr double kelvin = 300.15, koverq = 1.380649e-23 / 1.602176634e-19;
        const double egfet = 1.16 - (7.02e-4 * kelvin * kelvin) / (kelvin + 1108);
        // Scales the 300 K density to 300.15 K by the 3/2 power of the temperature ratio and the
        // band gap's exponential: 1.45e10 * 1.00075 * 1.0108 is about 1.467e10. An NSUB of 1.46e10
        // therefore passes the check in take and is refused here at level 3.
        const double ni = 1.45e10 * (kelvin / 300) * std::sqrt(kelvin / 300) *
                          std::exp(0.5 * egfet * (1.0 / 300 - 1.0 / kelvin) / koverq);
        if (!(m.values[20] > ni))
            return refuse(Cat({"NSUB must exceed ", world::GeneralText(ni, 4), " (cm^-3) at level 3"}));
    }
    // An earlier model stored under the same name is replaced.
    net_.mosModels[name] = std::move(m);
    return true;
}

// Reads the fixed fields first, then the parameters in whatever order they come. On false the
// error has been reported and e may be partly filled.
bool Builder::Mosfet(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    // The name, four nodes and the model make six fields. In M1 d g s nch L=1u a node is missing
    // and field 5 is the parameter L; with two missing, L moves to field 4 and "=" to field 5.
    // Both would otherwise be read as a model's name.
    if (t.size() < 6 || Valued(t, 5) || t[5].text == "=" || Valued(t, 4)) {
        Error(c.where, Cat({what, " needs four nodes and a model (M D G S B model)"}));
        return false;
    }
    for (size_t k = 1; k <= 4; ++k) e.nodes.push_back(NodeName(t[k].text));
    e.model = Lower(t[5].text);
    // The position here is the slot in e.geometry; the test for lengths below counts on l, w and m
    // standing at 0, 1 and 6.
    static constexpr std::string_view kGeometry[kMosInstanceParams] = {"l", "w", "ad", "as", "pd", "ps", "m"};
    // NaN marks what the card leaves out, as in the model's values.
    e.geometry.assign(kMosInstanceParams, std::numeric_limits<double>::quiet_NaN());
    std::optional<double> temp, dtemp;
    for (size_t i = 6; i < t.size();) {
        if (Valued(t, i)) {
            const std::string key = Lower(t[i].text);
            const std::string shownKey = Upper(t[i].text);
            auto v = Number(c.where, t, i + 2, Cat({what, " ", shownKey}));
            if (!v) return false;
            // Moves on before the parameter is examined: from here t[i] is the field after the
            // value, and the name is at i - 3.
            i += 3;
            bool known = false;
            for (size_t k = 0; k < std::size(kGeometry); ++k) {
                if (key != kGeometry[k]) continue;
                known = true;
                // L, W and the multiplier M must be above zero, while the areas and perimeters may
                // be zero.
                const bool length = k < 2 || k == 6;
                if (length ? !(*v > 0) : *v < 0) {
                    Error(c.where, Cat({what, ": ", shownKey, length ? " must be positive" : " must not be negative"}));
                    return false;
                }
                e.geometry[k] = *v;
            }
            if (known) continue;
            if (key == "nrd" || key == "nrs") {
                // The squares of RSH, which is left out.
                if (*v < 0) {
                    Error(c.where, Cat({what, ": ", shownKey, " must not be negative"}));
                    return false;
                }
            } else if (key == "temp") {
                temp = v;
            } else if (key == "dtemp") {
                dtemp = v;
            } else if (key == "ic") {
                // VDS, VGS, VBS: a start for SPICE's operating point.
                for (int k = 0; k < 2 && i < t.size() && ParseSpiceNumber(t[i].text); ++k) ++i;
                // IC=1,2,3 arrives as the fields ic, =, 1, 2, 3. The loop above has stepped over
                // the 2 and the 3, which would otherwise be refused as unexpected words.
                Warn(c.where, Cat({what, ": IC is not used"}));
            } else {
                Warn(c.where, Cat({what, ": parameter ", t[i - 3].text, " ignored"}));
            }
            continue;
        }
        // OFF is the one bare word accepted, and it has no effect on the element.
        if (!Is(t[i].text, "off")) {
            Error(c.where, Cat({what, ": unexpected '", t[i].text, "'"}));
            return false;
        }
        ++i;
    }
    // TEMP is absolute and wins over DTEMP, which is added to the circuit's temperature: with the
    // circuit at 27, DTEMP=10 gives 37, and TEMP=50 beside it gives 50.
    const double device = temp ? *temp : flat_.temperature + dtemp.value_or(0.0);
    auto model = net_.mosModels.find(e.model);
    // A model that is not found is no error here; the netlist's nominal temperature serves, as it
    // does for a model without tnom.
    const double nominal = model != net_.mosModels.end() && model->second.tnom ? *model->second.tnom : flat_.nominal;
    // A difference costs a warning and no more: the temperature is not stored in the element.
    if (device != nominal)
        Warn(c.where, Cat({what, ": taken at its nominal ", world::GeneralText(nominal, 6), " degrees C, not at ",
                           world::GeneralText(device, 6)}));
    return true;
}

}  // namespace host::reader::build
