// SPDX-License-Identifier: GPL-3.0-or-later
// The plot of the run in the interactive host on a real X server, worked
// with xdotool as a user works it: opened from the screen's context menu, a
// box zoom, Fit, both cursors, a reference kept, the netlist edited and
// reloaded (the plot opens again with the run before as a reference), and
// PNG, SVG and CSV exports read back.
#include "process.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace host {
namespace {

using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Runs the host as a child process on a private Xvfb display and steers it with xdotool. The
// host's output goes to files, which are polled with regular expressions for window positions and
// for the end of a run; those positions tell where to click next. Exported files are then counted
// or searched for the expected content. The order matters: a run must have ended before its plot
// is opened or exported, and the reload builds on the reference kept before it. The fixture stops
// both processes, also when an assertion ends the test early.
bool Have(const char *program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The exec makes the command replace the shell, so the returned pid is the program's own: signals
// reach it and waitpid yields its exit status. It gets its own process group, apart from the
// test's. A failed fork returns -1, which Stop ignores.
pid_t Spawn(const std::string &command) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char *>(nullptr));
        // Reached only if execl fails; _exit leaves without running the exit handlers or flushing
        // the stdio buffers copied from the test process.
        _exit(127);
    }
    return pid;
}

// Asks with SIGTERM, polls for about 5 seconds (50 times 100 ms), then kills and reaps. The pid is
// set to -1 through the reference, so a second call does nothing. The guard matters because kill
// with 0 or -1 addresses a whole group of processes.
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

