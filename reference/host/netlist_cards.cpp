// SPDX-License-Identifier: GPL-3.0-or-later
// The cards of stage 4: each element kind and model type read into its
// Element or model, with its values worked out.
#include "netlist_builder.hpp"

#include <world.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace host::reader::build {

// Reads the cards of models and elements, each into a local or into the caller's Element. Model
// cards go through EachParameter, which hands the name and value of each setting to the card's own
// lambda; the model is stored once the whole card has passed. Element readers walk the fields
// after the nodes, three at a time for NAME=VALUE and one at a time for plain words, and return
// false when the element must be left out. They rely on the models being read before them, and
// leave the storing of the element to ElementCard.
template <class Take>
bool Builder::EachParameter(const FlatCard &c, const std::string &shown, Take take) {
    const std::vector<Field> &t = c.fields;
    // Fields 0 to 2 are ".model", the name and the type. With "IS=1e-14 N=1" the keys are at 3 and
    // 6 and the values at 5 and 8.
    for (size_t i = 3; i < t.size(); i += 3) {
        const std::string_view key = t[i].text;
        if (!Valued(t, i)) {
            Error(c.where, Cat({"model '", shown, "': expected PARAM=VALUE at '", key, "'"}));
            return false;
        }
        auto v = Number(c.where, t, i + 2, Cat({"model '", shown, "' ", key}));
        // Stops at the first refusal. Number or the lambda has told the reason by then, so the
        // callers just return false.
        if (!v || !take(key, *v)) return false;
    }
    return true;
}

// Fills a local model and stores it with its TNOM after the last parameter has passed, so a
// refused card leaves nothing behind. A parameter given twice takes its later value, and an
// unknown one is warned about without refusing the model.
bool Builder::DiodeModelCard(const FlatCard &c, const std::string &name, const std::string &shown) {
    DiodeModel m;
    m.name = name;
    m.file = diag_.File(c.where.file);
    m.line = c.where.line;
    // Left empty when the card has no TNOM, so that AreaAndTemperature can fall back on the
    // circuit's nominal temperature.
    std::optional<double> tnom;
    // Returns false so that a check can report and refuse in a single statement.
    auto refuse = [&](std::string_view why) {
        Error(c.where, Cat({"model '", shown, "': ", why}));
        return false;
    };
    const bool ok = EachParameter(c, shown, [&](std::string_view key, double v) {
        if (Is(key, "is")) {
            if (v <= 0) return refuse("IS must be positive");
            m.is = v;
        } else if (Is(key, "n")) {
            if (v <= 0) return refuse("N must be positive");
            m.n = v;
        } else if (Is(key, "rs")) {
            // Zero is allowed here, unlike for IS and N: it means no series resistance.
            if (v < 0) return refuse("RS must not be negative");
            m.rs = v;
        } else if (Is(key, "tnom")) {
            tnom = v;  // only its difference from the circuit's temperature matters
        } else if (!Is(key, "level") || v != 1) {
            // (SPICE's junction diode is level 1.)
            Warn(c.where, Cat({"model '", shown, "': parameter ", key, " ignored"}));
        }
        return true;
    });
    if (!ok) return false;
    diodeTnom_[name] = tnom;
    net_.models[name] = m;
    return true;
}

// Takes the values without checking their ranges. What they lead to depends on the length and
// width of each resistor, so Resistor judges the result.
bool Builder::ResistorModelCard(const FlatCard &c, const std::string &name, const std::string &shown) {
    ResistorModel m;
    const bool ok = EachParameter(c, shown, [&](std::string_view key, double v) {
        const std::string k = Lower(key);
        if (k == "rsh") m.rsh = v;
        else if (k == "tc1" || k == "tc1r") m.tc1 = v;
        else if (k == "tc2" || k == "tc2r") m.tc2 = v;
        else if (k == "tce") m.tce = v;
        else if (k == "tnom") m.tnom = v;
        else if (k == "r" || k == "res" || k == "resistance") m.r = v;
        else if (k == "defw" || k == "w") m.width = v;
        else if (k == "l") m.length = v;
        else if (k == "narrow" || k == "dw") m.narrow = v;
        else if (k == "short" || k == "dlr") m.shorten = v;
        else Warn(c.where, Cat({"model '", shown, "': parameter ", key, " ignored"}));
        return true;
    });
    if (!ok) return false;
    // Kept in the builder and not in the netlist: Resistor works the model into a plain value, and
    // the element does not name the model afterwards.
    resistorModels_[name] = m;
    return true;
}

