// SPDX-License-Identifier: GPL-3.0-or-later
// ngspice's transient of a netlist, for the host tests that compare with it.
#pragma once

#include "netlist.hpp"
#include "process.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace host::testing_support {

// The deck is written elsewhere: a file it includes by a relative name is
// named from the netlist's folder instead.
inline std::string AnchoredInclude(const std::string &line, const std::string &low, const std::string &folder) {
    for (const char *command : {".include ", ".inc ", ".lib "}) {
        const size_t n = std::strlen(command);
        if (low.rfind(command, 0) != 0) continue;
        const size_t at = line.find_first_not_of(' ', n);
        if (at == std::string::npos || line[at] == '/') return line;
        return line.substr(0, at) + folder + "/" + line.substr(at);
    }
    return line;
}

// ngspice's transient of the netlist, sampled at k * step for k = 1..n, with
// its time step at most maxStep (0: an eighth of the step).
inline std::vector<double> NgspiceSamples(const std::string &netlistPath, const ScopeEntry &scope, double step, int n,
                                   double maxStep, const std::string &dir, std::string &log) {
    std::istringstream in(ReadFile(netlistPath));
    const std::string folder = netlistPath.substr(0, netlistPath.rfind('/'));
    std::string deck, line;
    // As the reader: a .tran line without uic starts from the operating
    // point, and a netlist without .tran from zero.
    bool uic = true;
    while (std::getline(in, line)) {
        std::string low;
        for (char c : line) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (low.rfind(".tran", 0) == 0) {
            std::istringstream words(low);
            std::string word;
            uic = false;
            while (words >> word) uic = uic || word == "uic";
        }
        if (low.rfind(".tran", 0) == 0 || low == ".end") continue;
        deck += AnchoredInclude(line, low, folder) + "\n";
    }
    const std::string data = dir + "/ngspice.txt";
    const std::string probe = scope.nodes[1] == "0" ? "v(" + scope.nodes[0] + ")"
                                                    : "v(" + scope.nodes[0] + ")-v(" + scope.nodes[1] + ")";
    char tran[256];
    std::snprintf(tran, sizeof tran, "tran %.9g %.9g 0 %.9g%s", step, step * n, maxStep > 0 ? maxStep : step / 8,
                  uic ? " uic" : "");
    deck += ".control\nset wr_singlescale\nset wr_vecnames\n" + std::string(tran) + "\nlet probe = " + probe +
            "\nwrdata " + data + " probe\n.endc\n.end\n";
    const std::string deckPath = dir + "/ngspice.cir";
    WriteFile(deckPath, deck);
    const auto r = RunCommand("ngspice -b " + Quote(deckPath), dir);
    log = r.out + r.err;
    std::vector<std::pair<double, double>> wave;
    std::istringstream d(ReadFile(data));
    std::getline(d, line);  // names
    double t, v;
    while (d >> t >> v) wave.emplace_back(t, v);
    std::vector<double> out;
    if (wave.size() < 2) return out;
    size_t j = 1;
    for (int k = 1; k <= n; ++k) {
        const double tk = k * step;
        while (j + 1 < wave.size() && wave[j].first < tk) ++j;
        const auto [t0, v0] = wave[j - 1];
        const auto [t1, v1] = wave[j];
        out.push_back(t1 > t0 ? v0 + (v1 - v0) * (tk - t0) / (t1 - t0) : v1);
    }
    return out;
}

}  // namespace host::testing_support
