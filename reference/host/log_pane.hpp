// SPDX-License-Identifier: GPL-3.0-or-later
// The interactive host's log pane: one row per line, its arrival time, its
// source (a module's file name, or the host) and its text, with the raw line
// kept in the row's tooltip; errors in red, warnings in orange.
#pragma once

#include <QString>
#include <QTreeWidget>

namespace host {

enum class LogSeverity { Plain, Warning, Error };

// A log line taken apart: "0132;Kantelor.dll;TEXT" gives the code 0132, the
// source Kantelor.dll and TEXT (a journal line's simulated time and caption
// set apart by two blanks instead of the '*'); a line of another shape is
// all text.
struct LogEntry {
    QString code, source, text;
    LogSeverity severity = LogSeverity::Plain;
};
LogEntry ParseLogLine(const QString &raw);
// How bad a text of the log is: an error line of a netlist or of a module, a
// run that ended with "!", or a warning.
LogSeverity SeverityOf(const QString &text);

class LogPane : public QTreeWidget {
public:
    static constexpr int kMaxRows = 20000;

    explicit LogPane(QWidget *parent);
    // A line from a module, as the host port took it.
    void AddModuleLine(const QString &raw);
    // A line of the host's own (several lines: one row each).
    void AddHostLine(const QString &text);
    // Every row's raw line, oldest first, one a line.
    QString RawText() const;

private:
    void Add(const QString &source, const QString &text, const QString &raw, LogSeverity severity);
};

}  // namespace host
