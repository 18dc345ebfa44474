// SPDX-License-Identifier: GPL-3.0-or-later
// kantelor-host: the reference host of the Kantelor instrument.
//
//   kantelor-host run NETLIST [options]   batch run of one scope
//   kantelor-host [NETLIST] [options]     interactive host (needs a display)
#include "batch.hpp"
#include "interactive.hpp"

#include <QApplication>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace {

// Reads the command line, settles which Qt platform to use and hands over to the batch run or the
// interactive host. The first argument alone picks the mode, and the parser then fills the options
// of that mode, stopping at the first argument it refuses. The platform has to be chosen through
// the environment before QApplication is built, because Qt reads it at that point. Only afterwards
// can the interactive mode see which platform Qt really loaded and refuse one without a screen.
const char kUsage[] =
    "usage: kantelor-host run NETLIST [--scope NAME] [--end HH:MM:SS:UUUUUU|SECONDS] [--timebase P]\n"
    "                          [--sensitivity P] [--div] [--position P] [--log-scale] [--language N]\n"
    "                          [--screenshot FILE.png] [--screen FILE.png] [--csv FILE.csv] [--timeout S]\n"
    "                          [--module-dir DIR]\n"
    "       kantelor-host [NETLIST] [--language N] [--module-dir DIR] [--grab-dir DIR]\n"
    "       kantelor-host --help | --version\n"
    "--end takes the end-time field's text or a SPICE time value such as 10m or 2.5ms; without it and\n"
    "without end= on the *@scope line the run ends at .tran's stop time, else after one screen (160 points)\n"
    "exit status of run: 0 end time reached, 1 modules or window unavailable, 2 bad input,\n"
    "                    3 another end of the run, 4 timeout, 5 end time reached but an output not written\n"
    "exit status of the interactive host: 2 also when there is no display\n";

// Returns the exit status so that a caller can refuse and leave in one statement. Message and
// usage go to stderr, while a requested --help prints to stdout.
int Bad(const std::string &message) {
    std::fprintf(stderr, "kantelor-host: %s\n%s", message.c_str(), kUsage);
    return host::kRunBadInput;
}

int NoDisplay() {
    std::fprintf(stderr, "kantelor-host: %s\n", host::kNoDisplayText);
    return host::kRunBadInput;
}

// A variable that is set but empty counts as not set.
bool Set(const char *variable) {
    const char *v = std::getenv(variable);
    return v != nullptr && *v != 0;
}

// Platforms that show nothing on a screen.
bool Headless(const QString &platform) {
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
           platform == QLatin1String("minimalegl");
}

