#include "batch.hpp"

#include "controls.hpp"
#include "host_port.hpp"
#include "refusal_text.hpp"
#include "session.hpp"

#include <number_text.hpp>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QPixmap>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace host {
namespace {

void Say(const std::string &s) {
    std::fprintf(stderr, "kantelor-host: %s\n", s.c_str());
    std::fflush(stderr);
}

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Runs the event loop for ms milliseconds, or until done() holds. done() is
// looked at each time the loop has served what was pending and is about to
// sleep, so the end of a run is seen as soon as its last message is served
// and nothing wakes the loop to poll. The loop sleeps only in its wait for
// events, so the instrument's synchronous messages are served at once. A
// tick above 0 also wakes it every tick milliseconds, for done()'s own clock.
template <class Done>
void Wait(int ms, Done done, int tick = 0) {
    if (done()) return;
    QEventLoop loop;
    auto check = [&] {
        if (done()) loop.quit();
    };
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(ms);
    QTimer ticks;
    if (tick > 0) {
        QObject::connect(&ticks, &QTimer::timeout, &loop, check);
        ticks.start(tick);
    }
    loop.exec();
}

bool SavePng(QWidget *w, const std::string &path, const char *what) {
    if (w == nullptr) {
        Say(std::string("no ") + what + " to save");
        return false;
    }
    const QPixmap pix = w->grab();
    if (!pix.save(QString::fromStdString(path), "PNG")) {
        Say("cannot write " + path);
        return false;
    }
    Say(std::string("wrote ") + what + " " + path + " (" + std::to_string(pix.width()) + "x" +
        std::to_string(pix.height()) + ")");
    return true;
}

// The run's points through the window's own export, as its context menu saves them.
bool SaveCsv(QWidget *w, const std::string &path) {
    QString why;
    const QString file = QString::fromStdString(path);
    if (!QMetaObject::invokeMethod(w, "SaveTraceCsv", Qt::DirectConnection, Q_RETURN_ARG(QString, why),
                                   Q_ARG(QString, file)))
        why = QStringLiteral("the instrument window cannot save its points");
    if (!why.isEmpty()) {
        Say("cannot write " + path + ": " + why.toStdString());
        return false;
    }
    Say("wrote points " + path);
    return true;
}

// The files a run writes, each with its option.
std::vector<std::pair<const char *, std::string>> Outputs(const RunOptions &o) {
    std::vector<std::pair<const char *, std::string>> out;
    if (o.screenshot) out.emplace_back("--screenshot", *o.screenshot);
    if (o.screen) out.emplace_back("--screen", *o.screen);
    if (o.csv) out.emplace_back("--csv", *o.csv);
    return out;
}

}  // namespace

std::string OutputProblem(const std::string &option, const std::string &path) {
    const std::string named = option + " " + path;
    if (path.empty()) return option + " needs a file name, not an empty one";
    if (path.back() == '/') return named + ": names a folder, not a file";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return named + ": is a folder";
        // A pipe would hold the run's end until someone reads it.
        if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return named + ": not a regular file";
        if (::access(path.c_str(), W_OK) != 0) return named + ": cannot be written (" + std::strerror(errno) + ")";
        return "";
    }
    if (errno != ENOENT && errno != ENOTDIR) return named + ": " + std::strerror(errno);
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return named + ": no folder " + folder;
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return named + ": the folder " + folder + " cannot be written (" + std::strerror(errno) + ")";
    return "";
}

std::string OutputOverInput(const std::string &option, const std::string &path, const std::vector<std::string> &inputs) {
    struct stat out {};
    if (::stat(path.c_str(), &out) != 0) return "";  // not there yet: no input
    for (const std::string &in : inputs) {
        struct stat st {};
        if (::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
            return option + " " + path + ": is the run's input " + in + ", which it would overwrite";
    }
    return "";
}

std::optional<std::string> EndTimeOption(std::string_view text, std::string &why) {
    if (IsEndTimeText(text)) {
        if (IsEndTimeInRange(text)) return std::string(text);
        why = "--end " + std::string(text) + ": minutes and seconds must be under 60";
        return std::nullopt;
    }
    const std::optional<double> seconds = ParseSpiceNumber(text);
    if (!seconds) {
        why = "--end needs HH:MM:SS:UUUUUU or a time in seconds such as 10m or 2.5ms";
        return std::nullopt;
    }
    constexpr double kMostMicros = 100.0 * 3600 * 1e6;  // the field's hours have two digits
    const double micros = *seconds * 1e6;
    if (!(micros >= 0) || micros >= kMostMicros - 0.5) {
        why = "--end needs a time from 0 to under 100 hours";
        return std::nullopt;
    }
    // A nanosecond of slack for the decimal value's rounding to binary.
    const double whole = std::nearbyint(micros);
    if (std::fabs(micros - whole) > 1e-3) {
        why = "--end " + std::string(text) + " is not a whole number of microseconds";
        return std::nullopt;
    }
    const auto us = static_cast<int64_t>(whole);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ":%06" PRId64, us / 3600000000,
                  us / 60000000 % 60, us / 1000000 % 60, us % 1000000);
    return std::string(buf);
}

