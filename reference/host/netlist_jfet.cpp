// SPDX-License-Identifier: GPL-3.0-or-later
// The JFET's cards of stage 4: the J element and its NJF or PJF model.
#include "netlist_builder.hpp"

#include <world.h>

#include <string>

namespace host::reader::build {

namespace {

// The numbers of a JFET's model, in the part's order (world.h): SPICE's
// names, ngspice's defaults, and what each may be.
struct JfetParameter {
    std::string_view names[2];
    double fallback;
    enum Range { Positive, NotNegative, Any } range;
};
constexpr JfetParameter kJfetParameters[WORLD_JFET_PARAMS] = {
    {{"vto", "vt0"}, -2, JfetParameter::Any},     {{"beta", ""}, 1e-4, JfetParameter::NotNegative},
    {{"lambda", ""}, 0, JfetParameter::NotNegative}, {{"is", ""}, 1e-14, JfetParameter::Positive},
    {{"n", ""}, 1, JfetParameter::Positive},      {{"rd", ""}, 0, JfetParameter::NotNegative},
    {{"rs", ""}, 0, JfetParameter::NotNegative},  {{"cgs", ""}, 0, JfetParameter::NotNegative},
    {{"cgd", ""}, 0, JfetParameter::NotNegative}, {{"pb", ""}, 1, JfetParameter::Positive},
    {{"fc", ""}, 0.5, JfetParameter::NotNegative}, {{"b", ""}, 1, JfetParameter::NotNegative},
};
constexpr size_t kFc = 10, kVto = 0, kPb = 9, kB = 11;
constexpr double kMostFc = 0.95;

}  // namespace

// .model NAME NJF|PJF(...): ngspice's level-1 JFET with the doping tail B.
// The temperature coefficients act only away from TNOM, and the JFET works
// at its nominal temperature; the noise coefficients do nothing in a
// transient.
bool Builder::JfetModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool pchannel) {
    JfetModel m;
    m.name = name;
    m.pchannel = pchannel;
    m.file = diag_.File(c.where.file);
    m.line = c.where.line;
    m.values.resize(WORLD_JFET_PARAMS);
    for (size_t k = 0; k < WORLD_JFET_PARAMS; ++k) m.values[k] = kJfetParameters[k].fallback;
    std::optional<double> tnom;
    auto refuse = [&](std::string_view why) {
        Error(c.where, Cat({"model '", shown, "': ", why}));
        return false;
    };
    auto take = [&](std::string_view key, double v) {
        for (size_t k = 0; k < WORLD_JFET_PARAMS; ++k) {
            const JfetParameter &p = kJfetParameters[k];
            if (!Is(key, p.names[0]) && (p.names[1].empty() || !Is(key, p.names[1]))) continue;
            const std::string shownKey = Upper(key);
            if (p.range == JfetParameter::Positive && !(v > 0)) return refuse(Cat({shownKey, " must be positive"}));
            if (p.range == JfetParameter::NotNegative && v < 0) return refuse(Cat({shownKey, " must not be negative"}));
            if (k == kFc && v > kMostFc) {
                // As ngspice does.
                Warn(c.where, Cat({"model '", shown, "': FC limited to 0.95"}));
                v = kMostFc;
            }
            m.values[k] = v;
            return true;
        }
        const std::string k = Lower(key);
        if (k == "tnom") {
            tnom = v;
        } else if (k == "level") {
            if (v != 1) return refuse(Cat({"level ", world::GeneralText(v, 6), " is not supported (only 1)"}));
        } else if (k == "tcv" || k == "vtotc" || k == "bex" || k == "betatce" || k == "xti" || k == "eg" ||
                   k == "kf" || k == "af" || k == "nlev" || k == "gdsnoi") {
            // Temperature and noise: nothing at the nominal temperature in a transient.
        } else {
            Warn(c.where, Cat({"model '", shown, "': parameter ", key, " ignored"}));
        }
        return true;
    };
    // Each PARAM=VALUE in order, as every model card reads them.
    const std::vector<Field> &t = c.fields;
    for (size_t i = 3; i < t.size(); i += 3) {
        const std::string_view key = t[i].text;
        if (!Valued(t, i)) return refuse(Cat({"expected PARAM=VALUE at '", key, "'"}));
        auto v = Number(c.where, t, i + 2, Cat({"model '", shown, "' ", key}));
        if (!v || !take(key, *v)) return false;
    }
    // The doping tail divides by PB - VTO.
    if (m.values[kB] != 1 && m.values[kPb] == m.values[kVto])
        return refuse("B other than 1 needs PB different from VTO");
    jfetTnom_[name] = tnom;
    net_.jfetModels[name] = std::move(m);
    return true;
}

// Jname D G S model [area] [AREA=] [M=] [OFF] [IC=VDS,VGS] [TEMP=] [DTEMP=].
bool Builder::Jfet(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    if (t.size() < 5 || Valued(t, 4) || t[4].text == "=") {
        Error(c.where, Cat({what, " needs three nodes and a model (J D G S model)"}));
        return false;
    }
    for (size_t k = 1; k <= 3; ++k) e.nodes.push_back(NodeName(t[k].text));
    e.model = Lower(t[4].text);
    std::optional<double> area, temp, dtemp;
    double m = 1;
    for (size_t i = 5; i < t.size();) {
        if (Valued(t, i)) {
            const std::string key = Lower(t[i].text);
            auto v = Number(c.where, t, i + 2, Cat({what, " ", Upper(t[i].text)}));
            if (!v) return false;
            i += 3;
            if (key == "area") area = v;
            else if (key == "m") m = *v;
            else if (key == "temp") temp = v;
            else if (key == "dtemp") dtemp = v;
            else if (key == "ic") {
                // A start for SPICE's operating point with uic.
                if (i < t.size() && ParseSpiceNumber(t[i].text)) ++i;
                Warn(c.where, Cat({what, ": IC is not used (the run starts from rest or its operating point)"}));
            } else {
                Error(c.where, Cat({what, ": unknown parameter '", t[i - 3].text, "'"}));
                return false;
            }
            continue;
        }
        if (!OffOrArea(c, what, t[i].text, area)) return false;
        ++i;
    }
    return AreaAndTemperature(c, what, e, area, m, temp, dtemp, jfetTnom_);
}

}  // namespace host::reader::build