// The nth match (from 1) of pattern in file within seconds; its groups, empty when it never came.
std::vector<std::string> WaitFor(const std::string &file, const std::string &pattern, double seconds,
                                 std::string &text, long n = 1) {
    const std::regex re(pattern);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // The file is read whole and counted from its start each round, so an earlier match still
        // counts and a caller waiting for a repeat must pass a higher n. The last content stays in
        // text for failure messages.
        text = ReadFile(file);
        long k = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
            if (++k == n) {
                std::vector<std::string> groups;
                // Group 0 is the entire match, so the captured values start at index 1.
                for (const auto &g : *it) groups.push_back(g.str());
                return groups;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

bool WaitForFile(const std::string &file, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(file)) {
            // The file exists before its writer is done with it; the pause gives it time to
            // finish.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Data lines of each section of a plot's CSV, by the section's headline.
std::vector<std::pair<std::string, int>> Sections(const std::string &csv) {
    std::vector<std::pair<std::string, int>> out;
    size_t at = 0;
    while (at < csv.size()) {
        const size_t end = csv.find('\n', at);
        const std::string line = csv.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? csv.size() : end + 1;
        // A headline opens a section with count 0, and later lines add to the last one. Blank
        // lines, the column header and anything before the first headline are not counted: a
        // headline, the header and three rows give 3.
        if (line.rfind("# ", 0) == 0) {
            out.emplace_back(line, 0);
        } else if (!line.empty() && line != "time (s),value (V)" && !out.empty()) {
            ++out.back().second;
        }
    }
    return out;
}

class PlotInXvfb : public ::testing::Test {
protected:
    void TearDown() override {
        // The host goes first, so that it still has its display while it shuts down.
        Stop(host_);
        Stop(xvfb_);
    }
    pid_t xvfb_ = -1, host_ = -1;
};

TEST_F(PlotInXvfb, ZoomFitCursorsAReferenceAReloadAndTheExports) {
    for (const char *p : {"Xvfb", "xdotool"}) {
        if (!Have(p)) {
            // Where CI is "true" a missing tool fails the test, since a skip there would go
            // unnoticed.
            const char *ci = std::getenv("CI");
            if (ci != nullptr && std::string_view(ci) == "true") FAIL() << p << " not installed under CI=true";
            GTEST_SKIP() << "not installed: " << p;
        }
    }
    const std::string dir = ScratchDir("xvfb-plot");
    std::string text;
    const std::string displayFile = dir + "/display.txt";
    // With -displayfd the server picks a free display number itself and writes it to descriptor 1,
    // here the file, so parallel servers do not collide.
    xvfb_ = Spawn("Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >" + Quote(displayFile) + " 2>/dev/null");
    // The whitespace after the digits makes sure the number was written completely.
    const auto display = WaitFor(displayFile, R"((\d+)\s)", 20, text);
    ASSERT_FALSE(display.empty()) << "Xvfb gave no display";
    const std::string env = "env DISPLAY=:" + display[1] + " QT_QPA_PLATFORM=xcb LSAN_OPTIONS=suppressions=" +
                            Quote(KANTELOR_LSAN_SUPP) + " ";
    const std::string netlist = dir + "/rc-lowpass.cir";
    const std::string example = ReadFile(std::string(KANTELOR_EXAMPLES_DIR) + "/rc-lowpass.cir");
    // The host gets a copy, because the netlist is edited further down.
    WriteFile(netlist, example);
    const std::string out = dir + "/host.out", err = dir + "/host.err";
    // substr(4) drops the leading "env " so that the assignments join this env call. The
    // configuration directory is the scratch one, which keeps the user's own settings out.
    host_ = Spawn("env -C " + Quote(dir) + " XDG_CONFIG_HOME=" + Quote(dir) + " " + env.substr(4) +
                  Quote(KANTELOR_HOST_BIN) + " " + Quote(netlist) + " --module-dir " + Quote(KANTELOR_MODULE_DIR) +
                  " >" + Quote(out) + " 2>" + Quote(err));
    auto ready = WaitFor(err, R"(ready, first instrument at (\d+),(\d+))", 60, text);
    ASSERT_FALSE(ready.empty()) << text;

    auto xdo = [&](const std::string &args) {
        // The timeout ends a --sync that would otherwise wait forever, and the nonzero status then
        // shows up as a failure.
        const auto r = RunCommand(env + "timeout 30 xdotool " + args, dir);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        return r.out;
    };
    auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    const std::string openedPattern = R"(opened '[^']*' AM=(\d+),(\d+),(\d+),(\d+) Image1=(\d+),(\d+),(\d+),(\d+))";
    std::vector<std::string> opened;
    for (int attempt = 0; attempt < 3 && opened.empty(); ++attempt) {
        xdo("mousemove --sync " + ready[1] + " " + ready[2] + " click --repeat 2 --delay 100 1");
        opened = WaitFor(err, openedPattern, 15, text);
    }
    ASSERT_FALSE(opened.empty()) << text;
    // Power, once per run: the example's end time ends it.
    auto power = [&](const std::vector<std::string> &o, long run) {
        // The groups are x, y, width and height, so this is the centre of AM: x 20 with width 40
        // gives 40.
        const int x = std::stoi(o[1]) + std::stoi(o[3]) / 2, y = std::stoi(o[2]) + std::stoi(o[4]) / 2;
        std::vector<std::string> ended;
        for (int attempt = 0; attempt < 3 && ended.empty(); ++attempt) {
            xdo("search --sync --onlyvisible --name " + Quote("Measure layout  Ins1") + " windowraise");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xdo("mousemove --sync " + at(x, y) + " click 1");
            // The output file keeps the lines of earlier runs, so run 2 has to wait for the second
            // match; the first would satisfy it at once.
            ended = WaitFor(out, R"(0132;Kantelor\.dll;[^\n]*Time reached)", 30, text, run);
        }
        ASSERT_FALSE(ended.empty()) << text << ReadFile(err);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
    power(opened, 1);

    // The plot from the screen's context menu (its entry by its key).
    const int sx = std::stoi(opened[5]), sy = std::stoi(opened[6]);
    std::string plotId;
    for (int attempt = 0; attempt < 3 && plotId.empty(); ++attempt) {
        // Each attempt clicks 10 pixels further right, at offsets 60, 70 and 80.
        xdo("mousemove --sync " + at(sx + 60 + 10 * attempt, sy + 60) + " click 3");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        xdo("key t");
        // Called directly and not through xdo, which would record a failure for a search that
        // finds nothing although another attempt may follow.
        plotId = RunCommand(env + "timeout 10 xdotool search --sync --onlyvisible --name " + Quote("Plot - Ins1"), dir).out;
    }
    // xdotool prints one id per line; the first is used.
    plotId = plotId.substr(0, plotId.find('\n'));
    ASSERT_FALSE(plotId.empty()) << ReadFile(err);
    // The drag and the cursor clicks below use fixed screen coordinates, which hold only with the
    // window at the origin.
    xdo("windowmove --sync " + plotId + " 0 0");
    xdo("windowraise " + plotId);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto plotKey = [&](const std::string &keys) {
        // Keys go to the focused window, and a dialog may have had the focus before.
        xdo("windowfocus --sync " + plotId);
        xdo("key " + keys);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    // A file from the plot's menu by its shortcut, the dialog accepted as it suggests.
    auto save = [&](const std::string &keys, const std::string &title, const std::string &file) {
        // An older export under the same name would end the loop before anything was saved. The
        // path is only watched, never typed, so it must equal what the dialog suggests.
        std::filesystem::remove(file);
        for (int attempt = 0; attempt < 3 && !std::filesystem::exists(file); ++attempt) {
            plotKey(keys);
            xdo("search --sync --onlyvisible --name " + Quote(title) + " windowfocus --sync");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xdo("key Return");
            WaitForFile(file, 5);
        }
        EXPECT_TRUE(std::filesystem::exists(file)) << file << "\n" << ReadFile(err);
    };

    // A box dragged with Shift across the middle of the picture; the visible range then holds fewer points.
    const std::string visible = dir + "/Ins1-visible.csv";
    save("ctrl+e", "Export the visible range as CSV", visible);
    const auto whole = Sections(ReadFile(visible));
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].second, 159);
    xdo("mousemove --sync " + at(250, 150));
    xdo("keydown shift mousedown 1");
    // The pointer moves in two steps with the button down, and Shift is released only after the
    // button.
    xdo("mousemove --sync " + at(300, 200));
    xdo("mousemove --sync " + at(400, 350));
    xdo("mouseup 1 keyup shift");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    save("ctrl+e", "Export the visible range as CSV", visible);
    const auto zoomed = Sections(ReadFile(visible));
    ASSERT_EQ(zoomed.size(), 1u);
    // Loose bounds: clearly fewer than the 159 points of the whole run, yet not an empty range.
    EXPECT_GT(zoomed[0].second, 5);
    EXPECT_LT(zoomed[0].second, 100);
    // Fit the whole run again.
    plotKey("a");
    save("ctrl+e", "Export the visible range as CSV", visible);
    EXPECT_EQ(Sections(ReadFile(visible))[0].second, 159);

    // Both cursors, then a reference kept.
    xdo("mousemove --sync " + at(250, 250) + " click 1");
    xdo("mousemove --sync " + at(500, 250) + " click 3");
    // This reference is made before the reload and is looked up as "reference 1" in the later
    // export.
    plotKey("ctrl+k");
    const std::string png = dir + "/Ins1-plot.png";
    save("ctrl+s", "Export the plot as PNG", png);
    const QImage picture(QString::fromStdString(png));
    ASSERT_FALSE(picture.isNull());
    int magenta = 0, blue = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // The mask drops the alpha byte, so only red, green and blue are compared.
            const QRgb p = picture.pixel(x, y) & 0xFFFFFFu;
            // Adds 1 for an exact match only; pixels blended with the background do not count.
            magenta += p == 0xC800A0u;
            blue += p == 0x008CC8u;
        }
    }
    EXPECT_GT(magenta, 50) << "cursor A";
    EXPECT_GT(blue, 50) << "cursor B";

    // The netlist edited: the host reloads, the window opens again and so
    // does its plot, with the run before as a reference.
    std::string changed = example;
    // 12 is the length of "R1 in out 1k". The example must contain that text, or replace throws on
    // the position npos.
    changed.replace(changed.find("R1 in out 1k"), 12, "R1 in out 3k");
    WriteFile(netlist, changed);
    // The first "opened" line is still in the file, so the second is awaited; its coordinates
    // replace the old ones.
    auto again = WaitFor(err, openedPattern, 30, text, 2);
    ASSERT_FALSE(again.empty()) << text;
    power(again, 2);
    // No menu is used this time: the plot has to appear by itself, and its new window has a new
    // id.
    plotId = RunCommand(env + "timeout 10 xdotool search --sync --onlyvisible --name " + Quote("Plot - Ins1"), dir).out;
    plotId = plotId.substr(0, plotId.find('\n'));
    ASSERT_FALSE(plotId.empty()) << ReadFile(err);
    xdo("windowraise " + plotId);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::string run = dir + "/Ins1-run.csv", svg = dir + "/Ins1-plot.svg";
    save("ctrl+shift+e", "Export the whole run as CSV", run);
    const auto sections = Sections(ReadFile(run));
    // One section each for the current run, the reference kept by hand and the run before the
    // reload, in this order.
    ASSERT_EQ(sections.size(), 3u) << ReadFile(run);
    EXPECT_NE(sections[0].first.find("run, the whole run, 159 points"), std::string::npos) << sections[0].first;
    EXPECT_NE(sections[1].first.find("reference reference 1"), std::string::npos) << sections[1].first;
    EXPECT_NE(sections[2].first.find("reference previous run"), std::string::npos) << sections[2].first;
    for (const auto &s : sections) EXPECT_EQ(s.second, 159) << s.first;
    // The two runs differ: another resistor.
    const std::string all = ReadFile(run);
    // find reaches the first section, the run with 3k, and rfind the last, the run with 1k; 2000
    // characters of each are compared.
    EXPECT_NE(all.substr(all.find("time (s)"), 2000), all.substr(all.rfind("time (s)"), 2000));
    save("ctrl+shift+s", "Export the plot as SVG", svg);
    const std::string svgText = ReadFile(svg);
    EXPECT_NE(svgText.find("<svg"), std::string::npos);
    EXPECT_NE(svgText.find("previous run"), std::string::npos);
    EXPECT_NE(svgText.find("Ins1"), std::string::npos);

    // Stopped here and not left to the fixture, because the exit status is needed; the wait lasts
    // up to about 20 seconds.
    kill(host_, SIGTERM);
    int status = -1;
    for (int i = 0; i < 200 && waitpid(host_, &status, WNOHANG) != host_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Keeps TearDown from signalling a pid that was already reaped.
    host_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(err).find("Sanitizer"), std::string::npos) << ReadFile(err);
}

}  // namespace
}  // namespace host
