/*
 * Checks the text slots and the string tables behind them. It covers the key texts before loading,
 * the language an option picks along with the slots and the option value left afterwards, and the
 * raw contents of string block 1 in each language the tables hold. Expected tables are full copies
 * of what each slot should read, and the fixture resets the slots around every test.
 */
#include "ui/texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/string_table.h"
#include "ui/string_table.h"

namespace {

using Table = std::vector<std::u16string>;

// The key texts, in slot order, that ResetTexts writes.
const Table kKeyTexts = {
    u"checking version...", u"new updater", u"play",  u"error",         u"failed temp file",
    u"failed updater",      u"packets",     u"skip",  u"no connection", u"fail down updater",
    u"fail file update",    u"no data",     u"remain"};
// Block 1 of language id 0, which English and unknown codes end up with.
const Table kNeutral = {u"Checking Version",
                        u"New Updater",
                        u"Play",
                        u"Error",
                        u"A temporary file could not be created.",
                        u"Updating the Updater failed.",
                        u"Packets",
                        u"Skip",
                        u"No Connection",
                        u"Could not download the new Updater.",
                        u"The file could not be updated.",
                        u"No data were received.",
                        u"Remaining"};
const Table kGerman = {u"\u00DCberpr\u00FCfe Version",
                       u"Neuer Updater",
                       u"Spielen",
                       u"Fehler",
                       u"Die Datei konnte nicht angelegt werden.",
                       u"Fehler beim Erneuern des Updaters.",
                       u"Pakete",
                       u"\u00DCberspringen",
                       u"Keine Verbindung",
                       u"Updater konnte nicht heruntergeladen werden.",
                       u"Die Datei konnte nicht erneuert werden.",
                       u"Es wurden keine g\u00FCltigen Daten empfangen.",
                       u"Restzeit"};
const Table kFrench = {u"Comparaison de versions",
                       u"Nouvel Updater",
                       u"Jouer",
                       u"Une erreur est survenue.",
                       u"Erreur lors de l'\u00E9limination du fichier temporaire.",
                       u"Erreur lors du renouvellement de l'Updater.",
                       u"Paquets",
                       u"Interrompre",
                       u"Aucune connexion n'a pu \u00EAtre \u00E9tablie avec le serveur.",
                       u"Erreur lors du t\u00E9l\u00E9chargement du nouvel Updater.",
                       u"Le fichier n'a pas pu \u00EAtre renouvel\u00E9.",
                       u"Aucune donn\u00E9e n'a \u00E9t\u00E9 re\u00E7ue.",
                       u"rem."};
// Only reached through id 20 in the block test; no option code maps to it.
const Table kNorwegian = {u"Sjekker versjon",
                          u"Ny Oppdaterer",
                          u"Spill",
                          u"Feil",
                          u"En midlertidig fil kunne ikke lages.",
                          u"Oppdatering av Oppdatereren feilet.",
                          u"Pakker",
                          u"Hopp over",
                          u"Ingen tilkobling",
                          u"Kunne ikke laste ned den nye Oppdateringen.",
                          u"Filen kunne ikke oppdateres.",
                          u"Mottok ikke noe data.",
                          u"Gjenst\u00E5r"};
const Table kRomansh = {u"Cumparegliar versiun",
                        u"Nov Updater",
                        u"Giugar",
                        u"Errur",
                        u"Errur en connex cun l'allontanaziun da datoteca Tempr\u00E4r.",
                        u"Errur en connex cun la restauraziun dad Updaters.",
                        u"Pachets",
                        u"Interrumper",
                        u"Betg pussaivel da crear collliaziun cun il Server.",
                        u"Errur en connex cun download dal nov Updaters.",
                        u"Errur cun actualisar la datoteca.",
                        u"Naginas datas.",
                        u"rem."};

// Each slot read up to its terminator, in slot order.
Table Slots() {
  Table slots;
  for (int i = 0; i < kTextSlotCount; ++i) slots.push_back(texts[i]);
  return slots;
}

class TextsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetTexts(); }
  void TearDown() override { ResetTexts(); }
};

TEST_F(TextsTest, KeyTextsBeforeLoading) {
  // Before any load, every slot holds its key text and the id is the neutral 0.
  EXPECT_EQ(Slots(), kKeyTexts);
  EXPECT_EQ(languageId, 0);
}

TEST_F(TextsTest, LanguageOptionSelectsTheTable) {
  struct Case {
    std::optional<const char*> option;
    uint16_t language_id;
    const Table* slots;
    // What the option holds after the call: the given case is kept, and a missing or empty value
    // becomes "de".
    const char* option_after;
  };
  // An unknown code such as "it" keeps the id 0 that ResetTexts set, so the neutral block is
  // loaded.
  const Case cases[] = {
      {"de", 7, &kGerman, "de"},
      {"DE", 7, &kGerman, "DE"},
      {"fr", 12, &kFrench, "fr"},
      {"Rm", 0x200, &kRomansh, "Rm"},
      // English has no block of its own: the lookup falls back to the neutral one.
      {"en", 9, &kNeutral, "en"},
      {"it", 0, &kNeutral, "it"},
      {"", 7, &kGerman, "de"},
      {std::nullopt, 7, &kGerman, "de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option.value_or("(missing)"));
    // Reset for each case, since an unknown code keeps whatever id the previous case chose.
    ResetTexts();
    std::optional<String> language =
        c.option ? std::optional<String>(String(*c.option)) : std::nullopt;
    EXPECT_TRUE(LoadTextsFor(&language));
    // "en" sets id 9, even though its texts come from the neutral block.
    EXPECT_EQ(languageId, c.language_id);
    EXPECT_EQ(Slots(), *c.slots);
    ASSERT_TRUE(language.has_value());
    EXPECT_EQ(*language, String(c.option_after));
  }
}

TEST_F(TextsTest, EveryLanguageVersionOfTheBlock) {
  // The id 16 block is expected to match the neutral one except for slot 6.
  Table italian = kNeutral;
  italian[6] = u"Pakets";
  struct Case {
    uint16_t language_id;
    const Table* texts;
  };
  // Ids 16 and 20 have blocks of their own but no option code.
  const Case cases[] = {{0, &kNeutral}, {7, &kGerman},     {12, &kFrench},
                        {16, &italian}, {20, &kNorwegian}, {0x200, &kRomansh}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language_id);
    std::vector<std::u16string> block;
    // Read through the platform lookup directly, without LoadTextsFor, so the slots are not
    // involved.
    ASSERT_TRUE(platform::LoadStringBlock(c.language_id, 1, ProgramStringTables(), &block));
    // Each block has 16 entries: the 13 slot texts and 3 empty ones.
    ASSERT_EQ(block.size(), 16u);
    EXPECT_EQ(Table(block.begin(), block.begin() + 13), *c.texts);
    // Table(3) is three empty strings.
    EXPECT_EQ(Table(block.begin() + 13, block.end()), Table(3));
  }
  std::vector<std::u16string> block;
  // There is no block 2, so the lookup fails and leaves the output empty.
  EXPECT_FALSE(platform::LoadStringBlock(0, 2, ProgramStringTables(), &block));
  EXPECT_TRUE(block.empty());
}

}  // namespace