// Decimal digits alone, in every locale: no blanks, sign or base prefix.
bool Int(const char *text, int lo, int hi, int &out) {
    const char *end = text + std::strlen(text);
    int v = 0;
    const auto [at, ec] = std::from_chars(text, end, v);
    // Parsing must reach the end of the text, so "12x" is refused, as are an empty text and a
    // number too large for int. out is written only on success, so a default held there survives a
    // refusal.
    if (ec != std::errc() || at != end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// A plain decimal number (with fraction and exponent), in every locale.
bool Seconds(const char *text, double &out) {
    const char *end = text + std::strlen(text);
    double v = 0.0;
    const auto [at, ec] = std::from_chars(text, end, v, std::chars_format::general);
    // from_chars also accepts "inf" and "nan", which isfinite turns away. A unit is refused too:
    // "2.5ms" stops at the m, short of the end.
    if (ec != std::errc() || at != end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool Help(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

#ifndef KANTELOR_VERSION
// Has to be a string literal, since --version joins it to its neighbours at compile time.
#define KANTELOR_VERSION "unknown"
#endif

}  // namespace

int main(int argc, char **argv) {
    // "run" counts only as the first argument; anywhere later it is taken as a netlist name or an
    // option's value.
    const bool batch = argc >= 2 && std::strcmp(argv[1], "run") == 0;
    host::RunOptions run;
    host::InteractiveOptions ui;
    std::string netlist;
    int language = 9;
    std::string moduleDir;
    std::set<std::string> given;  // each option once: a second one would silently win
    for (int i = batch ? 2 : 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Arguments are handled in order, so --help or --version wins only over what follows it; a
        // bad option before it is reported instead.
        if (Help(argv[i])) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::fputs("kantelor-host " KANTELOR_VERSION "\n", stdout);
            return 0;
        }
        // insert gives false in second when the name is already there. This covers switches
        // without a value too, so a repeated --div is refused.
        if (a.rfind("--", 0) == 0 && !given.insert(a).second) return Bad(a + " given twice");
        const char *taken = nullptr;  // the option's value, for messages
        // Moves i on to the next argument, so call it at most once per option. That argument is
        // taken whatever it looks like, even with leading dashes. As the last argument an option
        // has no value: the result is null and quoted() adds nothing.
        auto value = [&]() -> const char * { return taken = i + 1 < argc ? argv[++i] : nullptr; };
        // What the refusal of a value adds: the value itself, quoted.
        auto quoted = [&] { return taken ? std::string(", not '") + taken + "'" : std::string(); };
        // The option's text into out; false when it has none.
        auto text = [&](auto &out) {
            const char *v = value();
            if (v) out = v;
            return v != nullptr;
        };
        // The option's dial position, 0 to most, into out.
        auto dial = [&](int most, std::optional<int> &out) {
            const char *v = value();
            int n = 0;
            // out stays empty unless the value is good, which keeps "not given" apart from
            // position 0.
            if (!v || !Int(v, 0, most, n)) return false;
            out = n;
            return true;
        };
        if (a.rfind("--", 0) != 0) {
            if (!netlist.empty()) return Bad("more than one netlist given");
            netlist = a;
        } else if (a == "--language") {
            const char *v = value();
            if (!v || !Int(v, 0, 65535, language)) return Bad("--language needs a number from 0 to 65535" + quoted());
        } else if (a == "--module-dir") {
            if (!text(moduleDir)) return Bad("--module-dir needs a folder");
        } else if (!batch && a == "--grab-dir") {
            // The mode is part of the test here and below, so an option of the other mode falls
            // through to "unknown option".
            if (!text(ui.grabDir)) return Bad("--grab-dir needs a folder");
        } else if (batch && a == "--scope") {
            if (!text(run.scope)) return Bad("--scope needs a name");
        } else if (batch && a == "--end") {
            const char *v = value();
            std::string why = "--end needs HH:MM:SS:UUUUUU or a time in seconds such as 10m or 2.5ms";
            // Without a value EndTimeOption is not called, and the text set above serves as the
            // message.
            const std::optional<std::string> end = v ? host::EndTimeOption(v, why) : std::nullopt;
            if (!end) return Bad(why);
            run.end = end;
        } else if (batch && a == "--timebase") {
            if (!dial(26, run.timebase)) return Bad("--timebase needs a position from 0 to 26" + quoted());
        } else if (batch && a == "--sensitivity") {
            if (!dial(14, run.sensitivity)) return Bad("--sensitivity needs a position from 0 to 14" + quoted());
        } else if (batch && a == "--position") {
            if (!dial(10, run.position)) return Bad("--position needs a position from 0 to 10" + quoted());
        } else if (batch && a == "--div") {
            run.div = true;
        } else if (batch && a == "--log-scale") {
            run.logScale = true;
        } else if (batch && a == "--screenshot") {
            if (!text(run.screenshot)) return Bad("--screenshot needs a file name");
        } else if (batch && a == "--screen") {
            if (!text(run.screen)) return Bad("--screen needs a file name");
        } else if (batch && a == "--csv") {
            if (!text(run.csv)) return Bad("--csv needs a file name");
        } else if (batch && a == "--timeout") {
            const char *v = value();
            double t = 0.0;
            if (!v || !Seconds(v, t) || !(t > 0) || t > 1e6)
                return Bad("--timeout needs seconds above 0 and at most 1e6, such as 30 or 2.5" + quoted());
            run.timeout = t;
        } else {
            return Bad("unknown option " + a);
        }
    }
    // Only a batch run needs a netlist; the interactive host may start with no circuit.
    if (batch && netlist.empty()) return Bad("no netlist given");

    const bool display = Set("DISPLAY") || Set("WAYLAND_DISPLAY");
    // A platform the user has chosen is left alone; the interactive mode still checks it once Qt
    // is up.
    if (!Set("QT_QPA_PLATFORM")) {
        if (batch) {
            // Batch runs need no display.
            if (!display) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else {
            // Qt cannot start without a platform; a display that cannot be
            // reached leaves the offscreen one, which is then refused below.
            if (!display) return NoDisplay();
            // Qt tries the names from left to right. With WAYLAND_DISPLAY set that is wayland,
            // then xcb, then offscreen; with DISPLAY alone, xcb and then offscreen.
            setenv("QT_QPA_PLATFORM", Set("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kantelor-host"));
    // Catches both the fallback to offscreen and a headless platform asked for through
    // QT_QPA_PLATFORM. It needs the QApplication above, as the name is that of the platform in
    // use.
    if (!batch && Headless(QGuiApplication::platformName())) return NoDisplay();
    if (batch) {
        // By default Qt leaves the event loop when the last window closes; this keeps a closing
        // window from ending a batch run that way.
        QApplication::setQuitOnLastWindowClosed(false);
        run.netlist = netlist;
        // The cast loses nothing, as --language was limited to 65535 and the default is 9.
        run.language = static_cast<uint16_t>(language);
        run.moduleDir = moduleDir;
        return host::RunBatch(run);
    }
    // The parser has already put grabDir into ui; only the values common to both modes are copied
    // here.
    ui.netlist = netlist;
    ui.language = static_cast<uint16_t>(language);
    ui.moduleDir = moduleDir;
    return host::RunInteractive(ui);
}
