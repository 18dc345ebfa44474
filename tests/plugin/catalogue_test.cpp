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

constexpr std::array<uint16_t, 13> kLanguages = {1, 4, 7, 9, 10, 12, 13, 16, 17, 22, 25, 33, 57};

struct Known {
    uint16_t n;
    const char* english;
    const char* french;
};

// Every English and French text, spaces included.
constexpr Known kKnown[] = {
    {1, "Less than 3 components", "Moins de 3 composants"},
    {2, "Unknown dependent component", "Composant inconnu"},
    {3, "Pin component nondependent", "Borne composant non liée"},
    {4, "Miss at least ground", "Manque au moins une masse"},
    {5, "incorrect top", "Sommet incorrect"},
    {56, "oscillo. in cycle", "Oscillo. cyclique"},
    {57, " at time ", " à "},
    {101, "All the components in short-circuit", "Tous les composants en court-circuit"},
    {102, "Error cyclomatic matrix", "Erreur matrice cyclomatique"},
    {103, "Ask stop", "Demande d'arrêt"},
    {104, "Number of points reached", "Nbre points atteints"},
    {106, "CalCompo error", "Erreur CalCompo"},
    {107, "Return Ok error:", "Erreur retour Ok:"},
    {109, "Parameters measure;", "Paramètres mesure;"},
    {110, "Max. Size File", "Taille Max. fichier"},
    {111, "Measures", "Mesures"},
    {143, " record ", " enregistrement "},
    {145, "Time reached", "Temps atteint"},
    {158, " Pos V ", " Pos V "},
    {160, "Reset", "Reset"},
    {162, " values ", " valeurs "},
    {163, "Volts I", "Volts I"},
    {164, "Small oscilloscope", "Petit Oscilloscope"},
    {167, "Power", "Power"},
    {168, "Off", "Off"},
    {169, "Pause", "Pause"},
    {177, "Log", "Log"},
    {178, "Div", "Div"},
    {186, "Play", "Lecture"},
    {187, "Rec.", "Enreg."},
    {188, "Measure layout ", "Mesure du circuit "},
    {211, "On", "On"},
    {212, "Start ", "Début le "},
    {222, "End ", "Fin "},
    {224, "Standard end", "Fin normal"},
    {226, "Top error reached ", "Erreur interne sommet dépassé"},
    {228, "Voltage channel I", "Voie Tension I"},
};
static_assert(std::size(kKnown) == 37);

class Catalogue : public ::testing::Test {
protected:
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
            ASSERT_FALSE(text.empty());
            ++resolved;
            if (lang == 12) continue;  // French is checked exactly above
            const std::u16string en = FromUtf8(k.english);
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
    kp::NumLgDll.store(c.stored);
    EXPECT_EQ(kp::Msg(c.n), c.text);
    EXPECT_EQ(kp::NumLgDll.load(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, CatalogueMsg,
                         ::testing::Values(MsgCase{"NoLanguageYetGivesEnglishAndStoresNine", 0, 164, u"Small oscilloscope", 9},
                                           MsgCase{"FullLocaleIdentifierFallsBackToNine", 1033, 222, u"End ", 9},
                                           MsgCase{"FrenchAtTimeKeepsBothSpaces", 12, 57, u" à ", 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Catalogue, UnknownMessageIsEmpty) {
    kp::NumLgDll.store(9);
    EXPECT_EQ(kp::Msg(6), u"");
    EXPECT_EQ(kp::Msg(0), u"");
    // 9 * 1000 + 1164 would be Spanish message 164's identifier.
    EXPECT_EQ(kp::Msg(1164), u"");
    EXPECT_EQ(kp::NumLgDll.load(), 9);
}

TEST_F(Catalogue, DirectLookupLeavesTheLanguageAlone) {
    kp::NumLgDll.store(0);
    EXPECT_EQ(kp::CatalogueText(7, 164), u"Kleines Oszilloskop");
    EXPECT_EQ(kp::CatalogueText(1033, 164), u"");
    EXPECT_EQ(kp::NumLgDll.load(), 0);
}

TEST(CatalogueLanguages, ExactlyTheThirteen) {
    int accepted = 0;
    for (uint32_t lang = 0; lang <= 0xFFFF; ++lang) {
        if (kp::IsCatalogueLanguage(static_cast<uint16_t>(lang))) ++accepted;
    }
    EXPECT_EQ(accepted, 13);
    for (uint16_t lang : kLanguages) EXPECT_TRUE(kp::IsCatalogueLanguage(lang)) << lang;
}

}  // namespace