// SW: VT VH RON ROFF; CSW: IT IH RON ROFF. ngspice's switches know no more.
bool Builder::SwitchModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool current) {
    SwitchModel m;
    m.name = name;
    m.current = current;
    m.file = diag_.File(c.where.file);
    m.line = c.where.line;
    auto refuse = [&](std::string_view why) {
        Error(c.where, Cat({"model '", shown, "': ", why}));
        return false;
    };
    const bool ok = EachParameter(c, shown, [&](std::string_view key, double v) {
        // The names depend on the type, so VT on a CSW card is not taken as a threshold; it falls
        // through to the warning for ignored parameters.
        if (Is(key, current ? "it" : "vt")) {
            m.threshold = v;
        } else if (Is(key, current ? "ih" : "vh")) {
            if (v < 0) return refuse(Cat({Upper(key), " must not be negative (a negative hysteresis is not supported)"}));
            m.hysteresis = v;
        } else if (Is(key, "ron")) {
            // The negated test refuses a NaN along with zero and negative values.
            if (!(v > 0)) return refuse("RON must be positive");
            m.ron = v;
        } else if (Is(key, "roff")) {
            if (!(v > 0)) return refuse("ROFF must be positive");
            m.roff = v;
        } else {
            Warn(c.where, Cat({"model '", shown, "': parameter ", key, " ignored"}));
        }
        return true;
    });
    if (!ok) return false;
    // Both switch types share this map. The `current` flag tells them apart, and Switch must check
    // it.
    net_.switchModels[name] = m;
    return true;
}

// Sname n+ n- nc+ nc- model [ON|OFF]; Wname n+ n- vname model [ON|OFF].
bool Builder::Switch(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    const bool current = e.kind == ElementKind::CSwitch;
    // The field after the nodes ElementCard has pushed: 5 for an S card with four nodes, 3 for a W
    // card with two. On a W card the controlling source stands there and the model follows it.
    size_t i = e.nodes.size() + 1;
    if (current) {
        if (i >= t.size()) {
            Error(c.where, Cat({what, ": controlling voltage source missing"}));
            return false;
        }
        e.control = Lower(t[i++].text);
    }
    // A name followed by "=" is a parameter, so it cannot stand for the model.
    if (i >= t.size() || Valued(t, i)) {
        Error(c.where, Cat({what, ": model name missing"}));
        return false;
    }
    e.model = Lower(t[i].text);
    auto m = net_.switchModels.find(e.model);
    const char *wanted = current ? "CSW" : "SW";
    // A model of the other switch type is refused like a missing one, since its threshold is a
    // current where a voltage is needed, or the reverse.
    if (m == net_.switchModels.end() || m->second.current != current) {
        // modelType_ separates the two messages: a name not in it has no accepted model card,
        // while a name found there has one of the wrong type.
        auto type = modelType_.find(e.model);
        if (type == modelType_.end())
            Error(c.where, Cat({what, ": no switch model '", t[i].text, "' (", wanted, ")"}));
        else
            Error(c.where, Cat({what, ": model '", t[i].text, "' is of type ", Upper(type->second), ", not a ",
                                current ? "current" : "voltage", "-controlled switch model (", wanted, ")"}));
        return false;
    }
    // ON and OFF may be repeated and the last one holds; with neither, e.on keeps its initial
    // value.
    for (++i; i < t.size(); ++i) {
        if (Is(t[i].text, "on")) e.on = true;
        else if (Is(t[i].text, "off")) e.on = false;
        else {
            Error(c.where, Cat({what, ": unexpected '", t[i].text, "' (ON or OFF expected)"}));
            return false;
        }
    }
    return true;
}

// Kname L1 L2 k. The inductors are looked up once every element is read
// (CheckCouplings): a K line may come before them.
void Builder::CouplingCard(const FlatCard &c) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"coupling '", c.name, "'"});
    // Counts the name and the two inductors. A missing coefficient at field 3 is left to Number,
    // which has its own message for it.
    if (t.size() < 3) {
        Error(c.where, Cat({what, " needs two inductors and a coupling coefficient"}));
        return;
    }
    Coupling k;
    k.name = c.name;
    // Lower-cased to match the keys of the elements.
    k.first = Lower(t[1].text);
    k.second = Lower(t[2].text);
    auto value = Number(c.where, t, 3, what);
    if (!value) return;
    if (t.size() > 4) {
        Error(c.where, Cat({what, ": unexpected '", t[4].text, "'"}));
        return;
    }
    // Exactly 1 and -1 pass. The test is negated so that a NaN, which fails every comparison, is
    // refused.
    if (!(std::fabs(*value) <= 1.0)) {
        Error(c.where, Cat({what, ": coupling coefficient ", t[3].text, " is outside -1 to 1"}));
        return;
    }
    k.k = *value;
    k.file = diag_.File(c.where.file);
    k.line = c.where.line;
    net_.couplings.push_back(std::move(k));
    // Pushed together with the coupling, because the place is found by the coupling's index.
    couplingWhere_.push_back(c.where);
}

// Checked before the multipliers are used, because Resistor and the inductors divide by M. A NaN
// fails the comparisons and is refused too.
bool Builder::MultipliersPositive(const FlatCard &c, const std::string &what, const Multipliers &k) {
    if (k.m > 0 && k.scale > 0) return true;
    Error(c.where, Cat({what, ": M and SCALE must be positive"}));
    return false;
}

