// The search language: texts that give no condition, its error texts, and what a table of queries
// finds in a small catalogue.
#include "browse/search_text.h"

#include <gtest/gtest.h>

#include <chrono>

#include "browse/asset_listing.h"
#include "browse/catalog_rows.h"
#include "testing/temp_dir.h"

namespace lumora::browse {
namespace {

using testing::insert_asset;
using testing::insert_audio_tags;
using testing::insert_row;

// Returns the conditions of a query that should be valid. A refused query is recorded as a failure
// here, so the empty list returned for it cannot pass for a query without conditions.
std::vector<SqlFragment> conditions(std::string_view query) {
  auto result = search_conditions(query);
  EXPECT_TRUE(result.ok()) << query << ": " << result.error_message();
  return result.ok() ? result.value() : std::vector<SqlFragment>{};
}

TEST(SearchConditions, EmptyTextsAndQuoteOnlyWordsGiveNothing) {
  // The star separates the name part from the metadata part, and either may be empty. Quotes are
  // dropped and leave empty words, bars leave empty groups, and the last text holds only a
  // no-break and an ideographic space.
  for (const char* q : {"", "   ", "*", " * ", "\"\"", "\"\" \"", "| |", "\u00A0\u3000"}) {
    EXPECT_TRUE(conditions(q).empty()) << q;
  }
}

TEST(SearchConditions, MalformedMetadataFailsWithGermanText) {
  // Width and height share this ending; only the field name in front differs.
  const std::string pixel = ": ganze nichtnegative Pixelzahl mit >, <, >=, <= oder = verwenden";
  const std::string duration =
      "Ungültige Laufzeit: Sekunden, M:SS oder H:MM:SS mit >, <, >=, <= oder = verwenden";
  struct Case {
    const char* query;
    std::string message;
  };
  // A missing value is reported with the field as it was typed, colon included, while an invalid
  // one uses the fixed name, so "höhe" comes back as "Höhe". In "Breite: Höhe 600" the next field
  // begins before any value. A lone ">" counts as an invalid value, not a missing one, and the
  // twenty-digit width does not fit a 64-bit integer.
  const std::vector<Case> cases = {
      {"* Breite", "Nach Breite fehlt ein Suchwert"},
      {"* Breite: Höhe 600", "Nach Breite: fehlt ein Suchwert"},
      {"a * ort | kamera", "Nach ort fehlt ein Suchwert"},
      {"* Breite: >x", "Ungültige Breite" + pixel},
      {"* höhe -5", "Ungültige Höhe" + pixel},
      {"* Breite 99999999999999999999", "Ungültige Breite" + pixel},
      {"* Breite >", "Ungültige Breite" + pixel},
      {"* Laufzeit 1:75", duration},
      {"* Laufzeit >", duration},
      {"* Laufzeit abc", duration},
      {"* dauer 1:2:3:4", duration},
  };
  for (const auto& c : cases) {
    auto result = search_conditions(c.query);
    // Stops the test here, because the error text may be read only from a failed result.
    ASSERT_FALSE(result.ok()) << c.query;
    EXPECT_EQ(result.error_message(), c.message) << c.query;
  }
}

TEST(ParseDurationText, SecondsMinutesAndHours) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // Parts after a colon must stay below 60, so "1:75" and "1:60" are refused, while a single
  // number such as 90 may exceed it. Fractions are allowed in the seconds: "2:59.5" is 2 * 60 +
  // 59.5 = 179.5. Signs, blanks, "inf", an empty part and a fourth part give no value.
  const std::vector<Case> cases = {{"90", 90.0}, {"1:30", 90.0},     {"0:01:30", 90.0}, {"90.5", 90.5},
                                   {"1:75", {}}, {"-1", {}},         {"1:2:3:4", {}},   {"", {}},
                                   {" 1", {}},   {"inf", {}},        {"1:", {}},        {"2:59.5", 179.5},
                                   {"1:60", {}}, {"1:00:00", 3600.0}};
  for (const auto& c : cases) EXPECT_EQ(parse_duration_text(c.text), c.seconds) << c.text;
}

// A small catalogue with known answers for a table of searches.
class SearchCatalogTest : public ::testing::Test {
 protected:
  SearchCatalogTest() : db(testing::new_catalog(dir.file("catalog.sqlite3"))) {
    // The two holiday folders differ only in "_" and "-", which would look the same to a LIKE
    // pattern with an unescaped underscore.
    urlaub_underscore = insert_asset(db, {{"path", "/Fotos/2024_Urlaub/strand.jpg"},
                                          {"width", 4000},
                                          {"height", 3000},
                                          {"camera_make", "Canon"},
                                          {"camera_model", "EOS R5"},
                                          {"location_name", "Hamburg, Deutschland"}});
    // The percent sign in the keywords serves the same purpose for the other LIKE wildcard.
    urlaub_dash = insert_asset(db, {{"path", "/Fotos/2024-Urlaub/berg.JPG"},
                                    {"width", 800},
                                    {"height", 600},
                                    {"keywords", "Berge, 100% Natur"}});
    song = insert_asset(db, {{"path", "/Musik/lied.mp3"}});
    // The length is stored as text, so a duration search has to convert it: "3:07" is 187 seconds
    // and "12:40" below is 760.
    insert_audio_tags(db, song, {{"title", "Urlaub am Meer"}, {"artist", "Die Band"}, {"duration", "3:07"}});
    insert_row(db, "audio_analysis", {{"asset_id", song}, {"bpm", 124.0}, {"danceability", 0.7}});
    long_song = insert_asset(db, {{"path", "/Musik/lang.flac"}});
    insert_audio_tags(db, long_song, {{"title", "Sinfonie"}, {"duration", "12:40"}});
    insert_row(db, "audio_analysis", {{"asset_id", long_song}, {"bpm", 80.0}, {"danceability", 0.2}});
    // The container is a comma-separated list, of which "mp4" is one entry. The next video has
    // "mp4a", which contains the same letters but must not match it.
    video = insert_asset(db, {{"path", "/Filme/clip.mov"},
                              {"video_codec", "H264"},
                              {"video_container", "mov,mp4,m4a"},
                              {"width", 1920},
                              {"height", 1080}});
    other_video =
        insert_asset(db, {{"path", "/Filme/alt.avi"}, {"video_codec", "mpeg4"}, {"video_container", "mp4a"}});
  }

