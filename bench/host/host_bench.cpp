// SPDX-License-Identifier: GPL-3.0-or-later
// The reference world end to end: kantelor-host runs a netlist in batch mode
// (offscreen, drawing every point live) and reports how many points it drew
// in how long; the RC ladder runs beside ngspice -b on the same netlist with
// the same time step.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Scratch() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/kantelor-bench-XXXXXX";
        const char *d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

std::string Slurp(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Timed {
    int status = -1;
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds
    long minorFaults = 0;
    std::string err;
};

double Seconds(const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// The command's own resource use is the growth of the children's totals,
// which include the shell that std::system starts.
Timed Run(const std::string &command) {
    const std::string err = Scratch() + "/stderr.txt";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto t0 = std::chrono::steady_clock::now();
    const int raw = std::system((command + " >/dev/null 2>" + err).c_str());
    const auto t1 = std::chrono::steady_clock::now();
    getrusage(RUSAGE_CHILDREN, &after);
    Timed t;
    t.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    t.wall = std::chrono::duration<double>(t1 - t0).count();
    t.cpu = Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) - Seconds(before.ru_stime);
    t.minorFaults = after.ru_minflt - before.ru_minflt;
    t.err = Slurp(err);
    return t;
}

// Points and run seconds from the host's summary line.
bool Summary(const std::string &err, long &points, double &seconds) {
    const size_t at = err.find(" points in ");
    if (at == std::string::npos) return false;
    size_t b = err.rfind(' ', at - 1);
    b = b == std::string::npos ? 0 : b + 1;
    points = std::strtol(err.c_str() + b, nullptr, 10);
    seconds = std::strtod(err.c_str() + at + 11, nullptr);
    return true;
}

// KANTELOR_BENCH_HOST and KANTELOR_BENCH_MODULES put another build's host
// and modules on the same bench, for a before-and-after in the same minutes.
std::string Host(const std::string &netlist, int timeout = 600) {
    const char *host = std::getenv("KANTELOR_BENCH_HOST");
    const char *modules = std::getenv("KANTELOR_BENCH_MODULES");
    return std::string(host != nullptr ? host : KANTELOR_HOST_BIN) + " run '" + netlist + "' --module-dir '" +
           (modules != nullptr ? modules : KANTELOR_MODULE_DIR) + "' --timeout " + std::to_string(timeout);
}

// Median of a few samples: one slow start on a shared machine says little.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// An example's process beside ngspice's on the same file, interleaved.
void Example(benchmark::State &state, const char *file) {
    const std::string path = std::string(KANTELOR_EXAMPLES_DIR) + "/" + file;
    long points = 0;
    std::vector<double> run, wall, ngWall;
    for (auto _ : state) {
        double seconds = 0;
        const Timed t = Run(Host(path));
        if (t.status != 0 || !Summary(t.err, points, seconds)) {
            state.SkipWithError(("kantelor-host failed: " + t.err).c_str());
            return;
        }
        const Timed n = Run("ngspice -b '" + path + "'");
        if (n.status != 0) {
            state.SkipWithError(("ngspice failed: " + n.err).c_str());
            return;
        }
        run.push_back(seconds);
        wall.push_back(t.wall);
        ngWall.push_back(n.wall);
        state.SetIterationTime(seconds);
    }
    const double r = Median(run), w = Median(wall), n = Median(ngWall);
    state.counters["points"] = static_cast<double>(points);
    state.counters["points_per_s"] = r > 0 ? static_cast<double>(points) / r : 0;
    state.counters["process_s"] = w;
    state.counters["ngspice_process_s"] = n;
    state.counters["ratio"] = n > 0 ? w / n : 0;
}

#define KANTELOR_EXAMPLE(name, file) \
    BENCHMARK_CAPTURE(Example, name, file)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7)