std::string TimeReachedText(uint16_t language) {
    switch (language) {
    case 0:
    case 9: return "Time reached";
    case 12: return "Temps atteint";
    default: return "";
    }
}

std::string JournalReason(const std::string &line, const std::string &caption) {
    if (line.rfind(KAN_LOG_CODE_JOURNAL ";", 0) != 0) return "";
    const size_t star = line.find('*');
    if (star == std::string::npos) return "";
    std::string rest = line.substr(star + 1);
    if (!caption.empty() && rest.rfind(caption + ":", 0) == 0) return rest.substr(caption.size() + 1);
    const size_t colon = rest.find(':');
    return colon == std::string::npos ? rest : rest.substr(colon + 1);
}

int RunBatch(const RunOptions &o) {
    // Outputs are judged before anything is read or run, so that a refused
    // one costs no run and overwrites nothing.
    const auto outputs = Outputs(o);
    for (const auto &[option, path] : outputs)
        if (const std::string why = OutputProblem(option, path); !why.empty()) {
            Say(why);
            return kRunBadInput;
        }
    std::vector<std::string> errors;
    Netlist net = ReadNetlistFile(o.netlist, errors);
    // The inputs by their file, not their name: a link to the netlist is the netlist.
    std::vector<std::string> inputs = net.files;
    inputs.push_back(o.netlist);
    for (const auto &[option, path] : outputs)
        if (const std::string why = OutputOverInput(option, path, inputs); !why.empty()) {
            Say(why);
            return kRunBadInput;
        }
    for (const auto &w : net.warnings) std::fprintf(stderr, "%s\n", w.c_str());
    if (net.scopes.empty() && errors.empty()) errors.push_back(o.netlist + ":1: no *@scope line places an instrument");
    size_t scopeNo = 0;
    if (errors.empty() && o.scope) {
        const std::string want = Lower(*o.scope);
        scopeNo = net.scopes.size();
        for (size_t i = 0; i < net.scopes.size(); ++i)
            if (net.scopes[i].key == want) scopeNo = i;
        if (scopeNo == net.scopes.size()) errors.push_back(o.netlist + ":1: no scope named '" + *o.scope + "'");
    }
    if (!errors.empty()) {
        for (const auto &e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        return kRunBadInput;
    }
    // The command line's settings over the circuit's own.
    ScopeSettings settings = PlacedSettings(net.scopes[scopeNo]);
    if (o.timebase) settings.timebase = o.timebase;
    if (o.sensitivity) settings.sensitivity = o.sensitivity;
    if (o.position) settings.position = o.position;
    settings.div = settings.div || o.div;
    settings.logScale = settings.logScale || o.logScale;
    if (o.end) settings.end = *o.end;

    // The host's main window outlives every module it loaded: the port is
    // never destroyed, so a run still finishing at exit reaches a live one.
    static HostPort *port = nullptr;
    port = new HostPort(true);
    QObject guard;  // ends the connections below with this function
    QObject::connect(port, &HostPort::instrumentWindow, &guard, [](bool opened) {
        Say(opened ? "instrument window opened" : "instrument window closed");
    });
    QObject::connect(port, &HostPort::activity, &guard, [](bool on) { Say(on ? "instrument active" : "instrument idle"); });
    QObject::connect(port, &HostPort::helpRequested, &guard, [](int entry) {
        Say("help asked for by module table entry " + std::to_string(entry) +
            ": kantelor-host run NETLIST sets the scope's dials from its *@scope line and presses Power");
    });
    // Modules and their threads may use the session's arrays until the
    // process ends; the static keeps it reachable.
    static Session *session = nullptr;
    session = new Session(std::move(net), o.language, o.moduleDir);
    std::string error;
    if (!session->Start(*port, error)) {
        Say(error);
        return kRunSetupFailed;
    }
    if (!session->identity().empty()) Say("instrument module " + session->identity());
    QWidget *win = session->OpenScope(scopeNo, error);
    if (win == nullptr) {
        Say(error);
        return kRunSetupFailed;
    }
    QCoreApplication::processEvents();

    QWidget *am = Control(win, "AM");
    if (am == nullptr) {
        Say("the instrument window has no control AM");
        return kRunSetupFailed;
    }
    if (const std::string missing = ApplySettings(win, settings); !missing.empty())
        Say("the instrument window lacks the controls " + missing);
    QCoreApplication::processEvents();

    const PTPa params = session->parameters();
    const int timebase = settings.timebase.value_or(0);
    const double dt = timebase > 0 ? TimeBaseSeconds(timebase) : params[KAN_PARAM_DIV_SECONDS];
    const double dft = EndTimeSeconds(settings.end);
    const bool journal = world::Count(params) > KAN_PARAM_JOURNAL && params[KAN_PARAM_JOURNAL] == KAN_PARAM_JOURNAL_ON;
    const std::string caption = win->windowTitle().toStdString();

    const size_t firstLine = port->lineCount();
    bool missingEntry = false;
    QObject::connect(port, &HostPort::logLine, &guard, [&](int, const QString &text) {
        if (text.startsWith(QLatin1String(KAN_LOG_CODE_MODULE ";")) && text.contains(QLatin1String("=nil, error =")))
            missingEntry = true;
    });

    QWidget *tps = Control(win, "Tps");
    QWidget *edit1 = Control(win, "Edit1");
    const bool tty = isatty(STDERR_FILENO) == 1;
    bool progressShown = false;

    QElapsedTimer clock;
    clock.start();
    Click(am);
    int status = kRunOtherEnd;
    bool timedOut = false;
    qint64 lastProgress = 0;
    const double step = dt / 16.0;
    Wait(static_cast<int>(std::min(o.timeout * 1000.0, 2.0e9)), [&] {
        if (missingEntry) return true;
        if (!IsDown(am)) return true;
        const qint64 ms = clock.elapsed();
        if (ms - lastProgress >= (tty ? 1000 : 5000)) {
            lastProgress = ms;
            const QString shown = Text(tps);
            const double t = ClockSeconds(shown);
            std::string line = "simulated " + shown.toStdString();
            if (dft > 0 && t >= 0)
                line.append(" (")
                    .append(world::FixedText(std::min(100.0, 100.0 * t / dft), 1))
                    .append(" % of the end time)");
            line += "  value " + Text(edit1).toStdString();
            if (step > 0 && t > 0 && ms > 0)
                line.append("  ")
                    .append(world::FixedText(t / step / (static_cast<double>(ms) / 1000.0), 0))
                    .append(" points/s");
            if (tty) std::fprintf(stderr, "\r%s   ", line.c_str());
            else std::fprintf(stderr, "kantelor-host: %s\n", line.c_str());
            std::fflush(stderr);
            progressShown = true;
        }
        return false;
    }, tty ? 1000 : 5000);
    const double runSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (progressShown && tty) std::fprintf(stderr, "\n");
    if (IsDown(am)) {
        // Timed out, or the run ended without its report: switch it off.
        timedOut = !missingEntry;
        Click(am);
    }
    // The run-end report sets the buttons before it writes its journal and
    // end lines; let them arrive.
    auto runLines = [&] {
        std::vector<LogLine> all = port->lines();
        return std::vector<LogLine>(all.begin() + static_cast<long>(std::min(firstLine, all.size())), all.end());
    };
    auto endLineSeen = [&] {
        int kind3 = 0;
        for (const auto &l : runLines())
            if (l.kind == KAN_LOG_KIND_RUN) ++kind3;
        return kind3 >= 2;  // the start line and the end line
    };
    Wait(journal && !timedOut && !missingEntry ? 5000 : 300, endLineSeen);
    QCoreApplication::processEvents();

    std::string reason;
    for (const auto &l : runLines()) {
        const std::string r = JournalReason(l.text, caption);
        if (!r.empty()) reason = r;
    }
    const double lastPoint = ClockSeconds(Text(tps));
    const std::string known = TimeReachedText(o.language);
    bool reached;
    if (!reason.empty() && !known.empty()) {
        reached = reason.rfind(known + " ", 0) == 0 || reason == known;
    } else {
        // No journal, or a language whose texts the host does not carry: the
        // run reached its end time when the point after the last one shown
        // lies beyond it (the time label is cut to microseconds).
        reached = dft > 0 && lastPoint >= 0 && lastPoint + step > dft - 1e-6;
    }
    if (timedOut) status = kRunTimeout;
    else if (!missingEntry && reached) status = kRunTimeReached;
    else status = kRunOtherEnd;

    bool written = true;
    if (o.screenshot) written = SavePng(win, *o.screenshot, "window") && written;
    if (o.screen) written = SavePng(Control(win, "Image1"), *o.screen, "screen") && written;
    if (o.csv) written = SaveCsv(win, *o.csv) && written;
    // A file asked for and not written is no success.
    if (!written && status == kRunTimeReached) status = kRunOutputFailed;

    const long points = (step > 0 && lastPoint > 0) ? std::lround(lastPoint / step) : 0;
    Say(std::to_string(points) + " points in " + world::FixedText(runSeconds, 4) + " s (" +
        world::FixedText(runSeconds > 0 ? static_cast<double>(points) / runSeconds : 0.0, 0) + " points/s), last " +
        Text(edit1).toStdString() + " at " + Text(tps).toStdString());
    Say("run ended: " + (timedOut ? std::string("timeout, switched off") : reason.empty() ? std::string("no reason given") : reason) +
        " (exit " + std::to_string(status) + ")");
    // The instrument says only that the sub-steps ran out; the mathematics
    // module may know what refused them.
    if (const std::string points = PointsReachedText(o.language);
        !timedOut && !points.empty() && (reason == points || reason.rfind(points + " ", 0) == 0)) {
        if (const std::string why = session->RefusalLine(); !why.empty()) {
            port->note(why);
            Say(why);
        }
    }

    // A run switched off may still be finishing its step.
    if (timedOut || missingEntry) Wait(500, [] { return false; });
    win->close();
    QCoreApplication::processEvents();
    port->beginShutdown();
    return status;
}

}  // namespace host