// Rname n+ n- [value] [model] [R=] [TC1= TC2= | TC=a,b] [TCE=] [TEMP=] [DTEMP=]
// [M=] [SCALE=] [L=] [W=], with AC= and NOISY= accepted: they do not act in a
// transient.
bool Builder::Resistor(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    // Kept as optionals so that a setting on the card can be told from one left out. What is not
    // given here is looked for in the model.
    std::optional<double> value, tc1, tc2, tce, length, width;
    Multipliers k;
    // Points into resistorModels_, which is filled before the first element is read and does not
    // change while elements are.
    const ResistorModel *model = nullptr;
    for (size_t i = 3; i < t.size();) {
        if (t[i].text == "=") {
            Error(c.where, Cat({what, ": unexpected '='"}));
            return false;
        }
        if (Valued(t, i)) {
            const std::string key = Lower(t[i].text);
            auto v = Number(c.where, t, i + 2, Cat({what, " ", t[i].text}));
            if (!v) return false;
            // Moves on before the key is looked at, since TC may take one more field. Messages
            // after this point find the name at t[i - 3].
            i += 3;
            if (key == "r" || key == "resistance") value = v;
            else if (key == "tc" || key == "tc1") {
                tc1 = v;
                // TC=a,b: the second number is TC2.
                if (i < t.size() && !Valued(t, i)) {
                    // "TC=1m,2u" sets TC1 to 1m and TC2 to 2u. A plain number right after TC= is
                    // read as TC2, so the resistance has to be written before it or as R=.
                    if (auto second = ParseSpiceNumber(t[i].text)) {
                        tc2 = second;
                        ++i;
                    }
                }
            } else if (key == "tc2") tc2 = v;
            else if (key == "tce") tce = v;
            else if (k.Take(key, *v)) {
            } else if (key == "l") length = v;
            else if (key == "w") width = v;
            else if (key == "ac" || key == "noisy" || key == "noise" || key == "bv_max") {
            } else {
                Error(c.where, Cat({what, ": unknown parameter '", t[i - 3].text, "'"}));
                return false;
            }
            continue;
        }
        // A plain word is tried as a model's name first and as a number second. A model called
        // "1k" therefore wins over the value 1k.
        const std::string word = Lower(t[i].text);
        auto type = modelType_.find(word);
        if (type != modelType_.end() && model == nullptr) {
            auto r = resistorModels_.find(word);
            if (r == resistorModels_.end()) {
                Error(c.where, Cat({what, ": model '", t[i].text, "' is of type ", Upper(type->second),
                                    ", not a resistor model (R)"}));
                return false;
            }
            // Once a model is named, a further plain word is refused: "1k rmod" is accepted and
            // "rmod 1k" is not.
            model = &r->second;
        } else if (!value && model == nullptr) {
            value = ParseSpiceNumber(t[i].text);
            if (!value) {
                Error(c.where, Cat({what, ": bad value '", t[i].text, "'"}));
                return false;
            }
        } else {
            Error(c.where, Cat({what, ": unexpected '", t[i].text, "'"}));
            return false;
        }
        ++i;
    }
    double r;
    // A written value comes before the model's. Without one, the sheet resistance with the length
    // and width is used, and the model's fixed R after that.
    if (value) {
        r = *value;
    } else if (model != nullptr) {
        const double l = length.value_or(model->length), w = width.value_or(model->width);
        if (model->rsh && l * w * *model->rsh > 0) {
            // Squares times ohms per square, with SHORT and NARROW taken off both ends and both
            // sides. RSH=50, L=20u and W=10u give 20/10*50 = 100 ohms; with SHORT=1u it is
            // 18/10*50 = 90.
            r = (l - 2 * model->shorten) / (w - 2 * model->narrow) * *model->rsh;
        } else if (model->r) {
            r = *model->r;
        } else {
            Error(c.where, Cat({what, ": no value, and its model gives none (RSH with L and W, or R)"}));
            return false;
        }
    } else {
        Error(c.where, Cat({what, ": value missing"}));
        return false;
    }
    if (!MultipliersPositive(c, what, k)) return false;
    // At the nominal temperature the coefficients change nothing.
    const double device = DeviceTemperature(k.temp, k.dtemp);
    // The model's TNOM if it has one, else the circuit's nominal temperature.
    const double nominal = model != nullptr && model->tnom ? *model->tnom : flat_.nominal;
    // Each coefficient comes from the card, else from the model, else it is 0. TCE stays an
    // optional, because TemperatureFactor ignores TC1 and TC2 as soon as it is set.
    const double factor = TemperatureFactor(device - nominal, tc1 ? *tc1 : model ? model->tc1.value_or(0) : 0,
                                            tc2 ? *tc2 : model ? model->tc2.value_or(0) : 0,
                                            tce ? tce : model ? model->tce : std::nullopt);
    // M resistors in parallel divide the value. 1k with TC1=1m at 50 degrees above nominal gives
    // 1000*1.05 = 1050 ohms, and M=2 halves that to 525.
    r = r * factor * k.scale / k.m;
    // A width of exactly twice NARROW divides by zero. This is a warning, yet false is returned so
    // that ElementCard leaves the resistor out.
    if (std::isinf(r)) {
        // SPICE's conductance is 0 then: an open circuit.
        Warn(c.where, Cat({what, ": its resistance is infinite (its width less twice NARROW is 0); "
                                 "left out as an open circuit"}));
        return false;
    }
    // Infinity has been dealt with above, so what is caught here is a NaN, as from 0/0.
    if (!std::isfinite(r)) {
        Error(c.where, Cat({what, ": the resistance is not a number (its length and width less SHORT and NARROW are 0)"}));
        return false;
    }
    // Tested on the final value, so a zero that comes from the model or from a temperature factor
    // is caught as well as a written one. A negative resistance passes.
    if (r == 0.0) {
        Error(c.where, Cat({what, ": value must not be zero"}));
        return false;
    }
    e.value = r;
    return true;
}