KANTELOR_EXAMPLE(rc_lowpass, "rc-lowpass.cir");
KANTELOR_EXAMPLE(rl_step, "rl-step.cir");
KANTELOR_EXAMPLE(rlc_ring, "rlc-ring.cir");
KANTELOR_EXAMPLE(half_wave, "half-wave.cir");
KANTELOR_EXAMPLE(ccvs_amp, "ccvs-amp.cir");
KANTELOR_EXAMPLE(linear, "linear.cir");
// Signals that are not smooth at the screen step: the error control cuts it into sub-steps.
KANTELOR_EXAMPLE(pwm_highpass, "pwm-highpass.cir");
KANTELOR_EXAMPLE(rlc_resonance, "rlc-resonance.cir");
KANTELOR_EXAMPLE(half_wave_60hz, "half-wave-60hz.cir");
KANTELOR_EXAMPLE(rl_step_linear, "rl-step-linear.cir");
KANTELOR_EXAMPLE(narrow_pulse, "narrow-pulse.cir");
// Decks with subcircuits, models, parameters and controlled sources.
KANTELOR_EXAMPLE(pwl_staircase, "pwl-staircase.cir");
KANTELOR_EXAMPLE(opamp_inverting, "opamp-inverting.cir");
KANTELOR_EXAMPLE(sallen_key, "sallen-key.cir");
KANTELOR_EXAMPLE(gm_stage, "gm-stage.cir");
KANTELOR_EXAMPLE(diode_limiter, "diode-limiter.cir");
// A diode's brief conduction at every carrier period, 28 of them a point.
KANTELOR_EXAMPLE(envelope_detector, "envelope-detector.cir");
// Switches: each flip takes its screen step in 16 sub-steps.
KANTELOR_EXAMPLE(buck_converter, "buck-converter.cir");
KANTELOR_EXAMPLE(switched_rc, "switched-rc.cir");
// MOSFETs: a CMOS inverter into 1 nF, and a ring of three inverters oscillating from rest.
KANTELOR_EXAMPLE(cmos_inverter, "cmos-inverter.cir");
KANTELOR_EXAMPLE(ring_oscillator, "ring-oscillator.cir");

// The PWM example with run parameter 3 (Newton iterations a sub-step) at
// 50, 10^3, 10^6, 10^9 and 5 x 10^11 (beyond an Integer: clamped). Its 256
// sub-steps a point come from the error control's refusals, each of which
// would cost every iteration if the mathematics module could not say that
// its refusal is final. The values take turns, nine rounds, so that all see
// the same state of the machine; the medians of the host's run times are
// reported, and `spread`, the largest of those from 50 to 10^9 over the
// smallest. A run is given KANTELOR_BENCH_TIMEOUT seconds (60 by default); a
// value whose run times out is not run again, and its points and points_per
// tell how far it got.
void PwmIterations(benchmark::State &state) {
    const std::vector<std::string> values = {"50", "1000", "1000000", "1000000000", "500000000000"};
    std::vector<std::string> paths;
    for (const std::string &value : values) {
        paths.push_back(Scratch() + "/pwm-" + value + ".cir");
        std::ifstream in(std::string(KANTELOR_EXAMPLES_DIR) + "/pwm-highpass.cir");
        std::ofstream out(paths.back());
        for (std::string line; std::getline(in, line);) {
            if (line == ".end") out << "*@param 3=" << value << "\n";
            out << line << "\n";
        }
    }
    const char *limit = std::getenv("KANTELOR_BENCH_TIMEOUT");
    const int timeout = limit != nullptr ? std::atoi(limit) : 60;
    std::vector<std::vector<double>> run(values.size());
    std::vector<long> points(values.size(), 0);
    std::vector<bool> finished(values.size(), true);
    for (auto _ : state) {
        double total = 0;
        for (int round = 0; round < 9; ++round) {
            for (size_t v = 0; v < values.size(); ++v) {
                if (!finished[v]) continue;
                double seconds = 0;
                const Timed t = Run(Host(paths[v], timeout));
                if (!Summary(t.err, points[v], seconds)) {
                    state.SkipWithError(("kantelor-host failed: " + t.err).c_str());
                    return;
                }
                finished[v] = t.status == 0;
                run[v].push_back(seconds);
                total += seconds;
            }
        }
        state.SetIterationTime(total);
    }
    double fastest = 0, slowest = 0;
    for (size_t v = 0; v < values.size(); ++v) {
        const double r = Median(run[v]);
        state.counters["run_ms_" + values[v]] = r * 1e3;
        state.counters["points_" + values[v]] = static_cast<double>(points[v]);
        state.counters["finished_" + values[v]] = finished[v] ? 1 : 0;
        if (v + 1 < values.size()) {
            fastest = v == 0 ? r : std::min(fastest, r);
            slowest = std::max(slowest, r);
        }
    }
    state.counters["spread"] = fastest > 0 ? slowest / fastest : 0;
}

