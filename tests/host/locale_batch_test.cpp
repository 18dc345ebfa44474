// SPDX-License-Identifier: GPL-3.0-or-later
// The host's command line read the same under a comma-decimal locale, and
// every example run by the host under comma-decimal locales, set the ways a
// user sets them, giving the C locale's points bit for bit.
#include "batch.hpp"
#include "process.hpp"

#include <support/comma_locale.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace host {
namespace {

using testing_support::Quote;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;

TEST(CommaLocale, EndOptionReadsAsInTheCLocale) {
    const char *const texts[] = {"2.5ms", "1e-3", "90.5", "359999.999999", "0.5", "1.5e1", "2.5u", "2,5ms", "1.5.",
                                 "00:00:01:500000"};
    auto read = [](const char *text) {
        std::string why;
        const std::optional<std::string> field = EndTimeOption(text, why);
        return field ? *field : "refused: " + why;
    };
    std::vector<std::string> c;
    for (const char *t : texts) c.push_back(read(t));
    EXPECT_EQ(c[0], "00:00:00:002500");
    EXPECT_EQ(c[2], "00:01:30:500000");
    kantelor_test::CommaLocale comma("de_DE.UTF-8");
    KANTELOR_NEED_LOCALE(comma, "de_DE.UTF-8");
    for (size_t k = 0; k < std::size(texts); ++k) EXPECT_EQ(read(texts[k]), c[k]) << texts[k];
}

std::vector<std::string> Examples() {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(KANTELOR_EXAMPLES_DIR))
        if (e.path().extension() == ".cir") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct LocaleEnv {
    const char *name;
    const char *locale;  // the locale that must be installed
    const char *env;     // the child's locale settings
};

// The test presets pin LC_ALL=C, which would win over LANG and LC_NUMERIC.
const LocaleEnv kLocales[] = {
    {"LC_ALL", "de_DE.UTF-8", "env -u LANG -u LC_NUMERIC LC_ALL=de_DE.UTF-8"},
    {"LANG", "de_DE.UTF-8", "env -u LC_ALL -u LC_NUMERIC LANG=de_DE.UTF-8"},
    {"LC_NUMERIC", "fr_FR.UTF-8", "env -u LC_ALL -u LANG LC_NUMERIC=fr_FR.UTF-8"},
};

// The value the window shows at the end ("last -002,580V at ...").
std::string LastShown(const std::string &err) {
    const size_t at = err.find(", last ");
    if (at == std::string::npos) return "";
    return err.substr(at + 7, err.find(" at ", at + 7) - at - 7);
}

// The first line where a and b differ, as "line N: A | B".
std::string FirstDifference(const std::string &a, const std::string &b) {
    size_t start = 0, line = 1;
    for (size_t k = 0; k < std::min(a.size(), b.size()) && a[k] == b[k]; ++k)
        if (a[k] == '\n') { start = k + 1; ++line; }
    auto rest = [&](const std::string &s) { return start < s.size() ? s.substr(start, s.find('\n', start) - start) : ""; };
    return std::string("line ").append(std::to_string(line)).append(": ").append(rest(a)).append(" | ").append(rest(b));
}

class InEveryLocale : public ::testing::TestWithParam<std::string> {};

TEST_P(InEveryLocale, TheExampleGivesTheCLocalesPoints) {
    const std::string example = GetParam();
    for (const LocaleEnv &l : kLocales)
        if (!kantelor_test::LocaleInstalled(l.locale))
            GTEST_SKIP() << "locale " << l.locale << " is not installed; scripts/install-deps.sh generates it";
    const std::string dir = ScratchDir("locale-" + example);
    // A decimal on the command line too.
    // Each run in a folder of its own, where its output files go.
    auto run = [&](const std::string &env, const std::string &name) {
        const std::string at = dir + "/" + name;
        std::filesystem::create_directories(at);
        return RunCommand(env + " " + Quote(KANTELOR_HOST_BIN) + " run " +
                              Quote(std::string(KANTELOR_EXAMPLES_DIR) + "/" + example) + " --csv " +
                              Quote(at + "/points.csv") + " --timeout 300.5 --module-dir " + Quote(KANTELOR_MODULE_DIR),
                          at);
    };
    // The four runs at once: a slow example costs the time of one.
    auto cRun = std::async(std::launch::async, run, "env -u LANG -u LC_NUMERIC LC_ALL=C", "c");
    std::vector<std::future<testing_support::ProcessResult>> runs;
    for (const LocaleEnv &l : kLocales)
        runs.push_back(std::async(std::launch::async, run, std::string(l.env), std::string(l.name)));
    const auto c = cRun.get();
    std::vector<testing_support::ProcessResult> results;
    for (auto &f : runs) results.push_back(f.get());
    ASSERT_EQ(c.status, 0) << c.err;
    const std::string points = ReadFile(dir + "/c/points.csv");
    ASSERT_FALSE(points.empty());
    for (size_t k = 0; k < std::size(kLocales); ++k) {
        const LocaleEnv &l = kLocales[k];
        const auto &r = results[k];
        SCOPED_TRACE(l.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string got = ReadFile(dir + "/" + l.name + "/points.csv");
        EXPECT_TRUE(got == points) << "first difference from the C locale's points: " << FirstDifference(got, points);
        // The window follows the user's locale: the run did take it.
        EXPECT_NE(LastShown(r.err).find(','), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, InEveryLocale, ::testing::ValuesIn(Examples()), [](const auto &info) {
    std::string name = info.param.substr(0, info.param.size() - 4);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

}  // namespace
}  // namespace host
