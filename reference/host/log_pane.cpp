// SPDX-License-Identifier: GPL-3.0-or-later
#include "log_pane.hpp"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTime>

namespace host {

// Grades log text by severity and shows it as rows of a tree widget. A module's raw line is first
// split into code, source and text and graded on that text alone; the host's own text is cut at
// line breaks and graded piece by piece. Both ways end in Add, which appends the row and stores
// the raw line in it, where RawText later finds it.
LogSeverity SeverityOf(const QString &text) {
    static const QRegularExpression warning(QStringLiteral("(^|: )warning: "));
    static const QRegularExpression error(QStringLiteral("(^|[:;] ?)(! |error\\b)|\\berror = |^cannot |^[^ :]+:\\d+: "),
                                          QRegularExpression::CaseInsensitiveOption);
    // Warnings go first because the error pattern also matches a file and line prefix: "a.cir:3:
    // warning: x" would otherwise count as an error.
    if (warning.match(text).hasMatch()) return LogSeverity::Warning;
    if (error.match(text).hasMatch() || text.contains(QStringLiteral(":! "))) return LogSeverity::Error;
    return LogSeverity::Plain;
}

LogEntry ParseLogLine(const QString &raw) {
    LogEntry e;
    // The source ends at the second semicolon; later ones stay in the text, as do line breaks,
    // which the dot matches too.
    static const QRegularExpression shape(QStringLiteral("^(\\d{4});([^;]*);(.*)$"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = shape.match(raw);
    if (!m.hasMatch()) {
        e.text = raw;
    } else {
        e.code = m.captured(1);
        e.source = m.captured(2);
        e.text = m.captured(3);
        // A journal line: the simulated time, '*', the window's caption, ':' and the reason.
        static const QRegularExpression journal(QStringLiteral("^(\\d+:\\d\\d:\\d\\d:\\d{6})\\*"));
        if (e.code == QLatin1String("0132")) e.text.replace(journal, QStringLiteral("\\1  "));
    }
    e.severity = SeverityOf(e.text);
    return e;
}

LogPane::LogPane(QWidget *parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("log"));
    setColumnCount(3);
    setHeaderLabels({tr("Time"), tr("Source"), tr("Text")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setStretchLastSection(true);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
}

void LogPane::Add(const QString &source, const QString &text, const QString &raw, LogSeverity severity) {
    auto *row = new QTreeWidgetItem({QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), source, text});
    for (int c = 0; c < 3; ++c) row->setToolTip(c, raw);
    // RawText reads this role of column 0 back, so the two must agree.
    row->setData(0, Qt::UserRole, raw);
    if (severity != LogSeverity::Plain) {
        const QBrush colour(severity == LogSeverity::Error ? QColor(200, 0, 0) : QColor(176, 96, 0));
        for (int c = 0; c < 3; ++c) row->setForeground(c, colour);
    }
    // The tree owns the row from here on. Past kMaxRows the oldest row is taken out, which hands
    // it back, hence the delete.
    addTopLevelItem(row);
    while (topLevelItemCount() > kMaxRows) delete takeTopLevelItem(0);
    scrollToItem(row);
}

void LogPane::AddModuleLine(const QString &raw) {
    const LogEntry e = ParseLogLine(raw);
    Add(e.source, e.text, raw, e.severity);
}

void LogPane::AddHostLine(const QString &text) {
    // An empty text still gives one empty row, and a trailing line break adds one.
    for (const QString &line : text.split(QLatin1Char('\n')))
        Add(tr("host"), line, QStringLiteral("[host] ") + line, SeverityOf(line));
}

QString LogPane::RawText() const {
    QStringList lines;
    for (int k = 0; k < topLevelItemCount(); ++k) lines << topLevelItem(k)->data(0, Qt::UserRole).toString();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace host