BENCHMARK(PwmIterations)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// RC sections driven by a sine, points of 62.5 us (1 ms per division) up to
// an end time after `points` points; ngspice gets the same step as its largest.
std::string LadderOf(int sections, int points, const std::string &name) {
    const std::string path = Scratch() + "/" + name;
    std::ofstream f(path);
    f << "RC ladder of " << sections << " sections\n";
    f << "V1 n0 0 SIN(0 1 200)\n";
    for (int k = 1; k <= sections; ++k) {
        f << "R" << k << " n" << (k - 1) << " n" << k << " 100\n";
        f << "C" << k << " n" << k << " 0 10n\n";
    }
    const double end = points * 62.5e-6;
    const long us = static_cast<long>(end * 1e6 + 1.5);
    char when[32];
    std::snprintf(when, sizeof when, "00:00:%02ld:%06ld", us / 1000000, us % 1000000);
    f << ".tran 62.5u " << end << " 0 62.5u uic\n";
    f << ".print tran v(n10)\n";
    f << "*@scope Scope1 n10 0 timebase=12 sensitivity=7 end=" << when << "\n";
    f << ".end\n";
    return path;
}

void RcLadder(benchmark::State &state) {
    const int sections = static_cast<int>(state.range(0));
    const std::string netlist = LadderOf(sections, 160, "ladder.cir");
    long points = 0;
    std::vector<double> run, hostWall, ngWall, hostCpu, ngCpu, hostFaults, ngFaults;
    for (auto _ : state) {
        // Interleaved, so that both see the same state of the machine.
        double seconds = 0;
        const Timed h = Run(Host(netlist));
        if (h.status != 0 || !Summary(h.err, points, seconds)) {
            state.SkipWithError(("kantelor-host failed: " + h.err).c_str());
            return;
        }
        const Timed n = Run("ngspice -b '" + netlist + "'");
        if (n.status != 0) {
            state.SkipWithError(("ngspice failed: " + n.err).c_str());
            return;
        }
        run.push_back(seconds);
        hostWall.push_back(h.wall);
        ngWall.push_back(n.wall);
        hostCpu.push_back(h.cpu);
        ngCpu.push_back(n.cpu);
        hostFaults.push_back(static_cast<double>(h.minorFaults));
        ngFaults.push_back(static_cast<double>(n.minorFaults));
        state.SetIterationTime(h.wall);
    }
    const double host = Median(hostWall), ng = Median(ngWall);
    state.counters["points"] = static_cast<double>(points);
    state.counters["kantelor_run_s"] = Median(run);
    state.counters["kantelor_process_s"] = host;
    state.counters["ngspice_process_s"] = ng;
    state.counters["ratio"] = ng > 0 ? host / ng : 0;
    // Beside the solving, first touches of fresh memory cost: the run's
    // dense incidence and loop matrices alone are 2 x 16 MB.
    state.counters["kantelor_cpu_s"] = Median(hostCpu);
    state.counters["ngspice_cpu_s"] = Median(ngCpu);
    state.counters["kantelor_minflt"] = Median(hostFaults);
    state.counters["ngspice_minflt"] = Median(ngFaults);
    const double r = Median(run);
    state.counters["points_per_s"] = r > 0 ? static_cast<double>(points) / r : 0;
}

BENCHMARK(RcLadder)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// A run that failed would look fast: it ends the benchmark with an error
// instead of being timed. False when it failed.
bool Succeeded(benchmark::State &state, const Timed &t, const char *who) {
    if (t.status == 0) return true;
    state.SkipWithError((std::string(who) + " failed (status " + std::to_string(t.status) + "): " + t.err).c_str());
    return false;
}

// The wall time of a run that must succeed; negative (and the benchmark
// ended with an error) when it failed.
double WallOf(benchmark::State &state, const std::string &command, const char *who) {
    const Timed t = Run(command);
    return Succeeded(state, t, who) ? t.wall : -1;
}

