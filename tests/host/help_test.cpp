// SPDX-License-Identifier: GPL-3.0-or-later
// The interactive host's Help pages are the README's sections: each one the
// menu shows is there, with what a user looks for in it.
#include "help.hpp"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

// Sets a table of expected headings and phrases against kHelpSections, cuts each section out of
// Readme() with MarkdownSection, then tries that cutter alone on a small text and looks for the
// version strings in AboutText.
TEST(HelpTest, EachPageIsASectionOfTheReadme) {
    struct Page {
        const char *section;
        std::vector<const char *> holds;
    } pages[] = {
        {"Controls and lamps", {"| Power |", "Time-base lamp", "| 12 | 1 ms |", "| 5 | 1 V | 10 µV |", "Position dial"}},
        {"Reading the screen", {"Ctrl+E", "Esc", "cursor"}},
        {"Writing a netlist", {"*@scope", "end=", "*@param", ".tran"}},
        {"The interactive host", {"Reload", "F5"}},
    };
    // One index k walks both arrays, so their sizes must agree before the loop; the order of the
    // sections must agree too.
    ASSERT_EQ(std::size(pages), std::size(kHelpSections));
    for (size_t k = 0; k < std::size(pages); ++k) {
        EXPECT_STREQ(pages[k].section, kHelpSections[k]);
        const std::string text = MarkdownSection(Readme(), QString::fromLatin1(pages[k].section)).toStdString();
        ASSERT_FALSE(text.empty()) << pages[k].section;
        for (const char *h : pages[k].holds) EXPECT_NE(text.find(h), std::string::npos) << pages[k].section << ": " << h;
    }
}

TEST(HelpTest, ASectionEndsAtTheNextHeadingOfItsLevel) {
    const QString md = QStringLiteral("# A\nintro\n## B\nb text\n### B1\nb1 text\n## C\nc text\n```\n# not a heading\n```\n");
    // The deeper heading B1 stays inside B, and the line break before the next heading is dropped.
    EXPECT_EQ(MarkdownSection(md, QStringLiteral("B")), QStringLiteral("## B\nb text\n### B1\nb1 text"));
    // A heading of a higher level ends a section as well: the level-two C closes the level-three
    // B1.
    EXPECT_EQ(MarkdownSection(md, QStringLiteral("B1")), QStringLiteral("### B1\nb1 text"));
    // A # line inside a code fence is no heading, and the last section keeps its final line break.
    EXPECT_EQ(MarkdownSection(md, QStringLiteral("C")), QStringLiteral("## C\nc text\n```\n# not a heading\n```\n"));
    EXPECT_TRUE(MarkdownSection(md, QStringLiteral("D")).isEmpty());
}

TEST(HelpTest, AboutTellsTheVersions) {
    EXPECT_TRUE(AboutText({}).contains(QStringLiteral("Kantelor host " KANTELOR_HOST_VERSION)));
    EXPECT_TRUE(AboutText(QStringLiteral("Kantelor V16.0 (Vimblet, Qev)")).contains(QStringLiteral("Kantelor V16.0")));
}

}  // namespace
}  // namespace host
