// SPDX-License-Identifier: GPL-3.0-or-later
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
    return EndTimeText(text, "--end", why);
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

namespace {

// The run asked for: the netlist, the scope of it to run and that scope's
// settings.
struct Plan {
    Netlist net;
    size_t scopeNo = 0;
    ScopeSettings settings;
    bool endGiven = false;          // by --end or the *@scope line
    std::optional<double> tstop;    // the netlist's .tran stop time
};

// Judges the outputs, reads the netlist and picks the scope; nothing, its
// reasons said, when the run is refused (kRunBadInput).
std::optional<Plan> PlanRun(const RunOptions &o) {
    // Outputs are judged before anything is read or run, so that a refused
    // one costs no run and overwrites nothing.
    const auto outputs = Outputs(o);
    for (const auto &[option, path] : outputs)
        if (const std::string why = OutputProblem(option, path); !why.empty()) {
            Say(why);
            return std::nullopt;
        }
    std::vector<std::string> errors;
    Netlist net = ReadNetlistFile(o.netlist, errors);
    // The inputs by their file, not their name: a link to the netlist is the netlist.
    std::vector<std::string> inputs = net.files;
    inputs.push_back(o.netlist);
    for (const auto &[option, path] : outputs)
        if (const std::string why = OutputOverInput(option, path, inputs); !why.empty()) {
            Say(why);
            return std::nullopt;
        }
    // A refused netlist tells its errors only: what they leave behind (a
    // node left alone by an element refused) would be told as warnings.
    if (errors.empty())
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
        return std::nullopt;
    }
    // The command line's settings over the circuit's own.
    ScopeSettings settings = PlacedSettings(net.scopes[scopeNo]);
    if (o.timebase) settings.timebase = o.timebase;
    if (o.sensitivity) settings.sensitivity = o.sensitivity;
    if (o.position) settings.position = o.position;
    settings.div = settings.div || o.div;
    settings.logScale = settings.logScale || o.logScale;
    if (o.end) settings.end = *o.end;
    const bool endGiven = o.end || net.scopes[scopeNo].end;
    const std::optional<double> tstop = net.tstop;
    return Plan{std::move(net), scopeNo, std::move(settings), endGiven, tstop};
}

// Seconds per division the run goes at: the time base's, or run parameter 1
// with the time base off.
double DivisionSeconds(const ScopeSettings &settings, const PTPa &params) {
    const int timebase = settings.timebase.value_or(0);
    return timebase > 0 ? TimeBaseSeconds(timebase) : params[KAN_PARAM_DIV_SECONDS];
}

// The end time of a run given none: the netlist's .tran stop time, else one
// screen of 160 points, said on standard error. Without it the field's
// zero end time would run until the timeout.
void ChooseEnd(Plan &plan, const PTPa &params) {
    if (plan.endGiven) return;
    if (plan.tstop) {
        if (const std::optional<std::string> field = EndTimeField(*plan.tstop); field && *field != "00:00:00:000000") {
            plan.settings.end = *field;
            Say("no end time given: the run ends at .tran's stop time " + world::GeneralText(*plan.tstop, 6) + " s (" +
                *field + ")");
            return;
        }
        Say("the .tran stop time does not fit the end-time field (1 µs to under 100 hours); running one screen");
    }
    // The run shows the points before its end time, so the end lies half a
    // step past the 160th; the field's microsecond may move it on a fast
    // time base, so the count said is the field's.
    const double step = DivisionSeconds(plan.settings, params) / 16.0;
    std::optional<std::string> field = step > 0 ? EndTimeField(160.5 * step) : std::nullopt;
    if (field && *field == "00:00:00:000000") field = "00:00:00:000001";
    if (!field || !(step > 0)) {
        Say("no end time given, and one screen at this time base has none the field can hold");
        return;
    }
    plan.settings.end = *field;
    const double points = std::ceil(EndTimeSeconds(*field) / step - 1e-9) - 1;
    Say("no end time given and no .tran: the run ends after one screen, " + world::FixedText(points, 0) + " points (" +
        *field + ")");
}

