// SPDX-License-Identifier: GPL-3.0-or-later
// The reference host's netlist reader, circuit checks and array builder on
// any text. Whatever the reader and the checks let through, the builder
// must build: a netlist is refused at the door, with its file and line, or
// not at all. Its .include and .lib lines reach a small tree of files held
// in memory (subcircuits, functions, library sections, a loop), never the
// disk; netlist.dict names them and the reader's words.
#include "circuit_checks.hpp"
#include "netlist.hpp"
#include "world_builder.hpp"

#include <dynarr.hpp>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::map<std::string, std::string, std::less<>> kFiles = {
    {"lib.inc",
     ".subckt cell a b params: r=1k\nR1 a b {r}\nC1 a b {r*1n}\n.ends cell\n"
     ".model dm D IS=1e-14 N=1.5\n.func twice(x) {2*x}\n.param half = 0.5\n"},
    {"tree.inc",
     ".subckt t0 a b\nR1 a b 1k\n.ends\n"
     ".subckt t1 a b\nX1 a b t0\nX2 a b t0\nX3 a b t0\n.ends\n"
     ".subckt t2 a b\nX1 a b t1\nX2 a b t1\nX3 a b t1\n.ends\n"
     ".subckt t3 a b\nX1 a b t2\nX2 a b t2\nX3 a b t2\n.ends\n"},
    {"fan.inc",
     ".func g0(x) {x}\n.func g1(x) {g0(x) + g0(x)}\n.func g2(x) {g1(x) + g1(x)}\n"
     ".func g3(x) {g2(x) + g2(x)}\n.func g4(x) {(g3(x) ? g3(x) : -g3(x))}\n"},
    {"models.lib", ".lib fast\n.model df D IS=1e-12\n.endl\n.lib slow\n.model ds D IS=1e-16 RS=2\n.endl\n"},
    {"loop.inc", "R9 9 0 1k\n.include loop.inc\n"},
    {"sub/deeper.inc", ".include more.inc\n.param deep = {2*more}\n"},
    {"sub/more.inc", ".param more = 1.5\nX7 7 0 t1\n"},
};

bool LoadFromTree(const std::string &path, std::string &text, std::string &why) {
    auto it = kFiles.find(path);
    if (it == kFiles.end()) {
        why = "No such file or directory";
        return false;
    }
    text = it->second;
    return true;
}

// "FILE:LINE: message", FILE the netlist's or one of the tree's, LINE a
// positive number.
bool AtFileLine(const std::string &message) {
    size_t p = message.find(':');
    if (p == std::string::npos) return false;
    const std::string_view file(message.data(), p);
    if (file != "f.cir" && kFiles.find(file) == kFiles.end()) return false;
    ++p;
    const size_t digits = p;
    while (p < message.size() && std::isdigit(static_cast<unsigned char>(message[p]))) ++p;
    return p > digits && p + 1 < message.size() && message[p] == ':' && message[p + 1] == ' ';
}

void Require(bool ok, const char *what, const std::string &detail) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_netlist: %s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> errors;
    host::Netlist net = host::ParseNetlist(text, "f.cir", errors, LoadFromTree);
    if (errors.empty()) host::CheckCircuit(net, errors);
    for (const auto &e : errors) Require(AtFileLine(e), "error without file and line", e);
    for (const auto &w : net.warnings) Require(AtFileLine(w), "warning without file and line", w);
    if (!errors.empty()) return 0;

    host::CircuitArrays arrays;
    std::vector<std::string> buildErrors;
    const bool built = host::BuildComponents(net, arrays, buildErrors);
    Require(built, "a checked netlist that does not build", buildErrors.empty() ? "" : buildErrors[0]);
    Require(world::Count(arrays.components) == static_cast<int64_t>(arrays.info.size()), "component count", "");
    world::FreeArray(arrays.components);
    PTPa parameters = host::BuildParameters(net);
    Require(parameters != nullptr && world::Count(parameters) >= host::kParamCount, "parameter vector", "");
    world::FreeArray(parameters);
    return 0;
}
