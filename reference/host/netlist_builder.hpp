// SPDX-License-Identifier: GPL-3.0-or-later
// The builder of stage 4, shared by its two files: netlist_build.cpp (the
// run's settings, the directives and the checks of the whole circuit) and
// netlist_cards.cpp (the cards of the elements and their models).
#pragma once

#include "netlist_build.hpp"

#include <number_text.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace host::reader::build {

// A resistor model: what gives a resistor its value and its temperature
// dependence.
struct ResistorModel {
    std::optional<double> rsh, tc1, tc2, tce, tnom, r;
    double width = 10e-6, length = 10e-6;  // DEFW (W) and L, SPICE's defaults
    double narrow = 0, shorten = 0;        // NARROW (DW) and SHORT (DLR)
};

inline std::optional<int> ParseSmallInt(std::string_view s) {
    if (s.empty() || s.size() > 6) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The value per division of dial position p, in the 5-2-1 sequence that
// starts at `first` for position `from`: the time base at 5 s for 1, the
// sensitivity at 50 V for 0 (the tables of the README).
inline double DialValue(int p, int from, double first) {
    static constexpr double kStep[3] = {1.0, 0.4, 0.2};
    const int k = p - from;
    return first * kStep[k % 3] * std::pow(10.0, -(k / 3));
}

// A dial value as the tables write it: "200us", "0.5V" reads "500mV".
inline std::string DialText(double v, std::string_view unit) {
    static constexpr std::pair<double, const char *> kScales[] = {{1, ""}, {1e-3, "m"}, {1e-6, "u"}, {1e-9, "n"}};
    for (const auto &[scale, prefix] : kScales)
        if (v >= scale * (1 - 1e-9) || scale == 1e-9) return Cat({world::GeneralText(v / scale, 3), prefix, unit});
    return "";
}

inline bool Valued(const std::vector<Field> &f, size_t i) { return i + 1 < f.size() && f[i + 1].text == "="; }

// The temperature factor of SPICE's resistor: exponential with TCE, else
// quadratic in the difference from the nominal temperature.
inline double TemperatureFactor(double difference, double tc1, double tc2, std::optional<double> tce) {
    if (tce) return std::pow(1.01, *tce * difference);
    return 1.0 + (tc1 + tc2 * difference) * difference;
}

// M=, SCALE=, TEMP= and DTEMP= of an R, C or L: how many in parallel, the
// scale of its value and the temperature it works at.
struct Multipliers {
    double m = 1, scale = 1;
    std::optional<double> temp, dtemp;

    // Takes the parameter when key (lower-cased) is one of these.
    bool Take(std::string_view key, double v) {
        if (key == "m") m = v;
        else if (key == "scale") scale = v;
        else if (key == "temp") temp = v;
        else if (key == "dtemp") dtemp = v;
        else return false;
        return true;
    }
};

class Builder {
public:
    Builder(Flat &flat, const std::string &file, Diagnostics &diag) : flat_(flat), diag_(diag) {
        net_.file = file;
        net_.title = flat.title;
    }

    Netlist Run();

private:
    void Error(Where at, std::string_view message) { diag_.Error(at, message); }
    void Warn(Where at, std::string_view message) { diag_.Warn(at, message); }

    // Number at f[i], reported against `what`.
    std::optional<double> Number(Where at, const std::vector<Field> &f, size_t i, std::string_view what) {
        if (i >= f.size()) {
            Error(at, Cat({what, ": value missing"}));
            return std::nullopt;
        }
        auto v = ParseSpiceNumber(f[i].text);
        if (!v) Error(at, Cat({what, ": bad value '", f[i].text, "'"}));
        return v;
    }

    void Command(const Card &c);
    void Options(const Card &c);
    void Model(const FlatCard &c);
    // Each PARAM=VALUE of a .model card, in order, to take(name as written,
    // value); false when one is malformed (told) or take refuses it.
    template <class Take>
    bool EachParameter(const FlatCard &c, const std::string &shown, Take take);
    bool DiodeModelCard(const FlatCard &c, const std::string &name, const std::string &shown);
    bool ResistorModelCard(const FlatCard &c, const std::string &name, const std::string &shown);
    bool BjtModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool pnp);
    bool Bjt(const FlatCard &c, Element &e);
    bool JfetModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool pchannel);
    bool Jfet(const FlatCard &c, Element &e);
    bool MosModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool pmos);
    bool Mosfet(const FlatCard &c, Element &e);
    bool BehaviouralCard(const FlatCard &c, Element &e);  // netlist_behave_cards.cpp
    bool SwitchModelCard(const FlatCard &c, const std::string &name, const std::string &shown, bool current);
    void ElementCard(const FlatCard &c);
    void CouplingCard(const FlatCard &c);
    // TEMP= as written, else the circuit's temperature plus DTEMP=.
    double DeviceTemperature(std::optional<double> temp, std::optional<double> dtemp) const {
        return temp ? *temp : flat_.temperature + dtemp.value_or(0.0);
    }
    bool MultipliersPositive(const FlatCard &c, const std::string &what, const Multipliers &k);
    bool Resistor(const FlatCard &c, Element &e);
    bool Storage(const FlatCard &c, Element &e);
    bool Diode(const FlatCard &c, Element &e);
    bool OffOrArea(const FlatCard &c, const std::string &what, std::string_view field, std::optional<double> &area);
    bool AreaAndTemperature(const FlatCard &c, const std::string &what, Element &e, std::optional<double> area,
                            double m, std::optional<double> temp, std::optional<double> dtemp,
                            const std::unordered_map<std::string, std::optional<double>> &tnoms,
                            bool modelled = false);
    bool Switch(const FlatCard &c, Element &e);
    bool Source(const FlatCard &c, Element &e);
    bool Function(const FlatCard &c, Element &e, size_t &i, std::string_view word);
    bool Directive(const Card &c);
    void ScopeLine(const Card &c);
    void ParamLine(const Card &c);

    Flat &flat_;
    Diagnostics &diag_;
    Netlist net_;
    std::vector<Where> elementWhere_;  // by element
    std::vector<Where> scopeWhere_;    // by scope
    std::vector<Where> couplingWhere_;  // by coupling
    std::unordered_map<std::string, size_t> elementIndex_;  // key -> index in net_.elements
    std::unordered_set<std::string> scopeKeys_;
    std::unordered_map<std::string, std::string> modelType_;  // every model's lower-cased type
    std::unordered_map<std::string, ResistorModel> resistorModels_;
    std::unordered_map<std::string, std::optional<double>> diodeTnom_;
    std::unordered_map<std::string, std::optional<double>> bjtTnom_;
    std::unordered_map<std::string, std::optional<double>> jfetTnom_;
    std::optional<double> tstop_;
};

}  // namespace host::reader::build