// The host's main window outlives every module it loaded: the port is
// never destroyed, so a run still finishing at exit reaches a live one.
// What it is told goes to standard error for as long as guard lives.
HostPort *MainPort(QObject &guard) {
    static HostPort *port = nullptr;
    port = new HostPort(true);
    QObject::connect(port, &HostPort::instrumentWindow, &guard, [](bool opened) {
        Say(opened ? "instrument window opened" : "instrument window closed");
    });
    QObject::connect(port, &HostPort::activity, &guard, [](bool on) { Say(on ? "instrument active" : "instrument idle"); });
    QObject::connect(port, &HostPort::helpRequested, &guard, [](int entry) {
        Say("help asked for by module table entry " + std::to_string(entry) +
            ": kantelor-host run NETLIST sets the scope's dials from its *@scope line and presses Power");
    });
    return port;
}

// The instrument as a batch run works it.
struct Instrument {
    Session *session = nullptr;
    QWidget *win = nullptr;    // the scope's measurement window
    QWidget *am = nullptr;     // Power
    QWidget *tps = nullptr;    // the time of the last point
    QWidget *edit1 = nullptr;  // the value of the last point
};

// Loads the modules, opens the scope's window and sets its dials as a user
// would; false, its reason said, when the instrument cannot be had
// (kRunSetupFailed).
bool OpenInstrument(Plan &plan, const RunOptions &o, HostPort *port, Instrument &ins) {
    // Modules and their threads may use the session's arrays until the
    // process ends; the static keeps it reachable.
    static Session *session = nullptr;
    session = new Session(std::move(plan.net), o.language, o.moduleDir);
    std::string error;
    if (!session->Start(*port, error)) {
        Say(error);
        return false;
    }
    if (!session->identity().empty()) Say("instrument module " + session->identity());
    ChooseEnd(plan, session->parameters());
    QWidget *win = session->OpenScope(plan.scopeNo, error);
    if (win == nullptr) {
        Say(error);
        return false;
    }
    // Named after the circuit's *@scope line, before the instrument's own caption.
    win->setWindowTitle(ScopeTitle(session->netlist().scopes[plan.scopeNo], win->windowTitle()));
    QCoreApplication::processEvents();

    QWidget *am = Control(win, "AM");
    if (am == nullptr) {
        Say("the instrument window has no control AM");
        return false;
    }
    if (const std::string missing = ApplySettings(win, plan.settings); !missing.empty())
        Say("the instrument window lacks the controls " + missing);
    QCoreApplication::processEvents();
    ins = {session, win, am, Control(win, "Tps"), Control(win, "Edit1")};
    return true;
}

// What the run is measured against.
struct Frame {
    double step = 0;      // seconds from one point to the next: a sixteenth of a division
    double dft = 0;       // the end time, seconds (0: none)
    bool journal = false; // the run writes its journal lines
    std::string caption;  // the window's, which starts the journal's reasons
};

Frame FrameOf(const Instrument &ins, const ScopeSettings &settings) {
    const PTPa params = ins.session->parameters();
    const double dt = DivisionSeconds(settings, params);
    const double dft = EndTimeSeconds(settings.end);
    const bool journal = world::Count(params) > KAN_PARAM_JOURNAL && params[KAN_PARAM_JOURNAL] == KAN_PARAM_JOURNAL_ON;
    const std::string caption = ins.win->windowTitle().toStdString();
    return {dt / 16.0, dft, journal, caption};
}

// A time base too slow for the end time shows one point at or past it; the
// run still ends with its end time reached, so only a warning tells.
void WarnEndBeforeFirstPoint(HostPort &port, const Frame &frame, const std::string &end) {
    if (!(frame.dft > 0) || !(frame.step >= frame.dft * (1 - 1e-9))) return;
    const std::string why = "warning: no point falls before the end time " + end + ": the first one is at " +
                            world::GeneralText(frame.step, 6) + " s (a sixteenth of " + world::GeneralText(frame.step * 16, 6) +
                            " s per division); pick a faster time base or a later end time";
    port.note(why);
    Say(why);
}