// Cname n+ n- value [IC=] [M=] [SCALE=] [TC1= TC2=] [TEMP=] [DTEMP=]; Lname
// likewise (M divides L).
bool Builder::Storage(const FlatCard &c, Element &e) {
    // Capacitors and inductors share this reader. They differ in the names that give the value and
    // in what M does to it.
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    const bool cap = e.kind == ElementKind::Capacitor;
    std::optional<double> value;
    Multipliers k;
    double tc1 = 0, tc2 = 0;
    for (size_t i = 3; i < t.size();) {
        // Caught before the plain words, so that IC without a value is told as such and not as a
        // bad capacitance.
        if (Is(t[i].text, "ic") && !Valued(t, i)) {
            Error(c.where, Cat({what, ": expected IC=VALUE"}));
            return false;
        }
        if (Valued(t, i)) {
            const std::string key = Lower(t[i].text);
            auto v = Number(c.where, t, i + 2, Cat({what, " ", Upper(t[i].text)}));
            if (!v) return false;
            if (key == "ic") e.ic = v;
            else if (k.Take(key, *v)) {
            } else if (key == "tc1") tc1 = *v;
            else if (key == "tc2") tc2 = *v;
            else if (key == (cap ? "c" : "l") || key == (cap ? "capacitance" : "inductance")) value = v;
            else {
                Error(c.where, Cat({what, ": unknown parameter '", t[i].text, "'"}));
                return false;
            }
            i += 3;
            continue;
        }
        // A second plain value is refused, also when the first was given by name.
        if (value) {
            Error(c.where, Cat({what, ": unexpected '", t[i].text, "'"}));
            return false;
        }
        value = Number(c.where, t, i, what);
        if (!value) return false;
        ++i;
    }
    if (!value) {
        Error(c.where, Cat({what, ": value missing"}));
        return false;
    }
    // Must come before the division by M below.
    if (!MultipliersPositive(c, what, k)) return false;
    // There is no model here, so the difference is taken from the circuit's nominal temperature,
    // and with no TCE the factor is the quadratic one.
    const double x =
        *value * k.scale * TemperatureFactor(DeviceTemperature(k.temp, k.dtemp) - flat_.nominal, tc1, tc2, std::nullopt);
    if (x == 0.0) {
        Error(c.where, Cat({what, ": value must not be zero"}));
        return false;
    }
    // Capacitors in parallel add up and inductors in parallel divide. With M=2, 1u becomes 2u for
    // a capacitor and 0.5u for an inductor.
    e.value = cap ? x * k.m : x / k.m;
    return true;
}

// A field of a diode or a transistor that is no parameter: OFF, a hint for
// SPICE's operating point (a run starts from rest anyway), or the area, once.
bool Builder::OffOrArea(const FlatCard &c, const std::string &what, std::string_view field,
                        std::optional<double> &area) {
    // Accepted without a trace: neither the area nor the element is changed.
    if (Is(field, "off")) return true;
    // Once an area is set, by a plain number or by AREA=, the field is not parsed any more, so a
    // second number ends in the message below.
    if (auto v = !area ? ParseSpiceNumber(field) : std::nullopt) {
        area = v;
        return true;
    }
    Error(c.where, Cat({what, ": unexpected '", field, "'"}));
    return false;
}

// AREA times M, which must be positive, and the device's temperature
// against its model's nominal one: the parts work at the nominal one, but
// for those whose temperature is `modelled`, which keep it.
bool Builder::AreaAndTemperature(const FlatCard &c, const std::string &what, Element &e, std::optional<double> area,
                                 double m, std::optional<double> temp, std::optional<double> dtemp,
                                 const std::unordered_map<std::string, std::optional<double>> &tnoms, bool modelled) {
    // An area that was not given counts as 1, here and in the product below. The negated tests
    // refuse a NaN too.
    if (!(area.value_or(1) > 0) || !(m > 0)) {
        Error(c.where, Cat({what, ": AREA and M must be positive"}));
        return false;
    }
    // Devices in parallel act as one with a larger area: AREA=2 and M=3 give 6.
    e.area = area.value_or(1) * m;
    const double device = DeviceTemperature(temp, dtemp);
    // A model that is not in the table, or one read without TNOM, falls back on the circuit's
    // nominal temperature. That the model is unknown is not reported here.
    auto tnom = tnoms.find(e.model);
    const double nominal = tnom != tnoms.end() && tnom->second ? *tnom->second : flat_.nominal;
    e.temperature = device;
    // The warning is for devices whose temperature has no effect on them. It does not refuse the
    // element, and e.temperature holds the requested temperature either way.
    if (device != nominal && !modelled) {
        Warn(c.where, Cat({what, ": taken at its nominal ", world::GeneralText(nominal, 6), " degrees C, not at ",
                           world::GeneralText(device, 6)}));
    }
    return true;
}

