// SPDX-License-Identifier: GPL-3.0-or-later
// The netlist reader on 10 MB netlists of every shape it meets: many
// elements, many subcircuits, one subcircuit with very many pins, deep
// nesting, long lines, many parameters, many continuations, and the include
// fan-out that its budget refuses. Each reads (or is refused) whole, from
// the text to the Netlist; the target is under a second for each.
#include "netlist.hpp"

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kSize = 10'000'000;

std::string N(size_t k) { return std::to_string(k); }

// The parts one after the other (appended, which is what GCC's restrict
// check takes without a false alarm).
template <typename... Parts>
std::string Join(const Parts &...parts) {
    std::string r;
    (r.append(parts), ...);
    return r;
}

// The title, then `line(k)` for k = 0, 1, ... until the text is kSize long.
std::string Netlist(const std::function<std::string(size_t)> &line, const std::string &tail = "") {
    std::string text = "bench\n";
    for (size_t k = 0; text.size() < kSize; ++k) text += line(k);
    return text + tail;
}

const std::map<std::string, std::string> &Shapes() {
    static const std::map<std::string, std::string> shapes = [] {
        std::map<std::string, std::string> s;
        s["elements"] = Netlist([](size_t k) {
            return Join("R", N(k), " n", N(k), " n", N(k + 1), " 1k\n");
        });
        s["subckts"] = Netlist([](size_t k) { return Join(".subckt s", N(k), " a b\nR1 a b 1k\n.ends\n"); });
        s["instances"] = Netlist(
            [](size_t k) {
                return Join(".subckt s", N(k), " a b\nR1 a b 1k\n.ends\nX", N(k), " n", N(k), " 0 s", N(k), "\n");
            },
            "V1 n0 0 1\n");
        s["pins"] = [] {
            std::string t = "bench\n.subckt wide";
            for (size_t k = 0; t.size() < kSize; ++k) t += Join(" p", N(k));
            return t + "\nR1 p0 p1 1k\n.ends\n";
        }();
        s["nested"] = [] {
            std::string t = "bench\n";
            size_t depth = 0;
            for (; t.size() < kSize / 2; ++depth) t += Join(".subckt s", N(depth), " a b\n");
            for (size_t k = depth; k-- > 0;) t += Join(".ends s", N(k), "\n");
            return t;
        }();
        s["longline"] = [] {
            std::string t = "bench\nV1 a 0 PWL(0 0";
            for (size_t k = 1; t.size() < kSize; ++k) t += Join(" ", N(k), "u ", N(k % 2));
            return t + ")\nR1 a 0 1k\n";
        }();
        s["params"] = Netlist([](size_t k) {
            return Join(".param p", N(k), " = {", k ? Join("p", N(k - 1)) : std::string("0"), " + 1}\n");
        });
        s["paramline"] = [] {
            std::string t = "bench\n.param p0=1";
            for (size_t k = 1; t.size() < kSize; ++k) t += Join(" p", N(k), "=", N(k));
            return t + "\nR1 a 0 {p1}\n";
        }();
        s["continuations"] = [] {
            std::string t = "bench\nV1 a 0 PWL(0 0\n";
            for (size_t k = 1; t.size() < kSize; ++k) t += Join("+ ", N(k), "u ", N(k % 2), "\n");
            return t + "+ )\nR1 a 0 1k\n";
        }();
        s["comments"] = Netlist([](size_t k) { return Join("* comment line ", N(k), "\n"); }, "R1 a 0 1k\n");
        return s;
    }();
    return shapes;
}

void Read(benchmark::State &state, const std::string &shape) {
    const std::string &text = Shapes().at(shape);
    size_t errors = 0;
    for (auto _ : state) {
        std::vector<std::string> e;
        host::Netlist n = host::ParseNetlist(text, "bench.cir", e);
        benchmark::DoNotOptimize(n);
        errors = e.size();
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["errors"] = static_cast<double>(errors);
}

// Sixteen small files, each including the next ten times: the budget on
// includes refuses it.
void IncludeFanOut(benchmark::State &state) {
    std::map<std::string, std::string> files;
    for (size_t k = 0; k < 16; ++k) {
        std::string t;
        for (int i = 0; i < 10; ++i) t += Join(".include f", N(k + 1), ".inc\n");
        files[Join("f", N(k), ".inc")] = t;
    }
    files["f16.inc"] = "R1 a 0 1k\n";
    const host::FileLoader load = [&](const std::string &path, std::string &text, std::string &why) {
        const auto it = files.find(path);
        if (it == files.end()) {
            why = "No such file or directory";
            return false;
        }
        text = it->second;
        return true;
    };
    for (auto _ : state) {
        std::vector<std::string> e;
        benchmark::DoNotOptimize(host::ParseNetlist("fan-out\n.include f0.inc\n", "bench.cir", e, load));
    }
}

}  // namespace

BENCHMARK_CAPTURE(Read, elements, "elements")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, subckts, "subckts")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, instances, "instances")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, pins, "pins")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, nested, "nested")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, longline, "longline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, params, "params")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, paramline, "paramline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, continuations, "continuations")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, comments, "comments")->Unit(benchmark::kMillisecond);
BENCHMARK(IncludeFanOut)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