// One line on how far the run has come, ms milliseconds after Power.
std::string ProgressLine(const Instrument &ins, const Frame &frame, qint64 ms) {
    const QString shown = Text(ins.tps);
    const double t = ClockSeconds(shown);
    std::string line = "simulated " + shown.toStdString();
    if (frame.dft > 0 && t >= 0)
        line.append(" (")
            .append(world::FixedText(std::min(100.0, 100.0 * t / frame.dft), 1))
            .append(" % of the end time)");
    line += "  value " + Text(ins.edit1).toStdString();
    if (frame.step > 0 && t > 0 && ms > 0)
        line.append("  ")
            .append(world::FixedText(t / frame.step / (static_cast<double>(ms) / 1000.0), 0))
            .append(" points/s");
    return line;
}

// How the powered run came to an end.
struct Powered {
    bool timedOut = false;  // still on at the timeout, and switched off
    double runSeconds = 0;  // from Power on to the end
};

// Presses Power and waits until the run ends, missingEntry is set or the
// timeout passes, telling the progress meanwhile; a run still on then is
// switched off. missingEntry is read as it changes.
Powered Power(const RunOptions &o, const Instrument &ins, const Frame &frame, const bool &missingEntry) {
    const bool tty = isatty(STDERR_FILENO) == 1;
    bool progressShown = false;

    QElapsedTimer clock;
    clock.start();
    Click(ins.am);
    bool timedOut = false;
    qint64 lastProgress = 0;
    Wait(static_cast<int>(std::min(o.timeout * 1000.0, 2.0e9)), [&] {
        if (missingEntry) return true;
        if (!IsDown(ins.am)) return true;
        const qint64 ms = clock.elapsed();
        if (ms - lastProgress >= (tty ? 1000 : 5000)) {
            lastProgress = ms;
            const std::string line = ProgressLine(ins, frame, ms);
            if (tty) std::fprintf(stderr, "\r%s   ", line.c_str());
            else std::fprintf(stderr, "kantelor-host: %s\n", line.c_str());
            std::fflush(stderr);
            progressShown = true;
        }
        return false;
    }, tty ? 1000 : 5000);
    const double runSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (progressShown && tty) std::fprintf(stderr, "\n");
    if (IsDown(ins.am)) {
        // Timed out, or the run ended without its report: switch it off.
        timedOut = !missingEntry;
        Click(ins.am);
    }
    return {timedOut, runSeconds};
}

// The log lines of the run: those from firstLine on.
std::vector<LogLine> RunLines(const HostPort &port, size_t firstLine) {
    std::vector<LogLine> all = port.lines();
    return std::vector<LogLine>(all.begin() + static_cast<long>(std::min(firstLine, all.size())), all.end());
}

bool EndLineSeen(const HostPort &port, size_t firstLine) {
    int kind3 = 0;
    for (const auto &l : RunLines(port, firstLine))
        if (l.kind == KAN_LOG_KIND_RUN) ++kind3;
    return kind3 >= 2;  // the start line and the end line
}

// The reason the run's journal gives for its end, empty when it gives none.
std::string EndReason(const HostPort &port, size_t firstLine, const Frame &frame) {
    std::string reason;
    for (const auto &l : RunLines(port, firstLine)) {
        const std::string r = JournalReason(l.text, frame.caption);
        if (!r.empty()) reason = r;
    }
    return reason;
}

// Whether the run reached its end time: its journal's reason says so, in a
// language whose texts the host carries; else the time of the last point.
bool EndTimeReached(const std::string &reason, uint16_t language, double lastPoint, const Frame &frame) {
    const std::string known = TimeReachedText(language);
    bool reached;
    if (!reason.empty() && !known.empty()) {
        reached = reason.rfind(known + " ", 0) == 0 || reason == known;
    } else {
        // No journal, or a language whose texts the host does not carry: the
        // run reached its end time when the point after the last one shown
        // lies beyond it (the time label is cut to microseconds).
        reached = frame.dft > 0 && lastPoint >= 0 && lastPoint + frame.step > frame.dft - 1e-6;
    }
    return reached;
}

// The run's points and its last point's time as the window counted them;
// the time label's reading (cut to microseconds) and the count it gives
// where the window cannot say.
struct LastPoints {
    long count = 0;
    double time = -1;
};

