// SPDX-License-Identifier: GPL-3.0-or-later
// The interactive host in a real X server: Xvfb, a scope opened by a
// double-click and powered by a click, both made with xdotool, and a picture
// of the screen taken by the X server that shows the trace; then cursors set
// by click and shift-click, the screen and the run's points saved from the
// screen's context menu, and the netlist reloaded when it changes on disk.
#include "process.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

namespace host {
namespace {

using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

bool Have(const char *program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The programs of the list that are not on the PATH, by name; empty when all are.
std::string Missing(std::initializer_list<const char *> programs) {
    std::string missing;
    for (const char *p : programs)
        if (!Have(p)) missing += (missing.empty() ? "" : ", ") + std::string(p);
    return missing;
}

// Under CI=true the tools are installed (scripts/install-deps.sh): a
// missing one is a fault of the set-up, not a test to skip quietly.
bool InCi() {
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

// Skips the test when one of the programs is missing, or fails it under CI=true.
#define REQUIRE_PROGRAMS(...)                                                                           \
    do {                                                                                                \
        if (const std::string missing = Missing({__VA_ARGS__}); !missing.empty()) {                     \
            if (InCi()) FAIL() << "not installed under CI=true (scripts/install-deps.sh): " << missing; \
            GTEST_SKIP() << "not installed: " << missing;                                               \
        }                                                                                               \
    } while (false)

// Starts command in the background; its process id.
pid_t Spawn(const std::string &command) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

void Stop(pid_t &pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Waits up to seconds for pattern in file; the first match and its groups
// (empty when it never came). text receives the file's last contents.
std::vector<std::string> WaitFor(const std::string &file, const std::string &pattern, double seconds,
                                 std::string &text) {
    const std::regex re(pattern);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        text = ReadFile(file);
        std::smatch m;
        if (std::regex_search(text, m, re)) {
            std::vector<std::string> groups;
            for (const auto &g : m) groups.push_back(g.str());
            return groups;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// Waits up to seconds for the nth match (from 1) of pattern in file; its groups, empty when it never came.
std::vector<std::string> WaitForNth(const std::string &file, const std::string &pattern, long n, double seconds,
                                    std::string &text) {
    const std::regex re(pattern);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        text = ReadFile(file);
        long k = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
            if (++k == n) {
                std::vector<std::string> groups;
                for (const auto &g : *it) groups.push_back(g.str());
                return groups;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// A window that goes while the tree is searched is no error of the test.
int IgnoreXErrors(Display *, XErrorEvent *) { return 0; }

// The windows named title, searched through the whole tree: under a window
// manager a top-level window is a child of its frame.
void WindowsNamed(Display *d, Window w, const std::string &title, std::vector<Window> &found) {
    char *name = nullptr;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
        if (title == name) found.push_back(w);
        XFree(name);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return;
    for (unsigned k = 0; k < n; ++k) WindowsNamed(d, children[k], title, found);
    if (children != nullptr) XFree(children);
}

// Asks the top-level windows named title to close, as a window manager's
// close button does; how many it asked, -1 without the display.
int CloseWindowsNamed(const std::string &display, const std::string &title) {
    Display *d = XOpenDisplay(display.c_str());
    if (d == nullptr) return -1;
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), close = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetErrorHandler(IgnoreXErrors);
    std::vector<Window> found;
    WindowsNamed(d, DefaultRootWindow(d), title, found);
    for (Window w : found) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(close);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
    }
    XSync(d, False);
    XCloseDisplay(d);
    return static_cast<int>(found.size());
}

// Where the X server shows the client areas of the windows named title:
// their top left corners on the screen and their sizes, in the tree's order.
std::vector<std::array<int, 4>> PlacesOf(const std::string &display, const std::string &title) {
    std::vector<std::array<int, 4>> places;
    Display *d = XOpenDisplay(display.c_str());
    if (d == nullptr) return places;
    XSetErrorHandler(IgnoreXErrors);
    std::vector<Window> found;
    WindowsNamed(d, DefaultRootWindow(d), title, found);
    for (Window w : found) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, w, &a) == 0 || a.map_state != IsViewable) continue;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        places.push_back({x, y, a.width, a.height});
    }
    XCloseDisplay(d);
    return places;
}

class InXvfb : public ::testing::Test {
protected:
    void TearDown() override {
        Stop(host_);
        Stop(wm_);
        Stop(xvfb_);
    }

    // Starts Xvfb; the "env ..." prefix of commands meant for its display
    // (empty when it gives none).
    std::string StartXvfb(const std::string &dir) {
        const std::string displayFile = dir + "/display.txt";
        xvfb_ = Spawn("Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >" + Quote(displayFile) + " 2>/dev/null");
        std::string text;
        auto d = WaitFor(displayFile, R"((\d+)\s)", 20, text);
        if (d.empty()) return "";
        return "env DISPLAY=:" + d[1] + " QT_QPA_PLATFORM=xcb LSAN_OPTIONS=suppressions=" + Quote(KANTELOR_LSAN_SUPP) +
               " ";
    }

    // Starts the host on netlist in dir, where its file dialogs suggest
    // their files and its pictures go; its output in out_ and err_.
    void StartHost(const std::string &dir, const std::string &env, const std::string &netlist) {
        out_ = dir + "/host.out";
        err_ = dir + "/host.err";
        host_ = Spawn("env -C " + Quote(dir) + " XDG_CONFIG_HOME=" + Quote(dir) + " " + env.substr(4) +
                      Quote(KANTELOR_HOST_BIN) + " " + Quote(netlist) + " --module-dir " + Quote(KANTELOR_MODULE_DIR) +
                      " --grab-dir " + Quote(dir) + " >" + Quote(out_) + " 2>" + Quote(err_));
    }

    // Starts openbox on the display; false when it did not take the screen within 20 s.
    bool StartWindowManager(const std::string &env, const std::string &display) {
        wm_ = Spawn(env + "openbox --sm-disable >/dev/null 2>&1");
        for (int i = 0; i < 200; ++i) {
            if (Display *d = XOpenDisplay(display.c_str())) {
                const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, left = 0;
                unsigned char *data = nullptr;
                const bool has = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type,
                                                    &format, &items, &left, &data) == Success &&
                                 items > 0;
                if (data != nullptr) XFree(data);
                XCloseDisplay(d);
                if (has) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    pid_t xvfb_ = -1, host_ = -1, wm_ = -1;
    std::string out_, err_;
};

TEST_F(InXvfb, DoubleClickOpensAScopeAndPowerDrawsTheTrace) {
    REQUIRE_PROGRAMS("Xvfb", "xdotool");
    const std::string dir = ScratchDir("xvfb");
    const std::string env = StartXvfb(dir);
    ASSERT_FALSE(env.empty()) << "Xvfb gave no display";
    std::string text;

    // The host works on a copy of the example that the test may change.
    const std::string netlist = dir + "/rc-lowpass.cir";
    const std::string example = ReadFile(std::string(KANTELOR_EXAMPLES_DIR) + "/rc-lowpass.cir");
    WriteFile(netlist, example);
    StartHost(dir, env, netlist);
    const std::string out = out_, err = err_;
    auto ready = WaitFor(err, R"(ready, first instrument at (\d+),(\d+))", 60, text);
    ASSERT_FALSE(ready.empty()) << text;

    // Double-click the instrument in the host's list (again, should a busy
    // machine have lost the first one).
    std::vector<std::string> opened;
    const std::string openedPattern =
        R"(opened '([^']*)' AM=(\d+),(\d+),(\d+),(\d+) Image1=(\d+),(\d+),(\d+),(\d+) CurRotaV1=(\d+),(\d+),(\d+),(\d+))";
    for (int attempt = 0; attempt < 3 && opened.empty(); ++attempt) {
        auto r = RunCommand(env + "xdotool mousemove --sync " + ready[1] + " " + ready[2] +
                                " click --repeat 2 --delay 100 1",
                            dir);
        ASSERT_EQ(r.status, 0) << r.err;
        opened = WaitFor(err, openedPattern, 15, text);
    }
    ASSERT_FALSE(opened.empty()) << text;
    EXPECT_EQ(opened[1], "Scope1 v(out) - Measure layout  Ins1");
    const int amX = std::stoi(opened[2]) + std::stoi(opened[4]) / 2, amY = std::stoi(opened[3]) + std::stoi(opened[5]) / 2;
    const int sx = std::stoi(opened[6]), sy = std::stoi(opened[7]), sw = std::stoi(opened[8]), sh = std::stoi(opened[9]);
    ASSERT_EQ(sw, 160);
    ASSERT_EQ(sh, 160);

    // Power on (again only when no run has started); the example's end time
    // ends the run by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> started;
    for (int attempt = 0; attempt < 3 && started.empty(); ++attempt) {
        auto r = RunCommand(env + "xdotool mousemove --sync " + std::to_string(amX) + " " + std::to_string(amY) +
                                " click 1",
                            dir);
        ASSERT_EQ(r.status, 0) << r.err;
        started = WaitFor(out, R"(0101;Kantelor\.dll;Start )", 10, text);
    }
    ASSERT_FALSE(started.empty()) << ReadFile(err);
    auto ended = WaitFor(out, R"(0132;Kantelor\.dll;[^\n]*Time reached)", 60, text);
    ASSERT_FALSE(ended.empty()) << text << ReadFile(err);
    // The host's status bar tells the end (the instrument's time-base lamp stays lit).
    EXPECT_FALSE(WaitFor(err, R"(status: Scope1 v\(out\) - Measure layout  Ins1: the run ended at 00:00:00:0\d{5}: Time reached)",
                         10, text)
                     .empty())
        << text;
    WaitFor(out, R"(0101;Kantelor\.dll;End )", 10, text);

    // A picture of the X screen, taken by the host on SIGUSR1.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(host_, SIGUSR1);
    auto grabbed = WaitFor(err, R"(grabbed the screen and 2 windows)", 20, text);
    ASSERT_FALSE(grabbed.empty()) << text;
    QImage screen(QString::fromStdString(dir + "/screen.png"));
    ASSERT_FALSE(screen.isNull());
    ASSERT_GE(screen.width(), sx + sw);
    ASSERT_GE(screen.height(), sy + sh);
    int white = 0, columns = 0;
    for (int x = 0; x < sw; ++x) {
        bool any = false;
        for (int y = 0; y < sh; ++y)
            if ((screen.pixel(sx + x, sy + y) & 0xFFFFFFu) == 0xFFFFFFu) {
                ++white;
                any = true;
            }
        if (any) ++columns;
    }
    // The RC example runs 159 points: a trace across nearly every column.
    EXPECT_GE(columns, 150) << "white pixels " << white;
    EXPECT_GT(white, 150);
    std::printf("trace on the X screen: %d white pixels in %d columns (%s)\n", white, columns, (dir + "/screen.png").c_str());

    // Cursors: a click, then a shift-click, on the screen.
    auto xdo = [&](const std::string &args) {
        const auto r = RunCommand(env + "timeout 30 xdotool " + args, dir);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    };
    auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    const int ax = 40, ay = 30, bx = 120, by = 110;
    xdo("mousemove --sync " + at(sx + ax, sy + ay) + " click 1");
    xdo("mousemove --sync " + at(sx + bx, sy + by) + " keydown shift click 1 keyup shift");
    // A file from the screen's context menu: the entry by its key, then the
    // file dialog accepted with the name it suggests. Each right-click is
    // somewhere new: a move to where the pointer already is never syncs.
    int menuAt = 50;
    auto saveFromMenu = [&](const char *key, const std::string &title, const std::string &file) {
        for (int attempt = 0; attempt < 3 && !std::filesystem::exists(file); ++attempt) {
            menuAt += 10;
            xdo("mousemove --sync " + at(sx + menuAt, sy + menuAt) + " click 3");
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            xdo(std::string("key ") + key);
            xdo("search --sync --onlyvisible --name " + Quote(title) + " windowfocus --sync");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xdo("key Return");
            for (int i = 0; i < 50 && !std::filesystem::exists(file); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(std::filesystem::exists(file)) << ReadFile(err);
    };
    const std::string savedScreen = dir + "/Ins1-screen.png", savedPoints = dir + "/Ins1.csv";
    saveFromMenu("s", "Save the screen as PNG", savedScreen);
    QImage saved(QString::fromStdString(savedScreen));
    ASSERT_EQ(saved.size(), QSize(160, 160));
    EXPECT_EQ(saved.text("Title").toStdString(), "Scope1 v(out) - Measure layout  Ins1");
    int yellow = 0, aqua = 0, trace = 0;
    for (int k = 0; k < 160; ++k) {
        yellow += (saved.pixel(ax, k) & 0xFFFFFFu) == 0xFFFF00u;
        aqua += (saved.pixel(bx, k) & 0xFFFFFFu) == 0x00FFFFu;
        for (int y = 0; y < 160; ++y) trace += (saved.pixel(k, y) & 0xFFFFFFu) == 0xFFFFFFu;
    }
    EXPECT_GT(yellow, 40) << "the first cursor's line in column " << ax;
    EXPECT_GT(aqua, 40) << "the second cursor's line in column " << bx;
    EXPECT_GT(trace, 150);
    saveFromMenu("p", "Save the run's points as CSV", savedPoints);
    const std::string csv = ReadFile(savedPoints);
    EXPECT_EQ(csv.rfind("# Scope1 v(out) - Measure layout  Ins1, probe Ins1: pin 0 on R1 pin 1, pin 1 on Gnd1 pin 0, "
                        "159 points\n"
                        "time (s),value (V)\n",
                        0),
              0u)
        << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 161);

    // Another double-click opens a second window, down the cascade from the first.
    auto r = RunCommand(env + "xdotool mousemove --sync " + ready[1] + " " + ready[2] +
                            " click --repeat 2 --delay 100 1",
                        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto twice = WaitFor(err, openedPattern + R"([\s\S]*)" + openedPattern, 20, text);
    EXPECT_FALSE(twice.empty()) << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(host_, SIGUSR1);
    EXPECT_FALSE(WaitFor(err, R"(grabbed the screen and 3 windows)", 20, text).empty()) << text;

    // A turn of the sensitivity dial of the window on top (the second), then
    // the netlist changed on disk: both windows open again on the new
    // circuit, in the order they were opened, with their dials as they were
    // and the first run's picture.
    ASSERT_GE(twice.size(), 27u);
    EXPECT_NE(twice[23] + "," + twice[24], opened[10] + "," + opened[11]) << "the second window over the first";
    const int dialX = std::stoi(twice[23]) + std::stoi(twice[25]) / 2, dialY = std::stoi(twice[24]) + std::stoi(twice[26]) / 2;
    xdo("mousemove --sync " + at(dialX, dialY) + " click 4");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string changed = example;
    changed.replace(changed.find("R1 in out 1k"), 12, "R1 in out 2k");
    WriteFile(netlist, changed);
    const std::string reopened =
        R"(reopened 'Scope1 v\(out\) - Measure layout  Ins1' timebase=(\d+) sensitivity=(\d+) div=0 position=5 log=0 )"
        R"(end=00:00:00:009938 with its picture)";
    auto both = WaitFor(err, reopened + R"([\s\S]*)" + reopened + R"([\s\S]*reloaded )", 20, text);
    ASSERT_FALSE(both.empty()) << text;
    EXPECT_EQ(both[1], "12");
    EXPECT_EQ(both[2], "5");
    EXPECT_EQ(both[3], "12");
    EXPECT_NE(both[4], "5") << "the turned dial";

    // SIGTERM closes the host as its Quit does: scopes off and closed, a
    // normal exit with nothing left behind.
    kill(host_, SIGTERM);
    int status = -1;
    for (int i = 0; i < 200 && waitpid(host_, &status, WNOHANG) != host_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(err);
    text = ReadFile(err);
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

// The watched netlist replaced by what the reader refuses or what takes it
// long: a link to a device that never ends, a pipe with no writer, a sparse
// file of 1.5 GiB, a netlist whose functions call each other without end. The host says why in its log,
// keeps answering meanwhile, and takes the next good netlist.
TEST_F(InXvfb, HostileReloadsLeaveTheHostAnswering) {
    REQUIRE_PROGRAMS("Xvfb");
    const std::string dir = ScratchDir("xvfb-hostile");
    const std::string env = StartXvfb(dir);
    ASSERT_FALSE(env.empty()) << "Xvfb gave no display";
    const std::string netlist = dir + "/rc-lowpass.cir";
    const std::string example = ReadFile(std::string(KANTELOR_EXAMPLES_DIR) + "/rc-lowpass.cir");
    WriteFile(netlist, example);
    StartHost(dir, env, netlist);
    std::string text;
    ASSERT_FALSE(WaitFor(err_, "ready", 60, text).empty()) << text;

    // How often pattern stands in the host's log so far.
    auto count = [&](const std::string &pattern) {
        const std::string log = ReadFile(err_);
        const std::regex re(pattern);
        return std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator());
    };
    // The host answers a picture request within a few seconds.
    auto answers = [&] {
        const auto before = count("grabbed the screen");
        kill(host_, SIGUSR1);
        for (int i = 0; i < 100 && count("grabbed the screen") == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return count("grabbed the screen") > before;
    };
    // The netlist replaced at once, as an editor saves it.
    auto replace = [&](const std::function<void(const std::string &)> &make) {
        const std::string next = dir + "/next";
        std::filesystem::remove(next);
        make(next);
        std::filesystem::rename(next, netlist);
    };
    const std::string refused = "cannot load " + netlist + ": " + netlist + ":1: not a regular file";

    replace([](const std::string &p) { std::filesystem::create_symlink("/dev/zero", p); });
    EXPECT_FALSE(WaitFor(err_, refused, 20, text).empty()) << text;
    EXPECT_TRUE(answers()) << ReadFile(err_);

    replace([](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); });
    for (int i = 0; i < 200 && count(refused) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count(refused), 2) << ReadFile(err_);
    EXPECT_TRUE(answers()) << ReadFile(err_);

    // Refused by its size, unread: a sparse file costs no disk.
    replace([](const std::string &p) {
        WriteFile(p, "");
        std::filesystem::resize_file(p, 3ull << 29);
    });
    EXPECT_FALSE(WaitFor(err_, "cannot load " + netlist + ": " + netlist + ":1: larger than 64 MiB", 20, text).empty())
        << text;
    EXPECT_TRUE(answers()) << ReadFile(err_);

    // 2^40 calls: the read runs, or ends with a refusal, off the window's thread.
    std::string fanOut = "fan-out\n.func f0(x) {x+1}\n";
    for (int k = 1; k <= 40; ++k)
        fanOut += ".func f" + std::to_string(k) + "(x) {f" + std::to_string(k - 1) + "(x)+f" + std::to_string(k - 1) +
                  "(x)}\n";
    fanOut += "R1 in 0 {f40(1)}\nV1 in 0 1\n*@scope S1 in 0\n.end\n";
    replace([&](const std::string &p) { WriteFile(p, fanOut); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(answers()) << ReadFile(err_);

    // A good netlist again wins over whatever is still being read.
    std::string changed = example;
    changed.replace(changed.find("R1 in out 1k"), 12, "R1 in out 2k");
    replace([&](const std::string &p) { WriteFile(p, changed); });
    EXPECT_FALSE(WaitFor(err_, "reloaded " + netlist + " as it changed on disk", 30, text).empty()) << text;
    EXPECT_TRUE(answers()) << ReadFile(err_);

    kill(host_, SIGTERM);
    int status = -1;
    for (int i = 0; i < 200 && waitpid(host_, &status, WNOHANG) != host_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(err_);
    text = ReadFile(err_);
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}


// The dials a user turned stay with the component: a window closed and opened
// again shows them, as does a reload that leaves the scope's *@scope line as
// it was, window open or not; a changed line sets them afresh, and another
// netlist opened with File > Open, though its scope has the same name, opens
// with its own line's settings.
TEST_F(InXvfb, DialsStayWithTheComponentUntilItsLineChangesOrAnotherNetlistOpens) {
    REQUIRE_PROGRAMS("Xvfb", "xdotool");
    const std::string dir = ScratchDir("xvfb-dials");
    const std::string env = StartXvfb(dir);
    ASSERT_FALSE(env.empty()) << "Xvfb gave no display";
    const size_t from = env.find("DISPLAY=") + 8;
    const std::string display = env.substr(from, env.find(' ', from) - from);
    std::string text;

    const std::string netlist = dir + "/rc-lowpass.cir", other = dir + "/other.cir";
    const std::string example = ReadFile(std::string(KANTELOR_EXAMPLES_DIR) + "/rc-lowpass.cir");
    const std::string line = "*@scope Scope1 out 0 timebase=12 sensitivity=5 end=00:00:00:009938";
    ASSERT_NE(example.find(line), std::string::npos);
    auto with = [&](const std::string &from, const std::string &by) {
        std::string t = example;
        t.replace(t.find(from), from.size(), by);
        return t;
    };
    WriteFile(netlist, example);
    WriteFile(other, with(line, "*@scope Scope1 out 0 timebase=10 sensitivity=8 end=00:00:00:009938"));
    StartHost(dir, env, netlist);
    auto ready = WaitFor(err_, R"(ready, first instrument at (\d+),(\d+))", 60, text);
    ASSERT_FALSE(ready.empty()) << text;

    auto xdo = [&](const std::string &args) {
        const auto r = RunCommand(env + "timeout 30 xdotool " + args, dir);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    };
    const std::string openedPattern =
        R"(\nkantelor-host: opened '[^']*' AM=\S+ Image1=\S+ CurRotaV1=(\d+),(\d+),(\d+),(\d+) timebase=(\d+) sensitivity=(\d+))";
    long opens = 0;
    // A double-click on the instrument (again, should a busy machine lose
    // one): its window's place of the sensitivity dial and its dials.
    auto open = [&] {
        std::vector<std::string> opened;
        for (int attempt = 0; attempt < 3 && opened.empty(); ++attempt) {
            xdo("mousemove " + ready[1] + " " + ready[2] + " sleep 0.3 click --repeat 2 --delay 100 1");
            opened = WaitForNth(err_, openedPattern, opens + 1, 15, text);
        }
        if (!opened.empty()) ++opens;
        return opened;
    };
    // A turn of the sensitivity dial, one step.
    auto turn = [&](const std::vector<std::string> &opened) {
        const int x = std::stoi(opened[1]) + std::stoi(opened[3]) / 2;
        const int y = std::stoi(opened[2]) + std::stoi(opened[4]) / 2;
        xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.3 click 4");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    auto close = [&] {
        EXPECT_EQ(CloseWindowsNamed(display, "Scope1 v(out) - Measure layout  Ins1"), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };

    auto first = open();
    ASSERT_FALSE(first.empty()) << text;
    EXPECT_EQ(first[5], "12");
    EXPECT_EQ(first[6], "5");
    turn(first);
    close();
    auto again = open();
    ASSERT_FALSE(again.empty()) << text;
    const std::string turned = again[6];
    EXPECT_EQ(again[5], "12");
    EXPECT_NE(turned, "5") << "the turned dial, after the window was closed and opened again";

    // A change on disk beside the scope's line, its window closed.
    close();
    WriteFile(netlist, with("R1 in out 1k", "R1 in out 2k"));
    ASSERT_FALSE(WaitFor(err_, "reloaded " + netlist, 20, text).empty()) << text;
    auto reloaded = open();
    ASSERT_FALSE(reloaded.empty()) << text;
    EXPECT_EQ(reloaded[5], "12");
    EXPECT_EQ(reloaded[6], turned) << "after a reload with the same *@scope line";

    // The line changed, its window open: it opens again set by the new line.
    std::string changed = with("R1 in out 1k", "R1 in out 2k");
    changed.replace(changed.find(line), line.size(),
                    "*@scope Scope1 out 0 timebase=13 sensitivity=5 end=00:00:00:009938");
    WriteFile(netlist, changed);
    auto set = WaitFor(err_, R"(reopened 'Scope1 v\(out\) - Measure layout  Ins1' timebase=(\d+) sensitivity=(\d+) )", 20, text);
    ASSERT_FALSE(set.empty()) << text;
    EXPECT_EQ(set[1], "13");
    EXPECT_EQ(set[2], "5") << "the new line's sensitivity";
    ASSERT_FALSE(WaitForNth(err_, openedPattern, ++opens, 10, text).empty()) << "the window opened again" << text;

    // File > Open of another netlist whose scope is named alike.
    xdo("search --sync --onlyvisible --name " + Quote("^Kantelor host") + " windowfocus --sync");
    xdo("key ctrl+o");
    xdo("search --sync --onlyvisible --name " + Quote("Open a netlist") + " windowfocus --sync");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xdo("type --delay 20 " + Quote(other));
    xdo("key Return");
    // No window of the first file opens again; the list shows the other's
    // scope once its read is done (a window opened before that is the first
    // file's, and is told apart by its time base).
    EXPECT_TRUE(WaitFor(err_, "reopened[^\\n]*timebase=13[\\s\\S]*reopened", 3, text).empty()) << text;
    std::vector<std::string> fresh;
    for (int attempt = 0; attempt < 5 && (fresh.empty() || fresh[5] == "13"); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fresh = open();
    }
    ASSERT_FALSE(fresh.empty()) << text;
    EXPECT_EQ(fresh[5], "10");
    EXPECT_EQ(fresh[6], "8") << "the other netlist's own settings";

    kill(host_, SIGTERM);
    int status = -1;
    for (int i = 0; i < 200 && waitpid(host_, &status, WNOHANG) != host_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(err_);
    text = ReadFile(err_);
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

// Where the window named title settles: its client area's place once two
// looks 300 ms apart agree (empty when it never showed within 15 s).
std::vector<std::array<int, 4>> Settled(const std::string &display, const std::string &title) {
    std::vector<std::array<int, 4>> last;
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto now = PlacesOf(display, title);
        if (!now.empty() && now == last) return now;
        last = std::move(now);
    }
    return {};
}

// Under a window manager: instrument windows open beside the host, one down
// the cascade from the other, whole on the screen; reloaded and closed and
// opened again, ten times over, each stays where it was, to the pixel; a
// reload after a run keeps its picture; a netlist refused says its first
// error in the host's status bar.
TEST_F(InXvfb, WindowsStayWhereTheyWereUnderAWindowManager) {
    REQUIRE_PROGRAMS("Xvfb", "xdotool", "openbox");
    const std::string dir = ScratchDir("xvfb-wm");
    const std::string env = StartXvfb(dir);
    ASSERT_FALSE(env.empty()) << "Xvfb gave no display";
    const size_t from = env.find("DISPLAY=") + 8;
    const std::string display = env.substr(from, env.find(' ', from) - from);
    ASSERT_TRUE(StartWindowManager(env, display)) << "openbox did not start";
    std::string text;

    const std::string netlist = dir + "/rc-lowpass.cir";
    std::string example = ReadFile(std::string(KANTELOR_EXAMPLES_DIR) + "/rc-lowpass.cir");
    // Scope2 has no end time: it runs until it is switched off.
    example.replace(example.find(".end"), 4, "*@scope Scope2 in 0 timebase=12 sensitivity=4\n.end");
    WriteFile(netlist, example);
    StartHost(dir, env, netlist);
    auto ready = WaitFor(err_, R"(instruments at (\d+),(\d+) (\d+),(\d+))", 60, text);
    ASSERT_FALSE(ready.empty()) << text;

    auto xdo = [&](const std::string &args) {
        const auto r = RunCommand(env + "timeout 30 xdotool " + args, dir);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    };
    const std::string first = "Scope1 v(out) - Measure layout  Ins1", second = "Scope2 v(in) - Measure layout  Ins2";
    const std::string openedPattern = R"(opened '([^']*)' AM=(\d+),(\d+),(\d+),(\d+) Image1=(\d+),(\d+),(\d+),(\d+) )"
                                      R"([^\n]* at (-?\d+),(-?\d+)\n)";
    long opens = 0;
    // A double-click on instrument k (1 or 2) of the list, again should a busy machine lose one.
    auto open = [&](int k) {
        std::vector<std::string> opened;
        for (int attempt = 0; attempt < 3 && opened.empty(); ++attempt) {
            xdo("mousemove " + ready[2 * k - 1] + " " + ready[2 * k] + " sleep 0.3 click --repeat 2 --delay 100 1");
            opened = WaitForNth(err_, openedPattern, opens + 1, 15, text);
        }
        if (!opened.empty()) ++opens;
        return opened;
    };

    auto one = open(1);
    ASSERT_FALSE(one.empty()) << text;
    EXPECT_EQ(one[1], first);
    const auto place1 = Settled(display, first);
    ASSERT_EQ(place1.size(), 1u) << ReadFile(err_);
    // A run of Scope1 to its end time: the power button where the X server shows the window.
    const int x1 = place1[0][0], y1 = place1[0][1];
    const int amX = x1 + std::stoi(one[2]) - std::stoi(one[10]) + std::stoi(one[4]) / 2;
    const int amY = y1 + std::stoi(one[3]) - std::stoi(one[11]) + std::stoi(one[5]) / 2;
    const int imageX = std::stoi(one[6]) - std::stoi(one[10]), imageY = std::stoi(one[7]) - std::stoi(one[11]);
    xdo("mousemove --sync " + std::to_string(amX) + " " + std::to_string(amY) + " click 1");
    ASSERT_FALSE(WaitFor(out_, R"(0132;Kantelor\.dll;[^\n]*Time reached)", 60, text).empty()) << text << ReadFile(err_);

    auto two = open(2);
    ASSERT_FALSE(two.empty()) << text;
    EXPECT_EQ(two[1], second);
    const auto place2 = Settled(display, second);
    ASSERT_EQ(place2.size(), 1u) << ReadFile(err_);
    const auto host = PlacesOf(display, "Kantelor host - RC low-pass filter driven by a 200 Hz sine");
    ASSERT_EQ(host.size(), 1u);
    const int x2 = place2[0][0], y2 = place2[0][1];
    // Beside the host, the second one down the cascade, both on the screen.
    EXPECT_GE(x1, host[0][0] + host[0][2]) << "right of the host's client area";
    EXPECT_EQ(y2 - y1, 28);
    EXPECT_GT(x2, x1);
    for (const auto &p : {place1[0], place2[0]}) {
        EXPECT_GE(p[0], 0);
        EXPECT_GE(p[1], 0);
        EXPECT_LE(p[0] + p[2], 1024);
        EXPECT_LE(p[1] + p[3], 768);
    }
    std::printf("host at %d,%d %dx%d; Scope1 at %d,%d; Scope2 at %d,%d\n", host[0][0], host[0][1], host[0][2],
                host[0][3], x1, y1, x2, y2);

    long reloads = 0;
    auto within1 = [](const std::vector<std::array<int, 4>> &now, int x, int y) {
        return now.size() == 1 && std::abs(now[0][0] - x) <= 1 && std::abs(now[0][1] - y) <= 1;
    };
    // Scope2 switched on, to be reloaded during its run.
    const int am2X = x2 + std::stoi(two[2]) - std::stoi(two[10]) + std::stoi(two[4]) / 2;
    const int am2Y = y2 + std::stoi(two[3]) - std::stoi(two[11]) + std::stoi(two[5]) / 2;
    xdo("mousemove --sync " + std::to_string(am2X) + " " + std::to_string(am2Y) + " click 1");
    ASSERT_FALSE(WaitForNth(out_, R"(0101;Kantelor\.dll;Start )", 2, 10, text).empty()) << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int round = 0; round < 10; ++round) {
        // Reloaded as the file changes on disk: both windows open again where they were.
        std::string changed = example;
        changed.replace(changed.find("R1 in out 1k"), 12, round % 2 == 0 ? "R1 in out 2k" : "R1 in out 1k");
        WriteFile(netlist, changed);
        ASSERT_FALSE(WaitForNth(err_, "reloaded " + netlist, ++reloads, 20, text).empty()) << text;
        opens += 2;
        const auto a = Settled(display, first), b = Settled(display, second);
        EXPECT_TRUE(within1(a, x1, y1)) << "round " << round << ": Scope1 at " << (a.empty() ? -1 : a[0][0]) << ","
                                        << (a.empty() ? -1 : a[0][1]) << " after a reload";
        EXPECT_TRUE(within1(b, x2, y2)) << "round " << round << ": Scope2 after a reload";
        if (round == 0) {
            // The pictures stayed through the reload: of the run that ended,
            // and of the one the reload switched off.
            EXPECT_FALSE(WaitFor(err_, R"(reopened 'Scope1 v\(out\) - Measure layout  Ins1' [^\n]* with its picture)", 5, text)
                             .empty())
                << text;
            EXPECT_FALSE(WaitFor(err_, R"(reopened 'Scope2 v\(in\) - Measure layout  Ins2' [^\n]* with its picture)", 5, text)
                             .empty())
                << text;
            // The windows overlap on the screen: their own pictures tell.
            kill(host_, SIGUSR1);
            ASSERT_FALSE(WaitFor(err_, "grabbed the screen and 3 windows", 20, text).empty()) << text;
            int traces = 0;
            for (const auto &f : std::filesystem::directory_iterator(dir)) {
                if (f.path().filename().string().rfind("TMesure-", 0) != 0) continue;
                QImage shot(QString::fromStdString(f.path().string()));
                int here = 0;
                for (int x = 0; x < 160; ++x) {
                    bool any = false;
                    for (int y = 0; y < 160; ++y)
                        any = any || (shot.pixel(imageX + x, imageY + y) & 0xFFFFFFu) == 0xFFFFFFu;
                    here += any;
                }
                traces += here >= 150;
            }
            EXPECT_EQ(traces, 2) << "windows that show a trace after the reload";
        }
        // Closed and opened again: where it was.
        ASSERT_EQ(CloseWindowsNamed(display, first), 1);
        for (int i = 0; i < 50 && !PlacesOf(display, first).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_FALSE(open(1).empty()) << text;
        const auto c = Settled(display, first);
        EXPECT_TRUE(within1(c, x1, y1)) << "round " << round << ": Scope1 at " << (c.empty() ? -1 : c[0][0]) << ","
                                        << (c.empty() ? -1 : c[0][1]) << " after it was opened again";
    }

    // A netlist that does not read: its first error in the status bar.
    std::string broken = example;
    broken.replace(broken.find(".end"), 4, "R9 out\n.end");
    WriteFile(netlist, broken);
    auto refused = WaitFor(err_, R"(status: Not loaded: ([^\n]*))", 20, text);
    ASSERT_FALSE(refused.empty()) << text;
    EXPECT_NE(refused[1].find("R9"), std::string::npos) << refused[1];

    kill(host_, SIGTERM);
    int status = -1;
    for (int i = 0; i < 200 && waitpid(host_, &status, WNOHANG) != host_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(err_);
    text = ReadFile(err_);
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

}  // namespace
}  // namespace host
