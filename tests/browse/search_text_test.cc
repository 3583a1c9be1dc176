// The search language: how texts split into conditions and values, its error texts, and what a table
// of queries finds in a small catalogue.
#include "browse/search_text.h"

#include <gtest/gtest.h>

#include "browse/asset_listing.h"
#include "browse/catalog_rows.h"
#include "testing/temp_dir.h"

namespace lumora::browse {
namespace {

using testing::insert_asset;
using testing::insert_audio_tags;
using testing::insert_row;

std::vector<SqlFragment> conditions(std::string_view query) {
  auto result = search_conditions(query);
  EXPECT_TRUE(result.ok()) << query << ": " << result.error_message();
  return result.ok() ? result.value() : std::vector<SqlFragment>{};
}

std::size_t count_of(const std::string& sql, const std::string& part) {
  std::size_t n = 0;
  for (auto at = sql.find(part); at != std::string::npos; at = sql.find(part, at + 1)) ++n;
  return n;
}

TEST(SearchConditions, EmptyTextsAndQuoteOnlyWordsGiveNothing) {
  for (const char* q : {"", "   ", "*", " * ", "\"\"", "\"\" \"", "| |", "\u00A0\u3000"}) {
    EXPECT_TRUE(conditions(q).empty()) << q;
  }
}

TEST(SearchConditions, NameGroupsAreOredAndWordsAnded) {
  auto c = conditions("urlaub | strand 2023");
  ASSERT_EQ(c.size(), 1u);
  std::vector<SqlValue> expected = {"%urlaub%", "%urlaub%", "%strand%", "%strand%", "%2023%", "%2023%"};
  EXPECT_EQ(c[0].params, expected);
  EXPECT_EQ(count_of(c[0].sql, " OR ("), 1u);  // two alternatives
  EXPECT_EQ(count_of(c[0].sql, ") AND ("), 1u);

  // Quotes are dropped; a no-break space separates words; LIKE wildcards are taken literally.
  auto quoted = conditions("\"Sommer\"\u00A02024_Urlaub");
  ASSERT_EQ(quoted.size(), 1u);
  std::vector<SqlValue> escaped = {"%Sommer%", "%Sommer%", "%2024\\_Urlaub%", "%2024\\_Urlaub%"};
  EXPECT_EQ(quoted[0].params, escaped);
}

TEST(SearchConditions, MetadataWordsFieldsAndRanges) {
  struct Case {
    const char* query;
    std::vector<SqlValue> params;
    const char* sql_part;
  };
  const std::vector<Case> cases = {
      {"* Höhe 600", {std::int64_t{600}}, "(a.height > 0 AND a.height = ?)"},
      {"* HÖHE: >=600<=800", {std::int64_t{600}, std::int64_t{800}}, "a.height >= ? AND a.height <= ?"},
      {"* Breite >1000 <3000",
       {std::int64_t{1000}, std::int64_t{3000}},
       "(a.width > 0 AND a.width > ? AND a.width < ?)"},
      {"* Laufzeit >2:30 <5:00", {150.0, 300.0}, " > ? AND "},
      {"* dauer 90,5", {90.5}, " = ?)"},
      {"* duration: 0:01:30", {90.0}, " = ?)"},
      {"* tempo.120-128", {120.0, 128.0}, "aa.bpm BETWEEN ? AND ?"},
      {"* bmp.90", {90.0, 90.0}, "aa.bpm BETWEEN ? AND ?"},
      {"* tanz.0,6-0,9", {0.6, 0.9}, "aa.danceability BETWEEN ? AND ?"},
      {"* title: urlaub", {"%urlaub%"}, "(am.title LIKE ? ESCAPE '\\')"},
      {"* Titel urlaub strand", {"%urlaub%", "%strand%"}, "(am.title LIKE ? ESCAPE '\\' AND am.title LIKE ?"},
      {"* codec h264", {"h264", "h264"}, "(a.video_codec = ? COLLATE NOCASE OR instr("},
      {"* container mp4", {"mp4"}, "instr(',' || lower(COALESCE(a.video_container, '')) || ','"},
      {"* kamera canon",
       {"%canon%"},
       "(COALESCE(a.camera_make, '') || ' ' || COALESCE(a.camera_model, '')) LIKE"},
  };
  for (const auto& c : cases) {
    auto result = conditions(c.query);
    ASSERT_EQ(result.size(), 1u) << c.query;
    EXPECT_EQ(result[0].params, c.params) << c.query;
    EXPECT_NE(result[0].sql.find(c.sql_part), std::string::npos) << c.query << "\n" << result[0].sql;
  }
}

TEST(SearchConditions, WordsThatAreNoFieldOrRangeSearchAllFields) {
  // Without its colon "title" is a plain word; a reversed or unreadable range, or a capital prefix,
  // is a plain word too.
  for (const char* q :
       {"* title urlaub", "* tempo.130-120 x", "* Tempo.120 x", "* tempo.1e x", "* titel:urlaub x"}) {
    auto c = conditions(q);
    ASSERT_EQ(c.size(), 1u) << q;
    EXPECT_EQ(c[0].params.size(), 94u) << q;
  }
}

TEST(SearchConditions, NamePartComesBeforeTheMetadataGroup) {
  auto c = conditions("ferien * ort Hamburg kamera canon");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].params, (std::vector<SqlValue>{"%ferien%", "%ferien%"}));
  EXPECT_EQ(c[1].params, (std::vector<SqlValue>{"%Hamburg%", "%canon%"}));
  EXPECT_EQ(count_of(c[1].sql, " LIKE ?"), 2u);
  EXPECT_EQ(count_of(c[1].sql, ") AND ("), 1u);
}

