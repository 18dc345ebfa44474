// SPDX-License-Identifier: GPL-3.0-or-later
// How the interactive host's log pane takes a log line apart and how bad it
// finds it.
#include "log_pane.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(LogPaneTest, LinesAreTakenApartIntoSourceAndText) {
    // Each row gives a raw line and the parts expected from it. The first two semicolons separate
    // code, source and text, so "0101;Kantelor.dll;a;b" leaves "a;b" as text. A star right after
    // the time stamp comes out as two spaces.
    struct Case {
        const char *raw, *code, *source, *text;
        // Severity follows the wording as well as the shape: a file:line: message counts as an
        // error unless it says "warning:", and a line with neither code nor source can still be
        // plain, as "why: ..." is.
        LogSeverity severity;
    } cases[] = {
        {"0101;Kantelor.dll;Start 25 Dec 2026 at time 11:02:07", "0101", "Kantelor.dll",
         "Start 25 Dec 2026 at time 11:02:07", LogSeverity::Plain},
        {"0132;Kantelor.dll;00:00:00:010000*Scope1 v(out) - Measure layout  Ins1:Time reached 11:02:07", "0132",
         "Kantelor.dll", "00:00:00:010000  Scope1 v(out) - Measure layout  Ins1:Time reached 11:02:07",
         LogSeverity::Plain},
        {"0132;Kantelor.dll;00:00:00:000500*S1 v(in) - Measure layout  Ins1:! Error value 1e+12 V beyond the readout",
         "0132", "Kantelor.dll", "00:00:00:000500  S1 v(in) - Measure layout  Ins1:! Error value 1e+12 V beyond the readout",
         LogSeverity::Error},
        {"0101;Kantelor.dll;Handle=0, error = 7", "0101", "Kantelor.dll", "Handle=0, error = 7", LogSeverity::Error},
        // The text keeps its semicolons; a line of another shape is all text.
        {"0101;Kantelor.dll;a;b", "0101", "Kantelor.dll", "a;b", LogSeverity::Plain},
        {"why: the sub-step at 0s was refused", "", "", "why: the sub-step at 0s was refused", LogSeverity::Plain},
        {"/tmp/a.cir:2: element 'V1': unexpected 'PULS'", "", "", "/tmp/a.cir:2: element 'V1': unexpected 'PULS'",
         LogSeverity::Error},
        {"/tmp/a.cir:3: warning: node 'mid' has no DC path to ground", "", "",
         "/tmp/a.cir:3: warning: node 'mid' has no DC path to ground", LogSeverity::Warning},
        {"cannot load /tmp/a.cir:", "", "", "cannot load /tmp/a.cir:", LogSeverity::Error},
        {"loaded rc.cir, kantelor.dll 1.0", "", "", "loaded rc.cir, kantelor.dll 1.0", LogSeverity::Plain},
    };
    for (const Case &c : cases) {
        // The raw text is decoded as UTF-8, and toStdString below encodes back to UTF-8, so both
        // sides are compared in the same encoding.
        const LogEntry e = ParseLogLine(QString::fromUtf8(c.raw));
        EXPECT_EQ(e.code.toStdString(), c.code) << c.raw;
        EXPECT_EQ(e.source.toStdString(), c.source) << c.raw;
        EXPECT_EQ(e.text.toStdString(), c.text) << c.raw;
        // Expectations that do not stop the test let one run show every row that fails, each named
        // by its raw line.
        EXPECT_EQ(e.severity, c.severity) << c.raw;
    }
}

}  // namespace
}  // namespace host