  // Runs a query through the real listing on the catalogue file, so the generated SQL is executed
  // and not just built. The ids are compared with their order, and the tables below list them in
  // order of insertion.
  std::vector<std::int64_t> find(const std::string& query) {
    AssetScope scope;
    scope.query = query;
    auto ids = list_asset_ids_for_scope(dir.file("catalog.sqlite3"), scope, "modified_asc", std::nullopt);
    EXPECT_TRUE(ids.ok()) << query << ": " << ids.error_message();
    return ids.ok() ? ids.value() : std::vector<std::int64_t>{};
  }

  // Must stay ahead of db, whose initializer asks dir for the path of the new catalogue.
  testing::TempDir dir;
  db::Connection db;
  std::int64_t urlaub_underscore, urlaub_dash, song, long_song, video, other_video;
};

TEST_F(SearchCatalogTest, QueriesFindTheirAssets) {
  using Ids = std::vector<std::int64_t>;
  struct Case {
    std::string query;
    Ids found;
  };
  // Words are ANDed and "|" separates alternatives. After the star the path no longer counts, so
  // "* urlaub" finds the song by its title and neither photo. Several comparisons on one field all
  // have to hold: ">1000 <3000" drops the width 4000 and keeps 1920, and ">2:30 <5:00" means 150
  // to 300 seconds, which admits 187 but not 760. Ranges work alike: 124 lies in 120-128, and 0.2
  // in 0,1-0,5.
  const std::vector<Case> cases = {
      {"urlaub", {urlaub_underscore, urlaub_dash}},
      {"2024_Urlaub", {urlaub_underscore}},       // "_" is no wildcard
      {"jpg", {urlaub_underscore, urlaub_dash}},  // case ignored
      {"2024 berg", {urlaub_dash}},
      {"strand | lied", {urlaub_underscore, song}},
      {"* urlaub", {song}},  // the title tag, not the path
      {"* 100%", {urlaub_dash}},
      {"* 100%25", {}},
      {"* title: meer", {song}},
      {"* künstler band", {song}},
      {"* ort hamburg", {urlaub_underscore}},
      {"* kamera canon r5", {urlaub_underscore}},
      {"* Breite >1000", {urlaub_underscore, video}},
      {"* Breite >1000 <3000", {video}},
      {"* Höhe 600", {urlaub_dash}},
      {"* Laufzeit >2:30 <5:00", {song}},
      {"* Laufzeit >=760", {long_song}},
      {"* tempo.120-128", {song}},
      {"* tanz.0,1-0,5", {long_song}},
      {"* codec h264", {video}},
      {"* codec mp4", {video}},  // an entry of the container list
      {"* container mp4", {video}},
      {"* container mp4a", {other_video}},
      {"musik * laufzeit >600", {long_song}},
      {"musik * laufzeit >600 | tempo.120-130", {song, long_song}},
      {"* kamera nikon | Höhe 1080", {video}},
      // Name groups are ORed, their words ANDed; quotes are dropped and a no-break space separates.
      {"berg | strand 2024", {urlaub_underscore, urlaub_dash}},
      {"berg | strand 2023", {urlaub_dash}},
      {"\"strand\"\u00A02024_Urlaub", {urlaub_underscore}},
      // The name part and the metadata group must both hold.
      {"strand * ort hamburg kamera canon", {urlaub_underscore}},
      {"berg * ort hamburg", {}},
      // Field names in any case, with or without colon; both ends of a range; decimal commas.
      {"* HÖHE: >=600<=1080", {urlaub_dash, video}},
      {"* dauer 187,0", {song}},
      {"* duration: 0:03:07", {song}},
      {"* bmp.124", {song}},
      {"* tanz.0,6-0,9", {song}},
      {"* Titel urlaub meer", {song}},
      {"* Titel urlaub sinfonie", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.query), c.found) << c.query;
}

// The note is the only asset whose keywords hold these texts. For "* title am" it supplies both
// words, the second one inside "titel:am"; read as a title field, the query would find the song
// "Urlaub am Meer" instead.
TEST_F(SearchCatalogTest, WordsThatAreNoFieldOrRangeSearchAllFields) {
  // Read as a field or a range, each of these would find the song or nothing; as plain words they
  // find the note that holds them in its keywords. Without its colon "title" is a plain word; so are a
  // reversed or unreadable range, a capital prefix and a field name glued to its value.
  auto note = insert_asset(
      db, {{"path", "/Notizen/n.png"}, {"keywords", "title, tempo.130-120, Tempo.120, tempo.1e, titel:am"}});
  for (const char* q : {"* title am", "* tempo.130-120", "* Tempo.120", "* tempo.1e", "* titel:am"}) {
    EXPECT_EQ(find(q), std::vector<std::int64_t>{note}) << q;
  }
}

TEST_F(SearchCatalogTest, LongTextsAreRefusedInGermanBeforeSqliteSeesThem) {
  // Joins copies of a piece with the separator between them and none at the ends, so the number of
  // words or comparisons is exactly the number asked for.
  auto repeated = [](const std::string& piece, std::size_t times, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += (i ? separator : "") + piece;
    return out;
  };
  const std::string too_many = "Die Suche ist zu lang: höchstens 100 Suchwörter und 100 Vergleiche.";
  const std::string too_long = "Ein Suchwort ist zu lang: höchstens 1000 Byte.";
  // Hands back the raw result, since find() would record each expected refusal as a failure.
  auto search = [&](const std::string& query) {
    AssetScope scope;
    scope.query = query;
    return list_asset_ids_for_scope(dir.file("catalog.sqlite3"), scope, "modified_asc", std::nullopt);
  };
  // What SQLite would have answered in English: expression depth, LIKE pattern length.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {repeated("urlaub", 1000, " "), too_many},
      {repeated("urlaub", 1000, "|"), too_many},
      {"* " + repeated("meer", 101, " "), too_many},
      {repeated("a", 60, " ") + " * " + repeated("b", 41, " | "), too_many},  // both parts count
      {"* Breite " + repeated(">1", 101, ""), too_many},
      {"* Laufzeit " + repeated(">1", 60, "") + " | Laufzeit " + repeated("<9", 41, ""), too_many},
      {std::string(50001, 'x'), too_long},
      {"* " + std::string(1001, 'x'), too_long},
      // Refused before the text is split, however it is made up.
      {std::string(16 << 20, 'x'), "Die Suche ist zu lang: höchstens 131072 Byte."},
      {repeated("ab", 8 << 20, " "), "Die Suche ist zu lang: höchstens 131072 Byte."},
  };
  // The refused table sits just past the bounds where it can: 60 + 41 words across the star, or 60
  // + 41 comparisons across two groups, make 101, so the limits hold for the whole query and not
  // for each part. The word of 50001 letters stays under 131072 bytes and therefore gets the
  // word-length message, not the one for the whole text.
  for (const auto& [query, message] : refused) {
    auto started = std::chrono::steady_clock::now();
    auto result = search(query);
    // The time bound catches a refusal that comes only after the work is done: the largest query
    // has over eight million words. Failure messages show just the first 40 bytes, as the full
    // text would flood the output.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << query.substr(0, 40);
    ASSERT_FALSE(result.ok()) << query.substr(0, 40);
    EXPECT_EQ(result.error_message(), message) << query.substr(0, 40);
  }
  // At the bounds the real query runs and finds what it should.
  using Ids = std::vector<std::int64_t>;
  // One step below the refused sizes: 100 words, 100 comparisons and 1000 bytes still pass.
  // Repeating a condition does not change the result, so the expected ids are those of the single
  // word. Comparisons need no blanks between them, and ">1" a hundred times finds the three assets
  // that were given a width.
  const std::vector<std::pair<std::string, Ids>> accepted = {
      {repeated("urlaub", 100, " "), {urlaub_underscore, urlaub_dash}},
      {repeated("lied", 100, " | "), {song}},
      {"* " + repeated("meer", 100, " "), {song}},
      {"* " + repeated("band", 50, " | ") + " | " + repeated("sinfonie", 50, " | "), {song, long_song}},
      {"* Breite " + repeated(">1", 100, ""), {urlaub_underscore, urlaub_dash, video}},
      {std::string(1000, 'x'), {}},
      {"* " + std::string(1000, 'x'), {}},
  };
  for (const auto& [query, found] : accepted) {
    auto result = search(query);
    // Stops at a refusal, because the value on the next line exists only in a successful result.
    ASSERT_TRUE(result.ok()) << query.substr(0, 40) << ": " << result.error_message();
    EXPECT_EQ(result.value(), found) << query.substr(0, 40);
  }
}

}  // namespace
}  // namespace lumora::browse