// Dname n+ n- model [area] [AREA=] [M=] [OFF] [IC=] [TEMP=] [DTEMP=], with the
// geometry of the junction's capacitances (PJ LM WM LP WP) accepted: this
// diode has none.
bool Builder::Diode(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    // The model is required at field 3; a parameter there, such as "AREA=2", means that it was
    // left out.
    if (t.size() <= 3 || Valued(t, 3)) {
        Error(c.where, Cat({what, ": model name missing"}));
        return false;
    }
    // Lower-cased like the names Model registers. The name is not looked up in the models here.
    e.model = Lower(t[3].text);
    std::optional<double> area, temp, dtemp;
    double m = 1;
    for (size_t i = 4; i < t.size();) {
        if (Valued(t, i)) {
            const std::string key = Lower(t[i].text);
            auto v = Number(c.where, t, i + 2, Cat({what, " ", Upper(t[i].text)}));
            if (!v) return false;
            if (key == "area") area = v;
            else if (key == "m") m = *v;
            else if (key == "temp") temp = v;
            else if (key == "dtemp") dtemp = v;
            else if (key != "ic" && key != "pj" && key != "lm" && key != "wm" && key != "lp" && key != "wp") {
                Error(c.where, Cat({what, ": unknown parameter '", t[i].text, "'"}));
                return false;
            }
            i += 3;
            continue;
        }
        if (!OffOrArea(c, what, t[i].text, area)) return false;
        ++i;
    }
    // Without the last argument the device does not count as modelled in temperature, so one away
    // from nominal is warned about.
    return AreaAndTemperature(c, what, e, area, m, temp, dtemp, diodeTnom_);
}

// The numbers of a bipolar transistor's model, in the part's order
// (world.h): SPICE's names and aliases, ngspice's defaults, and what each
// may be. 0 stands for infinity in VAF, VAR, IKF, IKR and VTF.
struct BjtParameter {
    // The second name is an alias and is empty where there is none.
    std::string_view names[2];
    // Used when the card does not give the parameter. It is not checked against the range.
    double fallback;
    enum Range { Positive, NotNegative, Any, BelowOne } range;
};
// The number of a row is the index of its value in BjtModel::values, so rows cannot be moved or
// inserted freely: "bf" is row 1, and its 100 goes to values[1]. The size is one less than the
// short parameters because the last of those is filled from SUBS.
constexpr BjtParameter kBjtParameters[WORLD_BJT_SHORT_PARAMS - 1] = {
    {{"is", ""}, 1e-16, BjtParameter::Positive},    {{"bf", ""}, 100, BjtParameter::Positive},
    {{"br", ""}, 1, BjtParameter::Positive},        {{"nf", ""}, 1, BjtParameter::Positive},
    {{"nr", ""}, 1, BjtParameter::Positive},        {{"vaf", "va"}, 0, BjtParameter::NotNegative},
    {{"var", "vb"}, 0, BjtParameter::NotNegative},  {{"ikf", "ik"}, 0, BjtParameter::NotNegative},
    {{"ikr", ""}, 0, BjtParameter::NotNegative},    {{"ise", ""}, 0, BjtParameter::NotNegative},
    {{"ne", ""}, 1.5, BjtParameter::Positive},      {{"isc", ""}, 0, BjtParameter::NotNegative},
    {{"nc", ""}, 2, BjtParameter::Positive},        {{"cje", ""}, 0, BjtParameter::NotNegative},
    {{"vje", "pe"}, 0.75, BjtParameter::Positive},  {{"mje", "me"}, 0.33, BjtParameter::BelowOne},
    {{"cjc", ""}, 0, BjtParameter::NotNegative},    {{"vjc", "pc"}, 0.75, BjtParameter::Positive},
    {{"mjc", "mc"}, 0.33, BjtParameter::BelowOne},  {{"cjs", "ccs"}, 0, BjtParameter::NotNegative},
    {{"vjs", "ps"}, 0.75, BjtParameter::Positive},  {{"mjs", "ms"}, 0, BjtParameter::BelowOne},
    {{"fc", ""}, 0.5, BjtParameter::BelowOne},      {{"tf", ""}, 0, BjtParameter::NotNegative},
    {{"xtf", ""}, 0, BjtParameter::NotNegative},    {{"vtf", ""}, 0, BjtParameter::NotNegative},
    {{"itf", ""}, 0, BjtParameter::NotNegative},    {{"tr", ""}, 0, BjtParameter::NotNegative},
};

