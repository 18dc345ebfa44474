// SPDX-License-Identifier: GPL-3.0-or-later
// The interactive host's Help menu: pages cut from the README that the
// program carries (the controls and dials, the screen and its shortcuts, the
// netlist lines), shown in a window of their own, and About.
#pragma once

#include <QString>

#include <cstddef>

class QMenu;
class QWidget;

namespace host {

// The README as built into the program (Markdown).
const QString &Readme();

// The section of markdown under the heading whose text is heading (any
// level), up to the next heading of the same level or higher; empty when
// there is no such heading.
QString MarkdownSection(const QString &markdown, const QString &heading);

// The README's sections behind the Help menu's pages, in the menu's order.
inline constexpr const char *kHelpSections[] = {"Controls and lamps", "Reading the screen", "Writing a netlist",
                                                "The interactive host"};

// The About text: the host's version, and the instrument module's identity
// when one is loaded (empty: none yet).
QString AboutText(const QString &moduleIdentity);

// Shows page k of kHelpSections in a window of its own over parent.
void ShowHelpPage(QWidget *parent, size_t k);

// Adds the Help menu's entries to menu; the pages open over parent.
// identity gives the loaded instrument's identity at the time of asking.
void FillHelpMenu(QMenu *menu, QWidget *parent, QString (*identity)(QWidget *parent));

}  // namespace host