TEST(SearchConditions, MalformedMetadataFailsWithGermanText) {
  const std::string pixel = ": ganze nichtnegative Pixelzahl mit >, <, >=, <= oder = verwenden";
  const std::string duration =
      "Ungültige Laufzeit: Sekunden, M:SS oder H:MM:SS mit >, <, >=, <= oder = verwenden";
  struct Case {
    const char* query;
    std::string message;
  };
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
    ASSERT_FALSE(result.ok()) << c.query;
    EXPECT_EQ(result.error_message(), c.message) << c.query;
  }
}

TEST(ParseDurationText, SecondsMinutesAndHours) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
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
    urlaub_underscore = insert_asset(db, {{"path", "/Fotos/2024_Urlaub/strand.jpg"},
                                          {"width", 4000},
                                          {"height", 3000},
                                          {"camera_make", "Canon"},
                                          {"camera_model", "EOS R5"},
                                          {"location_name", "Hamburg, Deutschland"}});
    urlaub_dash = insert_asset(db, {{"path", "/Fotos/2024-Urlaub/berg.JPG"},
                                    {"width", 800},
                                    {"height", 600},
                                    {"keywords", "Berge, 100% Natur"}});
    song = insert_asset(db, {{"path", "/Musik/lied.mp3"}});
    insert_audio_tags(db, song, {{"title", "Urlaub am Meer"}, {"artist", "Die Band"}, {"duration", "3:07"}});
    insert_row(db, "audio_analysis", {{"asset_id", song}, {"bpm", 124.0}, {"danceability", 0.7}});
    long_song = insert_asset(db, {{"path", "/Musik/lang.flac"}});
    insert_audio_tags(db, long_song, {{"title", "Sinfonie"}, {"duration", "12:40"}});
    insert_row(db, "audio_analysis", {{"asset_id", long_song}, {"bpm", 80.0}, {"danceability", 0.2}});
    video = insert_asset(db, {{"path", "/Filme/clip.mov"},
                              {"video_codec", "H264"},
                              {"video_container", "mov,mp4,m4a"},
                              {"width", 1920},
                              {"height", 1080}});
    other_video =
        insert_asset(db, {{"path", "/Filme/alt.avi"}, {"video_codec", "mpeg4"}, {"video_container", "mp4a"}});
  }

  std::vector<std::int64_t> find(const std::string& query) {
    AssetScope scope;
    scope.query = query;
    auto ids = list_asset_ids_for_scope(dir.file("catalog.sqlite3"), scope, "modified_asc", std::nullopt);
    EXPECT_TRUE(ids.ok()) << query << ": " << ids.error_message();
    return ids.ok() ? ids.value() : std::vector<std::int64_t>{};
  }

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
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.query), c.found) << c.query;
}

TEST_F(SearchCatalogTest, LongTextsAreRefusedInGermanBeforeSqliteSeesThem) {
  auto repeated = [](const std::string& piece, std::size_t times, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += (i ? separator : "") + piece;
    return out;
  };
  const std::string too_many = "Die Suche ist zu lang: höchstens 100 Suchwörter und 100 Vergleiche.";
  const std::string too_long = "Ein Suchwort ist zu lang: höchstens 1000 Byte.";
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
  };
  for (const auto& [query, message] : refused) {
    auto result = search(query);
    ASSERT_FALSE(result.ok()) << query.substr(0, 40);
    EXPECT_EQ(result.error_message(), message) << query.substr(0, 40);
  }
  // At the bounds the real query runs and finds what it should.
  using Ids = std::vector<std::int64_t>;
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
    ASSERT_TRUE(result.ok()) << query.substr(0, 40) << ": " << result.error_message();
    EXPECT_EQ(result.value(), found) << query.substr(0, 40);
  }
}

}  // namespace
}  // namespace lumora::browse