// .model NAME NPN|PNP(...): ngspice's level-1 Gummel-Poon with its series
// resistances. The excess phase is not modelled: given, it is warned about
// and left out. The temperature coefficients act only away from TNOM, and
// the transistor works at its nominal temperature; the noise coefficients
// do nothing in a transient; XCJC splits CJC around RB.
bool Builder::BjtModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool pnp) {
    // Starts from the defaults of the table, lets the card overwrite them, and fills the slots
    // behind the table at the end, when the values that others depend on are known.
    BjtModel m;
    m.name = name;
    m.pnp = pnp;
    m.file = diag_.File(c.where.file);
    m.line = c.where.line;
    m.values.resize(WORLD_BJT_PARAMS);
    for (size_t k = 0; k + 1 < WORLD_BJT_SHORT_PARAMS; ++k) m.values[k] = kBjtParameters[k].fallback;
    // Optional because their defaults are not constants: SUBS depends on the polarity, RBM on RB,
    // and TNOM on the circuit.
    std::optional<double> subs, tnom, rbm;
    // Collected apart from the table, as they belong to the slots after the short parameters.
    // XCJC=1 leaves CJC undivided.
    double rb = 0, irb = 0, rc = 0, re = 0, xcjc = 1;
    auto refuse = [&](std::string_view why) {
        Error(c.where, Cat({"model '", shown, "': ", why}));
        return false;
    };
    const bool ok = EachParameter(c, shown, [&](std::string_view key, double v) {
        // The table is searched first, and a match ends the lambda with its own return. The names
        // below are reached when no row has matched.
        for (size_t k = 0; k + 1 < WORLD_BJT_SHORT_PARAMS; ++k) {
            const BjtParameter &p = kBjtParameters[k];
            // The alias is compared only when the row has one.
            if (!Is(key, p.names[0]) && (p.names[1].empty() || !Is(key, p.names[1]))) continue;
            const std::string shownKey = Upper(key);
            switch (p.range) {
            case BjtParameter::Positive:
                if (!(v > 0)) return refuse(Cat({shownKey, " must be positive"}));
                break;
            case BjtParameter::NotNegative:
                if (v < 0) return refuse(Cat({shownKey, " must not be negative"}));
                break;
            case BjtParameter::BelowOne:
                // 0 is allowed and 1 is not, so MJE=0.33 passes and MJE=1 is refused.
                if (v < 0 || v >= 1) return refuse(Cat({shownKey, " must lie in [0, 1)"}));
                break;
            case BjtParameter::Any: break;
            }
            m.values[k] = v;
            return true;
        }
        const std::string k = Lower(key);
        if (k == "subs") {
            if (v != 1 && v != -1) return refuse("SUBS must be 1 (vertical) or -1 (lateral)");
            subs = v;
        } else if (k == "tnom") {
            tnom = v;
        } else if (k == "level") {
            if (v != 1) return refuse(Cat({"level ", world::GeneralText(v, 6), " is not supported (only 1, Gummel-Poon)"}));
        } else if (k == "xcjc" || k == "cdis") {
            if (v < 0 || v > 1) return refuse("XCJC must lie in [0, 1]");
            xcjc = v;
        } else if (k == "rb" || k == "rbm" || k == "irb" || k == "re" || k == "rc") {
            if (v < 0) return refuse(Cat({Upper(key), " must not be negative"}));
            // RBM is stored as given, so that its absence can be noticed later. The others share
            // one assignment, whose target the chained conditional picks.
            if (k == "rbm") rbm = v;
            else (k == "rb" ? rb : k == "irb" ? irb : k == "re" ? re : rc) = v;
        } else if (k == "xtb") {
            m.xtb = v;
        } else if (k == "eg") {
            if (!(v > 0)) return refuse("EG must be positive");
            m.eg = v;
        } else if (k == "xti") {
            m.xti = v;
        } else if (k == "kf" || k == "af") {
            // Noise: nothing in a transient.
        } else if (k == "ptf") {
            if (v < 0) return refuse("PTF must not be negative");
            m.ptf = v;
        } else if (k == "iss" && v != 0) {
            Warn(c.where, Cat({"model '", shown, "': parameter ", key, " is not modelled and is left out"}));
        } else if (k != "iss") {
            Warn(c.where, Cat({"model '", shown, "': parameter ", key, " ignored"}));
        }
        return true;
    });
    if (!ok) return false;
    // ngspice's default: an NPN is vertical, its substrate against the
    // collector; a PNP lateral, against the base.
    m.values[WORLD_BJT_SHORT_PARAMS - 1] = subs.value_or(pnp ? -1 : 1);
    // RBM is RB unless given.
    const double series[] = {rb, rbm.value_or(rb), irb, rc, re, xcjc};
    // The order of `series` is the order of the slots from WORLD_BJT_SHORT_PARAMS on. With RB=100
    // and no RBM, the first two both hold 100.
    for (size_t k = 0; k < std::size(series); ++k) m.values[WORLD_BJT_SHORT_PARAMS + k] = series[k];
    // The optional is kept for AreaAndTemperature, while the model itself gets the temperature
    // already resolved.
    bjtTnom_[name] = tnom;
    m.tnom = tnom.value_or(flat_.nominal);
    net_.bjtModels[name] = std::move(m);
    return true;
}

