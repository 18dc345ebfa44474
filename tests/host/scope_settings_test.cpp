// SPDX-License-Identifier: GPL-3.0-or-later
// Which settings a scope's window opens with in the interactive host: the
// *@scope line's when the circuit is loaded afresh or the line changed, the
// component's saved dials once the scope was opened.
#include "controls.hpp"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

// Builds scope entries and screen rectangles by hand and compares what the host's helpers return
// with fixed expectations. One helper makes the base entry from the four values whose change drops
// the saved dials: time base, sensitivity, Div and end time. The rest is the same in each base
// entry, with the second node on ground, so a case differs only where it says so. The table cases
// pass their label to the expectation, and a failure names its case.
ScopeEntry Line(int timebase, int sensitivity, bool div = false, std::string end = "00:00:00:009938") {
    ScopeEntry e;
    e.name = "Scope1";
    e.key = "scope1";
    e.nodes[0] = "out";
    e.nodes[1].assign(1, '0');  // not = "0": GCC 12 at -O3 takes it for an overlap (-Wrestrict)
    e.timebase = timebase;
    e.sensitivity = sensitivity;
    e.position = 5;
    e.div = div;
    e.end = std::move(end);
    return e;
}

TEST(ScopeSettingsTest, SavedDialsAreKeptOnlyByAReloadOfAnUnchangedLine) {
    const ScopeEntry line = Line(12, 5);
    // A copy with another probe node and line number but the same settings; its case expects the
    // dials to be kept, so neither of the two counts as a changed line.
    ScopeEntry moved = line;
    moved.nodes[0] = "in";
    moved.line = 40;
    // Only the key differs here, so the case that uses it fails if entries are matched by settings
    // alone.
    ScopeEntry other = line;
    other.key = "scope2";
    struct Case {
        const char *what;
        bool sameFile;
        const ScopeEntry *before;
        bool openedBefore;
        // Held by value because several cases pass a temporary from Line(); the before pointers
        // refer to locals that outlive the table.
        const ScopeEntry now;
        bool keeps;
    } const cases[] = {
        {"reload, same line", true, &line, true, line, true},
        {"reload, probe and line number moved only", true, &line, true, moved, true},
        {"reload, never opened: nothing saved", true, &line, false, line, false},
        {"reload, time base changed", true, &line, true, Line(13, 5), false},
        {"reload, sensitivity changed", true, &line, true, Line(12, 6), false},
        {"reload, Div added", true, &line, true, Line(12, 5, true), false},
        {"reload, end time changed", true, &line, true, Line(12, 5, false, "00:00:00:001000"), false},
        {"reload, a scope new to the netlist", true, nullptr, true, line, false},
        {"reload, another scope's entry", true, &other, true, line, false},
        {"another file, same name and line", false, &line, true, line, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeepsSavedDials(c.sameFile, c.before, c.openedBefore, c.now), c.keeps) << c.what;
}

TEST(ScopeSettingsTest, RestoredDialsWinOverTheLineWhatTheComponentDoesNotKeepComesFromIt) {
    ScopeEntry line = Line(12, 5);
    line.position = 7;
    line.logScale = true;
    const ScopeSettings fresh = OpeningSettings(line, nullptr);
    EXPECT_EQ(fresh.timebase, 12);
    EXPECT_EQ(fresh.sensitivity, 5);
    EXPECT_FALSE(fresh.div);

    // Every value differs from the line's, so each expectation shows its source: 9, 3 and Div come
    // from here, while position stays 7 and not 2, and the end time stays the line's.
    ScopeSettings restored;
    restored.timebase = 9;
    restored.sensitivity = 3;
    restored.div = true;
    restored.position = 2;
    restored.end = "00:00:01:000000";
    const ScopeSettings kept = OpeningSettings(line, &restored);
    EXPECT_EQ(kept.timebase, 9);
    EXPECT_EQ(kept.sensitivity, 3);
    EXPECT_TRUE(kept.div);
    EXPECT_EQ(kept.position, 7);
    EXPECT_TRUE(kept.logScale);
    EXPECT_EQ(kept.end, "00:00:00:009938");
}

// A scope's window is named as its *@scope line names the scope and its nodes.
TEST(ScopeSettingsTest, WindowsAreNamedAfterTheScopeLineAsWritten) {
    ScopeEntry e = Line(12, 5);
    e.written[0] = "Out";
    e.written[1].assign(1, '0');
    EXPECT_EQ(ProbeName(e), "v(Out)");
    EXPECT_EQ(ScopeTitle(e, QStringLiteral("Measure layout  Ins1")).toStdString(),
              "Scope1 v(Out) - Measure layout  Ins1");
    // nodes[1] is still "0", and that decides whether the second name is left out, not its
    // spelling.
    e.written[1] = "GND";  // ground however written
    EXPECT_EQ(ProbeName(e), "v(Out)");
    e.nodes[1] = "in";
    e.written[1] = "In";
    EXPECT_EQ(ProbeName(e), "v(Out,In)");
}

// Instrument windows open beside the host, one below the other, whole on the screen.
TEST(ScopeSettingsTest, WindowsCascadeBesideTheHostOnTheScreen) {
    const QSize scope(372, 270);
    struct Case {
        const char *what;
        QRect host, screen;
        // Each step is 28 pixels both ways: n = 2 from 1624,0 gives 1680,56. For n = 1, 642 + 28 =
        // 670 is pulled back to 1024 - 372 = 652. At n = 18, 504 + 270 passes 768, so the cascade
        // restarts.
        int n;
        QPoint at;
    } cases[] = {
        {"right of the host", {0, 0, 642, 506}, {0, 0, 1024, 768}, 0, {642, 0}},
        {"the second further down", {0, 0, 642, 506}, {0, 0, 1024, 768}, 1, {652, 28}},
        {"left when the right has no room", {600, 100, 424, 400}, {0, 0, 1024, 768}, 0, {228, 100}},
        {"over the host when neither side has room", {100, 0, 800, 600}, {0, 0, 1024, 768}, 0, {652, 0}},
        {"the cascade starts again at the bottom", {0, 0, 642, 506}, {0, 0, 1024, 768}, 18, {642, 0}},
        {"a host above the screen's top", {0, -40, 642, 506}, {0, 0, 1024, 768}, 0, {642, 0}},
        {"a screen smaller than the window", {0, 0, 100, 100}, {0, 0, 300, 200}, 3, {0, 0}},
        {"a screen that does not start at 0", {1024, 0, 600, 500}, {1024, 0, 1280, 1024}, 2, {1680, 56}},
    };
    for (const Case &c : cases) {
        const QPoint at = CascadeBeside(c.host, scope, c.screen, c.n);
        EXPECT_EQ(at, c.at) << c.what;
        // A window of 372x270 cannot lie within a 300x200 screen, so that case checks the corner
        // alone.
        if (scope.width() <= c.screen.width() && scope.height() <= c.screen.height()) {
            EXPECT_TRUE(c.screen.contains(QRect(at, scope))) << c.what;
        }
    }
}

}  // namespace
}  // namespace host