// Peak resident set of the command's process, in MB; negative (and the
// benchmark ended with an error) when the command failed.
double PeakMb(benchmark::State &state, const std::string &command, const char *who) {
    const std::string out = Scratch() + "/peak.txt";
    const Timed t = Run("/usr/bin/time -q -o '" + out + "' -f '%M' " + command);
    if (!Succeeded(state, t, who)) return -1;
    return std::strtod(Slurp(out).c_str(), nullptr) / 1024.0;
}

// Least-squares slope of log y against log x: the growth exponent.
double Exponent(const std::vector<double> &x, const std::vector<double> &y) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = static_cast<double>(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double lx = std::log(x[i]), ly = std::log(y[i]);
        sx += lx;
        sy += ly;
        sxx += lx * lx;
        sxy += lx * ly;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The ladder from 1,000 to 8,000 sections beside ngspice: the set-up (a run
// of one point, Power to its end), the peak resident set and the whole
// process of 160 points, with the exponents of their growth.
void RcLadderScaling(benchmark::State &state) {
    const std::vector<int> sizes = {1000, 2000, 4000, 8000};
    for (auto _ : state) {
        std::vector<double> n, setup, rss, ngRss;
        for (int sections : sizes) {
            const std::string one = LadderOf(sections, 1, "one.cir"), run = LadderOf(sections, 160, "run.cir");
            std::vector<double> setups, walls, ngWalls;
            long points = 0;
            for (int r = 0; r < 3; ++r) {
                double seconds = 0;
                const Timed s = Run(Host(one));
                if (s.status != 0 || !Summary(s.err, points, seconds)) {
                    state.SkipWithError(("kantelor-host failed: " + s.err).c_str());
                    return;
                }
                setups.push_back(seconds);
                const double wall = WallOf(state, Host(run), "kantelor-host");
                if (wall < 0) return;
                const double ngWall = WallOf(state, "ngspice -b '" + run + "'", "ngspice");
                if (ngWall < 0) return;
                walls.push_back(wall);
                ngWalls.push_back(ngWall);
            }
            const double hostRss = PeakMb(state, Host(run), "kantelor-host");
            if (hostRss < 0) return;
            const double ngspiceRss = PeakMb(state, "ngspice -b '" + run + "'", "ngspice");
            if (ngspiceRss < 0) return;
            const std::string tag = std::to_string(sections);
            state.counters["setup_ms_" + tag] = Median(setups) * 1e3;
            state.counters["wall_ratio_" + tag] = Median(walls) / Median(ngWalls);
            state.counters["rss_mb_" + tag] = hostRss;
            state.counters["rss_ratio_" + tag] = hostRss / ngspiceRss;
            n.push_back(sections);
            setup.push_back(Median(setups));
            rss.push_back(hostRss);
            ngRss.push_back(ngspiceRss);
        }
        state.counters["setup_exponent"] = Exponent(n, setup);
        state.counters["rss_exponent"] = Exponent(n, rss);
        state.counters["ngspice_rss_exponent"] = Exponent(n, ngRss);
        state.SetIterationTime(1);
    }
}

BENCHMARK(RcLadderScaling)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// 1,600 points of the 1,000-section ladder against 160: the time of a step,
// kantelor-host's and ngspice's, from the difference of the two runs.
void RcLadderStep(benchmark::State &state) {
    const std::string shortRun = LadderOf(1000, 160, "short.cir"), longRun = LadderOf(1000, 1600, "long.cir");
    std::vector<double> host, ng;
    for (auto _ : state) {
        for (int r = 0; r < 5; ++r) {
            const double hs = WallOf(state, Host(shortRun), "kantelor-host");
            const double hl = hs < 0 ? -1 : WallOf(state, Host(longRun), "kantelor-host");
            const double ns = hl < 0 ? -1 : WallOf(state, "ngspice -b '" + shortRun + "'", "ngspice");
            const double nl = ns < 0 ? -1 : WallOf(state, "ngspice -b '" + longRun + "'", "ngspice");
            if (nl < 0) return;
            host.push_back((hl - hs) / 1440.0);
            ng.push_back((nl - ns) / 1440.0);
        }
        state.SetIterationTime(1);
    }
    const double h = Median(host), n = Median(ng);
    state.counters["kantelor_step_us"] = h * 1e6;
    state.counters["ngspice_step_us"] = n * 1e6;
    state.counters["ratio"] = n > 0 ? h / n : 0;
}

BENCHMARK(RcLadderStep)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