// Qname C B E [S] model [area] [AREA=] [M=] [OFF] [IC=VBE,VCE] [TEMP=]
// [DTEMP=]; the substrate is the ground when not written. Whether the
// fourth word is a node or the model is told as the subcircuits' expansion
// tells it (NodeCount).
bool Builder::Bjt(const FlatCard &c, Element &e) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    const int nodes = NodeCount(t);
    // The model follows the nodes, so it is field 4 with three nodes and field 5 with a substrate.
    const size_t at = static_cast<size_t>(nodes) + 1;
    // Five fields are the least: the name, three nodes and the model. The other tests refuse a
    // parameter or a stray "=" in the model's place.
    if (t.size() < 5 || (t.size() <= at) || Valued(t, at) || t[at].text == "=") {
        Error(c.where, Cat({what, " needs three nodes and a model (Q C B E [S] model)"}));
        return false;
    }
    for (int k = 1; k <= nodes; ++k) e.nodes.push_back(NodeName(t[static_cast<size_t>(k)].text));
    // Fills the fourth place so that an accepted transistor has a substrate node.
    if (nodes == 3) e.nodes.push_back("0");
    e.model = Lower(t[at].text);
    std::optional<double> area, temp, dtemp;
    double m = 1;
    for (size_t i = at + 1; i < t.size();) {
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
                // A start for SPICE's operating point; a run starts from rest.
                if (i < t.size() && ParseSpiceNumber(t[i].text)) ++i;
                Warn(c.where, Cat({what, ": IC is not used (the run starts from rest)"}));
            } else {
                Error(c.where, Cat({what, ": unknown parameter '", t[i - 3].text, "'"}));
                return false;
            }
            continue;
        }
        if (!OffOrArea(c, what, t[i].text, area)) return false;
        ++i;
    }
    // The final argument marks the temperature as modelled, so no warning is given and the
    // transistor keeps the one it was asked for.
    return AreaAndTemperature(c, what, e, area, m, temp, dtemp, bjtTnom_, true);
}

// The independent sources' arguments: DC (with or without "="), a bare value,
// AC and DISTOF1/2 (which do not act in a transient), one transient function,
// and TRNOISE, TRRANDOM and the port settings, which are warned about.
bool Builder::Source(const FlatCard &c, Element &e) {
    // Walks the fields after the two nodes. Each branch moves i past what it has used, and a word
    // no branch takes is an error.
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    bool haveDc = false, haveTran = false;
    std::vector<std::string> ignored;
    for (size_t i = 3; i < t.size();) {
        const std::string_view word = t[i].text;
        // Steps over up to `most` numbers and stops at the first field that is not one, so shorter
        // lists are fine.
        auto skipNumbers = [&](size_t most) {
            for (size_t k = 0; k < most && i < t.size() && ParseSpiceNumber(t[i].text); ++k) ++i;
        };
        if (Is(word, "dc")) {
            size_t j = i + 1;
            if (j < t.size() && t[j].text == "=") ++j;
            // In "DC SIN(0 1 1k)" the word after DC is no number, so reading resumes at SIN. After
            // "DC =" a number is required, and a DC at the very end is told as a missing value.
            if (j < t.size() && j == i + 1 && !ParseSpiceNumber(t[j].text)) {
                // "DC" alone before what follows: a DC value of 0.
                haveDc = true;
                i = j;
                continue;
            }
            auto v = Number(c.where, t, j, Cat({what, " DC"}));
            if (!v) return false;
            e.source.dc = *v;
            haveDc = true;
            i = j + 1;
        } else if (Is(word, "ac") || Is(word, "distof1") || Is(word, "distof2")) {
            // Small-signal magnitude and phase; no part of a transient run.
            ++i;
            if (i < t.size() && t[i].text == "=") ++i;
            skipNumbers(2);
        } else if (Is(word, "trnoise") || Is(word, "trrandom")) {
            ++i;
            skipNumbers(8);
            ignored.push_back(Upper(word));
        } else if (Is(word, "portnum") || Is(word, "z0") || Is(word, "pwr") ||
                   (Is(word, "freq") && !ignored.empty())) {
            ++i;
            if (i < t.size() && t[i].text == "=") ++i;
            skipNumbers(1);
            ignored.push_back(Upper(word));
        } else if (Is(word, "sin") || Is(word, "pulse") || Is(word, "pwl") || Is(word, "exp") || Is(word, "sffm") ||
                   Is(word, "am")) {
            // The element holds a single source form, and a second function would overwrite the
            // first.
            if (haveTran) {
                Error(c.where, Cat({what, ": more than one transient function"}));
                return false;
            }
            ++i;
            if (!Function(c, e, i, word)) return false;
            haveTran = true;
        } else if (auto v = (!haveDc && !haveTran) ? ParseSpiceNumber(word) : std::nullopt) {
            e.source.dc = *v;
            haveDc = true;
            ++i;
        } else {
            Error(c.where, Cat({what, ": unexpected '", word, "' (DC, AC or a transient function expected)"}));
            return false;
        }
    }
    if (!ignored.empty()) {
        std::string list;
        for (const std::string &w : ignored) list += (list.empty() ? "" : ", ") + w;
        Warn(c.where, Cat({what, ": ", list, " ignored (the source keeps its DC value and transient function)"}));
    }
    return true;
}