LastPoints RunPointsOf(QWidget *win, double labelSeconds, double step) {
    LastPoints last{(step > 0 && labelSeconds > 0) ? std::lround(labelSeconds / step) : 0, labelSeconds};
    qint64 count = -1;
    double time = -1;
    if (win != nullptr &&
        QMetaObject::invokeMethod(win, "RunPointCount", Qt::DirectConnection, Q_RETURN_ARG(qint64, count)) &&
        QMetaObject::invokeMethod(win, "RunLastTime", Qt::DirectConnection, Q_RETURN_ARG(double, time)) &&
        count >= 0) {
        last.count = static_cast<long>(count);
        last.time = count > 0 ? time : -1;
    }
    return last;
}

// Writes the files asked for; false when one of them could not be written.
bool WriteOutputs(const RunOptions &o, QWidget *win) {
    bool written = true;
    if (o.screenshot) written = SavePng(win, *o.screenshot, "window") && written;
    if (o.screen) written = SavePng(Control(win, "Image1"), *o.screen, "screen") && written;
    if (o.csv) written = SaveCsv(win, *o.csv) && written;
    return written;
}

// The run's last words on standard error: its points and speed, how it
// ended, and what the mathematics module refused when its sub-steps ran out.
void Report(const RunOptions &o, HostPort *port, const Instrument &ins, const Powered &run, const std::string &reason,
            const LastPoints &last, int status) {
    const double runSeconds = run.runSeconds;
    const bool timedOut = run.timedOut;
    const long points = last.count;
    Say(std::to_string(points) + " points in " + world::FixedText(runSeconds, 4) + " s (" +
        world::FixedText(runSeconds > 0 ? static_cast<double>(points) / runSeconds : 0.0, 0) + " points/s), last " +
        Text(ins.edit1).toStdString() + " at " + Text(ins.tps).toStdString());
    Say("run ended: " + (timedOut ? std::string("timeout, switched off") : reason.empty() ? std::string("no reason given") : reason) +
        " (exit " + std::to_string(status) + ")");
    // The instrument says only that the sub-steps ran out; the mathematics
    // module may know what refused them.
    if (const std::string points = PointsReachedText(o.language);
        !timedOut && !points.empty() && (reason == points || reason.rfind(points + " ", 0) == 0)) {
        if (const std::string why = ins.session->RefusalLine(); !why.empty()) {
            port->note(why);
            Say(why);
        }
    }
}

}  // namespace

int RunBatch(const RunOptions &o) {
    std::optional<Plan> plan = PlanRun(o);
    if (!plan) return kRunBadInput;
    QObject guard;  // ends the connections below with this function
    HostPort *port = MainPort(guard);
    Instrument ins;
    if (!OpenInstrument(*plan, o, port, ins)) return kRunSetupFailed;
    const Frame frame = FrameOf(ins, plan->settings);
    WarnEndBeforeFirstPoint(*port, frame, plan->settings.end);

    const size_t firstLine = port->lineCount();
    bool missingEntry = false;
    QObject::connect(port, &HostPort::logLine, &guard, [&](int, const QString &text) {
        if (text.startsWith(QLatin1String(KAN_LOG_CODE_MODULE ";")) && text.contains(QLatin1String("=nil, error =")))
            missingEntry = true;
    });

    const Powered run = Power(o, ins, frame, missingEntry);
    // The run-end report sets the buttons before it writes its journal and
    // end lines; let them arrive.
    Wait(frame.journal && !run.timedOut && !missingEntry ? 5000 : 300,
         [&] { return EndLineSeen(*port, firstLine); });
    QCoreApplication::processEvents();

    const std::string reason = EndReason(*port, firstLine, frame);
    const LastPoints last = RunPointsOf(ins.win, ClockSeconds(Text(ins.tps)), frame.step);
    const bool reached = EndTimeReached(reason, o.language, last.time, frame);
    int status;
    if (run.timedOut) status = kRunTimeout;
    else if (!missingEntry && reached) status = kRunTimeReached;
    else status = kRunOtherEnd;
    // A file asked for and not written is no success.
    if (!WriteOutputs(o, ins.win) && status == kRunTimeReached) status = kRunOutputFailed;
    Report(o, port, ins, run, reason, last, status);

    // A run switched off may still be finishing its step.
    if (run.timedOut || missingEntry) Wait(500, [] { return false; });
    ins.win->close();
    QCoreApplication::processEvents();
    port->beginShutdown();
    return status;
}

}  // namespace host
