// The reference host's netlist reader, circuit checks and array builder on
// any text. Whatever the reader and the checks let through, the builder
// must build: a netlist is refused at the door, with its file and line, or
// not at all.
#include "circuit_checks.hpp"
#include "netlist.hpp"
#include "world_builder.hpp"

#include <dynarr.hpp>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// "f.cir:LINE: message", LINE a positive number.
bool AtFileLine(const std::string &message) {
    constexpr std::string_view kHead = "f.cir:";
    if (message.compare(0, kHead.size(), kHead) != 0) return false;
    size_t p = kHead.size();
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
    host::Netlist net = host::ParseNetlist(text, "f.cir", errors);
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