// The arguments of one transient function, from t[i]; i ends after them.
bool Builder::Function(const FlatCard &c, Element &e, size_t &i, std::string_view word) {
    const std::vector<Field> &t = c.fields;
    const std::string what = Cat({"element '", e.name, "'"});
    const std::string fn = Upper(word);
    struct Shape {
        std::string_view name;
        SourceForm::Kind kind;
        // The range of the number of arguments; PWL has no upper limit.
        size_t least, most;
        const char *needs;  // the required arguments, for the message
    };
    static constexpr Shape kShapes[] = {
        {"SIN", SourceForm::Sin, 2, 6, "VO VA"},       {"PULSE", SourceForm::Pulse, 2, 7, "V1 V2"},
        {"PWL", SourceForm::Pwl, 2, SIZE_MAX, "T1 V1"}, {"EXP", SourceForm::Exp, 2, 6, "V1 V2"},
        {"SFFM", SourceForm::Sffm, 2, 7, "VO VA"},      {"AM", SourceForm::Am, 2, 7, "VA VO"},
    };
    const Shape *shape = nullptr;
    // Source calls this for the six words of the table alone, so a row is found and the pointer
    // can be used without a test.
    for (const Shape &s : kShapes)
        if (s.name == fn) shape = &s;
    std::vector<double> args;
    // Ends at the most the function takes, at a NAME=VALUE pair, or at a word that is no number.
    // What is left is for the PWL options or for Source.
    while (i < t.size() && args.size() < shape->most && !Valued(t, i)) {
        auto v = ParseSpiceNumber(t[i].text);
        if (!v) break;
        args.push_back(*v);
        ++i;
    }
    if (args.size() < shape->least) {
        Error(c.where, Cat({what, ": ", fn, " needs at least ", shape->needs}));
        return false;
    }
    SourceForm &s = e.source;
    s.kind = shape->kind;
    // Frequencies whose default is 1/TSTOP, given as missing or 0, by argument index.
    auto fromStop = [&](size_t index, std::string_view name) {
        // True when the frequency is given and not 0.
        if (args.size() > index && args[index] != 0) return true;
        if (!tstop_) {
            Error(c.where, Cat({what, ": ", fn, " ", name, " not given, and no .tran gives TSTOP for its default 1/TSTOP"}));
            return false;
        }
        // Arguments skipped on the way become 0. After ".tran 1u 10m", SIN(0 1) grows to three
        // arguments with a frequency of 1/0.01 = 100 Hz.
        if (args.size() <= index) args.resize(index + 1, 0.0);
        args[index] = 1.0 / *tstop_;
        return true;
    };
    switch (shape->kind) {
    case SourceForm::Sin:
        if (!fromStop(2, "FREQ")) return false;
        break;
    case SourceForm::Sffm:
        if (!fromStop(2, "FC")) return false;
        if (args.size() < 4) args.resize(4, 0.0);  // MDI
        if (!fromStop(4, "FS")) return false;
        break;
    case SourceForm::Am:
        if (!fromStop(2, "MF")) return false;
        break;
    case SourceForm::Pwl: {
        if (args.size() % 2 != 0) {
            Error(c.where, Cat({what, ": PWL needs pairs of time and value"}));
            return false;
        }
        // Times stand at even indices. Equal times are allowed and make a step; the point in the
        // message counts from 1, so k=2 is point 2.
        for (size_t k = 2; k < args.size(); k += 2)
            if (args[k] < args[k - 2]) {
                Error(c.where, Cat({what, ": PWL times must not decrease (point ", std::to_string(k / 2 + 1), ")"}));
                return false;
            }
        // R= and TD= follow the points.
        while (i < t.size() && Valued(t, i) && (Is(t[i].text, "r") || Is(t[i].text, "td"))) {
            auto v = Number(c.where, t, i + 2, Cat({what, " PWL ", Upper(t[i].text)}));
            if (!v) return false;
            if (Is(t[i].text, "td")) {
                s.delay = *v;
            } else if (*v >= -0.5) {
                // R=-1 asks for no repetition, as in SPICE.
                bool atPoint = false;
                for (size_t k = 0; k < args.size(); k += 2) atPoint = atPoint || args[k] == *v;
                // The repeated part must have a length, so the last time, at args.size() - 2, is
                // refused. For PWL(0 0 1m 5 2m 0), R=1m is accepted and R=2m is not.
                if (!atPoint || *v >= args[args.size() - 2]) {
                    Error(c.where, Cat({what, ": PWL R= must be one of its times before the last"}));
                    return false;
                }
                s.repeat = *v;
            }
            i += 3;
        }
        break;
    }
    default:
        break;
    }
    // Moved at the end, because the checks and the default frequencies above still work on the
    // local list.
    s.args = std::move(args);
    return true;
}

}  // namespace host::reader::build
