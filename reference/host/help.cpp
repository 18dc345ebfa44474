// SPDX-License-Identifier: GPL-3.0-or-later
#include "help.hpp"

#include "help_readme.hpp"

#include <QAction>
#include <QDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

#include <iterator>

namespace host {

// Cuts the pages of the Help menu out of the built-in Markdown text and shows them, with an About
// box beside them. FillHelpMenu ties each entry to an index into kHelpSections; choosing the entry
// runs ShowHelpPage, which has MarkdownSection cut that section from Readme() and hands it to
// ShowPage. The text is converted from UTF-8 on the first call and shared from then on. The
// section names must match headings in that text exactly, or a page opens empty.
const QString &Readme() {
    static const QString text = QString::fromUtf8(kReadmeMarkdown);
    return text;
}

// One pass over the lines, where level is 0 until the heading is found and then holds its depth.
// With "## Dials" wanted, level becomes 2: a later "### Knobs" (3) stays in the section, the next
// "## " or "# " ends it. The heading line itself is part of the result, and the first of several
// equal headings wins.
QString MarkdownSection(const QString &markdown, const QString &heading) {
    const QStringList lines = markdown.split(QLatin1Char('\n'));
    static const QRegularExpression head(QStringLiteral("^(#{1,6})\\s+(.*?)\\s*$"));
    int level = 0;
    QStringList out;
    bool fenced = false;  // a '#' inside a code block is no heading
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("```"))) fenced = !fenced;
        const QRegularExpressionMatch m = fenced ? QRegularExpressionMatch() : head.match(line);
        if (m.hasMatch()) {
            const int here = static_cast<int>(m.captured(1).size());
            if (level > 0 && here <= level) break;
            if (level == 0 && m.captured(2) == heading) level = here;
        }
        if (level > 0) out << line;
    }
    return out.join(QLatin1Char('\n'));
}

QString AboutText(const QString &moduleIdentity) {
    QString text = QStringLiteral("<p><b>Kantelor host %1</b></p>"
                                  "<p>The reference host of the Kantelor instrument module: it reads SPICE "
                                  "netlists, loads the instrument, the mathematics module and the part modules, "
                                  "and opens the instrument's windows.</p>")
                       .arg(QStringLiteral(KANTELOR_HOST_VERSION));
    // The identity comes from a module and the text is shown as HTML, so it is escaped to keep a
    // '<' or '&' in it literal.
    text += moduleIdentity.isEmpty()
                ? QStringLiteral("<p>No instrument module is loaded yet.</p>")
                : QStringLiteral("<p>Instrument module: %1</p>").arg(moduleIdentity.toHtmlEscaped());
    text += QStringLiteral("<p>Qt %1</p>").arg(QString::fromLatin1(qVersion()));
    return text;
}

namespace {

// Not modal: show() returns at once, and each call opens another window. Closing deletes the page,
// so no pointer to it may be kept; parent deletes those still open.
void ShowPage(QWidget *parent, const QString &title, const QString &markdown) {
    auto *page = new QDialog(parent, Qt::Window);
    page->setObjectName(QStringLiteral("HelpPage"));
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->setWindowTitle(title);
    auto *layout = new QVBoxLayout(page);
    auto *text = new QTextBrowser(page);
    text->setObjectName(QStringLiteral("HelpText"));
    text->setMarkdown(markdown);
    layout->addWidget(text);
    page->resize(720, 560);
    page->show();
}

}  // namespace

void ShowHelpPage(QWidget *parent, size_t k) {
    if (k >= std::size(kHelpSections)) return;
    const QString section = QString::fromLatin1(kHelpSections[k]);
    ShowPage(parent, QObject::tr("Kantelor help - %1").arg(section), MarkdownSection(Readme(), section));
}

void FillHelpMenu(QMenu *menu, QWidget *parent, QString (*identity)(QWidget *parent)) {
    // Runs parallel to kHelpSections: entry k here opens section k there, so both lists need the
    // same length and order.
    const char *titles[] = {"&Controls and dials", "&Screen, cursors and shortcuts", "&Netlist lines",
                            "The &interactive host"};
    for (size_t k = 0; k < std::size(kHelpSections); ++k) {
        QAction *a = menu->addAction(QObject::tr(titles[k]), parent, [parent, k] { ShowHelpPage(parent, k); });
        if (k == 0) a->setShortcut(QKeySequence::HelpContents);
    }
    menu->addSeparator();
    // identity is called when the entry is chosen, not when the menu is filled, so a module loaded
    // later is named too.
    menu->addAction(QObject::tr("&About"), parent, [parent, identity] {
        QMessageBox::about(parent, QObject::tr("About the Kantelor host"), AboutText(identity(parent)));
    });
}

}  // namespace host
