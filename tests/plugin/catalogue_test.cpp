// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/catalogue.hpp"
#include "plugin/state.hpp"
#include "records/dynarray.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kp = kantelor::plugin;
using kantelor::records::FromUtf8;
using kantelor::records::ToUtf8;

namespace {

// Checks the text catalogue along its two routes: CatalogueText, which is given the language, and
// Msg, which takes it from the shared NumLgDll and may write a corrected value back. The kKnown
// rows are the exact reference for languages 9 and 12, and the pattern of spaces and punctuation
// for the other eleven. The fixture puts NumLgDll back after each test, so a test must store its
// own language before it calls Msg.
constexpr std::array<uint16_t, 13> kLanguages = {1, 4, 7, 9, 10, 12, 13, 16, 17, 22, 25, 33, 57};

struct Known {
    uint16_t n;
    const char* english;
    const char* french;
};

// Every English and French text, spaces included.
constexpr Known kKnown[] = {
    {KAN_MSG_TOO_FEW_COMPONENTS, "Less than 3 components", "Moins de 3 composants"},
    {KAN_MSG_UNKNOWN_DEPENDENT, "Unknown dependent component", "Composant inconnu"},
    {KAN_MSG_PIN_NOT_DEPENDENT, "Pin component nondependent", "Borne composant non liée"},
    {KAN_MSG_NO_GROUND, "Miss at least ground", "Manque au moins une masse"},
    {KAN_MSG_BAD_NODE, "incorrect top", "Sommet incorrect"},
    {KAN_MSG_SCOPE_IN_CYCLE, "oscillo. in cycle", "Oscillo. cyclique"},
    {KAN_MSG_AT_TIME, " at time ", " à "},
    {KAN_MSG_ALL_SHORTED, "All the components in short-circuit", "Tous les composants en court-circuit"},
    {KAN_MSG_CYCLOMATIC_ERROR, "Error cyclomatic matrix", "Erreur matrice cyclomatique"},
    {KAN_MSG_ASK_STOP, "Ask stop", "Demande d'arrêt"},
    {KAN_MSG_POINTS_REACHED, "Number of points reached", "Nbre points atteints"},
    {KAN_MSG_CALCOMPO_ERROR, "CalCompo error", "Erreur CalCompo"},
    {KAN_MSG_OK_ERROR, "Return Ok error:", "Erreur retour Ok:"},
    {KAN_MSG_MEASURE_PARAMETERS, "Parameters measure;", "Paramètres mesure;"},
    {KAN_MSG_MAX_FILE_SIZE, "Max. Size File", "Taille Max. fichier"},
    {KAN_MSG_MEASURES, "Measures", "Mesures"},
    {KAN_MSG_RECORD, " record ", " enregistrement "},
    {KAN_MSG_TIME_REACHED, "Time reached", "Temps atteint"},
    {KAN_MSG_POSITION, " Pos V ", " Pos V "},
    {KAN_MSG_RESET, "Reset", "Reset"},
    {KAN_MSG_VALUES, " values ", " valeurs "},
    {KAN_MSG_VOLTS_I, "Volts I", "Volts I"},
    {KAN_MSG_COMPONENT_NAME, "Small oscilloscope", "Petit Oscilloscope"},
    {KAN_MSG_POWER, "Power", "Power"},
    {KAN_MSG_OFF, "Off", "Off"},
    {KAN_MSG_PAUSE, "Pause", "Pause"},
    {KAN_MSG_LOG, "Log", "Log"},
    {KAN_MSG_DIV, "Div", "Div"},
    {KAN_MSG_PLAY, "Play", "Lecture"},
    {KAN_MSG_REC, "Rec.", "Enreg."},
    {KAN_MSG_WINDOW_CAPTION, "Measure layout ", "Mesure du circuit "},
    {KAN_MSG_ON, "On", "On"},
    {KAN_MSG_START, "Start ", "Début le "},
    {KAN_MSG_END, "End ", "Fin "},
    {KAN_MSG_STANDARD_END, "Standard end", "Fin normal"},
    {KAN_MSG_TOP_ERROR, "Top error reached ", "Erreur interne sommet dépassé"},
    {KAN_MSG_VOLTAGE_CHANNEL, "Voltage channel I", "Voie Tension I"},
};
// The total of 481 further down is these 37 rows times the 13 languages, so a new row has to
// change both numbers.
static_assert(std::size(kKnown) == 37);

class Catalogue : public ::testing::Test {
protected:
    // NumLgDll outlives a test, so the value found here is kept and written back in TearDown,
    // whatever the test stored or Msg corrected.
    void SetUp() override { saved_ = kp::NumLgDll.load(); }
    void TearDown() override { kp::NumLgDll.store(saved_); }
    uint16_t saved_ = 0;
};

TEST_F(Catalogue, EnglishAndFrenchTextsAreExact) {
    for (const Known& k : kKnown) {
        SCOPED_TRACE(k.n);
        EXPECT_EQ(ToUtf8(kp::CatalogueText(9, k.n)), k.english);
        EXPECT_EQ(ToUtf8(kp::CatalogueText(12, k.n)), k.french);
    }
}

TEST_F(Catalogue, All481IdentifiersHaveATextOfTheEnglishShape) {
    int resolved = 0;
    for (uint16_t lang : kLanguages) {
        for (const Known& k : kKnown) {
            SCOPED_TRACE(testing::Message() << "language " << lang << " message " << k.n);
            const std::u16string text = kp::CatalogueText(lang, k.n);
            // This has to stop the test rather than just record a failure, because front() and
            // back() below are undefined on an empty string.
            ASSERT_FALSE(text.empty());
            // Counted before the French rows are skipped, so that the total covers all 13
            // languages.
            ++resolved;
            // The shape checks would not hold for French anyway: "Top error reached " ends in a
            // space, while its French text does not.
            if (lang == 12) continue;  // French is checked exactly above
            const std::u16string en = FromUtf8(k.english);
            // The texts themselves are not compared here, only their edges. For " at time " a
            // translation needs a space at both ends, for "Start " only at the end.
            EXPECT_EQ(text.front() == u' ', en.front() == u' ');
            EXPECT_EQ(text.back() == u' ', en.back() == u' ');
            EXPECT_EQ(text.back() == u';', en.back() == u';');
            EXPECT_EQ(text.back() == u':', en.back() == u':');
            EXPECT_EQ(text.find(u'\t'), std::u16string::npos);
        }
    }
    EXPECT_EQ(resolved, 481);
}

struct MsgCase {
    const char* name;
    uint16_t stored;  // NumLgDll before the lookup
    uint16_t n;
    const char16_t* text;
    uint16_t after;   // NumLgDll after it
};

class CatalogueMsg : public Catalogue, public ::testing::WithParamInterface<MsgCase> {};

TEST_P(CatalogueMsg, ReadsInTheStoredLanguage) {
    const MsgCase& c = GetParam();
    // Msg takes no language argument, so the store has to come first. Stored values 0 and 1033
    // both read as English and leave 9 behind, while 12 is kept.
    kp::NumLgDll.store(c.stored);
    EXPECT_EQ(kp::Msg(c.n), c.text);
    EXPECT_EQ(kp::NumLgDll.load(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, CatalogueMsg,
                         ::testing::Values(MsgCase{"NoLanguageYetGivesEnglishAndStoresNine", 0, KAN_MSG_COMPONENT_NAME, u"Small oscilloscope", 9},
                                           MsgCase{"FullLocaleIdentifierFallsBackToNine", 1033, KAN_MSG_END, u"End ", 9},
                                           MsgCase{"FrenchAtTimeKeepsBothSpaces", 12, KAN_MSG_AT_TIME, u" à ", 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Catalogue, UnknownMessageIsEmpty) {
    kp::NumLgDll.store(9);
    EXPECT_EQ(kp::Msg(6), u"");
    EXPECT_EQ(kp::Msg(0), u"");
    // 9 * 1000 + 1164 would be Spanish message 164's identifier.
    EXPECT_EQ(kp::Msg(1164), u"");
    // A message that is not found leaves a valid stored language as it was.
    EXPECT_EQ(kp::NumLgDll.load(), 9);
}

TEST_F(Catalogue, DirectLookupLeavesTheLanguageAlone) {
    kp::NumLgDll.store(0);
    EXPECT_EQ(kp::CatalogueText(7, 164), u"Kleines Oszilloskop");
    // There is no fallback on this route: 1033 gives an empty text, where Msg would answer in
    // English.
    EXPECT_EQ(kp::CatalogueText(1033, 164), u"");
    // Still 0, where a call of Msg would have stored 9.
    EXPECT_EQ(kp::NumLgDll.load(), 0);
}

TEST(CatalogueLanguages, ExactlyTheThirteen) {
    int accepted = 0;
    // The counter is wider than the identifier on purpose: a uint16_t would wrap from 65535 to 0
    // and the loop would never end.
    for (uint32_t lang = 0; lang <= 0xFFFF; ++lang) {
        if (kp::IsCatalogueLanguage(static_cast<uint16_t>(lang))) ++accepted;
    }
    // The count alone would accept a wrong set of thirteen. Together with the loop below, which
    // finds each listed language accepted, it leaves no room for another one.
    EXPECT_EQ(accepted, 13);
    for (uint16_t lang : kLanguages) EXPECT_TRUE(kp::IsCatalogueLanguage(lang)) << lang;
}

}  // namespace
