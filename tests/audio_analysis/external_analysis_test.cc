// Importing an outside tool's analysis file through the real command table, with the open dialog
// answered by the test, and reading one asset's stored analysis back.
#include "audio_analysis/external_analysis.h"

#include <gtest/gtest.h>

#include "audio_catalog_fixture.h"
#include "core/time.h"

namespace lumora::testing {
namespace {

using audio_analysis::ExternalAudioAnalysisEntry;
using audio_analysis::parse_external_audio_analysis;

// A file that was read but has the wrong form gets the first prefix, one that could not be read as
// text gets the second. The tests fix these words and mostly leave the reason after them open.
constexpr std::string_view kNotJson = "Analyse-Datei ist kein gültiges JSON: ";
constexpr std::string_view kUnreadable = "Analyse-Datei konnte nicht gelesen werden: ";

// Tests index into these rows by position: analyzed_at is column 9, followed by the basic and the
// genre/mood times at 10 and 11. Keep the order when adding a column.
const char* const kAllColumns =
    "SELECT asset_id, bpm, tempo_confidence, musical_key, musical_scale, key_strength, danceability, "
    "genre_labels, mood_labels, analyzed_at, basic_analyzed_at, genre_mood_analyzed_at, engine_version, "
    "error FROM audio_analysis ORDER BY asset_id";

// An import takes its path from the scripted dialog, so a test queues an answer before it runs the
// command; with nothing queued the dialog returns no path, which counts as cancelling. The results
// are then read from the table itself, next to the imported and skipped counts of the answer.
class ExternalAnalysisImport : public AudioCatalogTest {
 protected:
  // Imports `text` as the chosen file.
  Answer import_text(const std::string& text) {
    // One queued answer serves exactly one dialog. The counter gives each import its own file,
    // analyse-0.json, analyse-1.json and so on, so a loop never reads an earlier text again.
    dialogs->answers.push_back({dir.write("analyse-" + std::to_string(files++) + ".json", text)});
    return run("import_external_audio_analysis");
  }
  int files = 0;
};

TEST(ExternalAnalysisDocument, BothShapesAndBothEntryFormsRead) {
  auto empty = parse_external_audio_analysis("[]");
  ASSERT_TRUE(empty) << empty.error_message();
  EXPECT_TRUE(empty->entries.empty());

  // Every alias once, members of other names beside them, and the same entry as ten values.
  auto doc = parse_external_audio_analysis(R"({"tool":"x","results":[
      {"filepath":"/m/a.mp3","bpm":120,"tempoConfidence":0.5,"key":"C","scale":"major","keyStrength":0.25,
       "danceability":1,"genre":"Rock, Pop","mood":"froh","engineVersion":"t 1","extra":{"a":[1]}},
      ["/m/a.mp3",120,0.5,"C","major",0.25,1,"Rock, Pop","froh","t 1"],
      {"file":"/m/b.mp3","bpm":null},
      ["/m/c.mp3",null,null,null,null,null,null,null,null,null]]})");
  ASSERT_TRUE(doc) << doc.error_message();
  ASSERT_EQ(doc->entries.size(), 4u);
  ExternalAudioAnalysisEntry full{"/m/a.mp3", 120.0, 0.5,         "C",    "major",
                                  0.25,       1.0,   "Rock, Pop", "froh", "t 1"};
  // The ten values stand in the order path, tempo, tempo confidence, key, scale, key strength,
  // danceability, genre, mood, engine version. Members with unknown names, here "tool" and
  // "extra", do not disturb the reading.
  EXPECT_EQ(doc->entries[0], full);
  EXPECT_EQ(doc->entries[1], full);
  ExternalAudioAnalysisEntry only_path;
  only_path.path = "/m/b.mp3";
  // A member that is null, one that is missing and a null in the ten-value form all end up as the
  // same unset field.
  EXPECT_EQ(doc->entries[2], only_path);
  only_path.path = "/m/c.mp3";
  EXPECT_EQ(doc->entries[3], only_path);
}

TEST_F(ExternalAnalysisImport, EmptyListsImportNothingAndBadShapesAreRefused) {
  // The refused texts below name this catalogued song, so a document accepted by mistake could
  // really write a row and be caught by the last check.
  asset("/m/a.mp3");
  for (const char* text : {"[]", R"({"results":[]})", R"({"version":2,"results":[]})"}) {
    auto answer = import_text(text);
    ASSERT_TRUE(answer.ok) << text << ": " << answer.error();
    EXPECT_EQ(answer.value, (Json{{"imported", 0}, {"skipped", 0}})) << text;
  }
  // Each of these is refused whole, with the reader's description after the fixed words, before
  // anything is written.
  const char* const refused[] = {
      "{}",
      R"({"results":{}})",
      R"({"results":[],"results":[]})",
      R"({"results":null})",
      "\"x\"",
      "[1,]",
      R"([{"path":"/m/a.mp3","bpm":1}] [])",
      R"([{"path":"/m/a.mp3","key":"C","musicalKey":"D"}])",
      R"([{"path":"/m/a.mp3","file":"/m/a.mp3"}])",
      R"([{"path":"/m/a.mp3","bpm":1,"bpm":2}])",
      R"([{"path":"/m/a.mp3","extra":1,"extra":2}])",
      R"([{"path":"/m/a.mp3","bpm":"120"}])",
      R"([{"path":"/m/a.mp3","genre":["Rock","Pop"]}])",
      R"([{"path":"/m/a.mp3","engineVersion":3}])",
      R"([{"path":"/m/a.mp3","bpm":true}])",
      R"([{"bpm":120}])",
      R"([{"path":null}])",
      R"([{"path":7}])",
      R"([["/m/a.mp3",120,null,null,null,null,null,null,null]])",
      R"([["/m/a.mp3",120,null,null,null,null,null,null,null,null,null]])",
      R"([["/m/a.mp3","120",null,null,null,null,null,null,null,null]])",
      R"([{"path":"/m/a.mp3","bpm":1},"/m/a.mp3"])",
  };
  // Several groups are covered: a missing or repeated list, two spellings of one field in the same
  // entry, repeated members even under unknown names, values of the wrong type, and value lists of
  // nine or eleven instead of ten.
  for (const char* text : refused) {
    auto answer = import_text(text);
    EXPECT_FALSE(answer.ok) << text;
    // The size check demands that a reason follows the prefix, without tying the test to the
    // reader's wording.
    EXPECT_TRUE(answer.error().starts_with(kNotJson) && answer.error().size() > kNotJson.size())
        << text << " → " << answer.error();
  }
  // The last refused text starts with a valid entry; an empty table shows that the whole document
  // is checked before the first write.
  EXPECT_EQ(rows(kAllColumns), Json::array());
}

TEST_F(ExternalAnalysisImport, TheDialogAsksForOneJsonFileAndCancellingAnswersNull) {
  asset("/m/a.mp3");
  // No answer is queued, so the dialog returns an empty list.
  auto answer = run("import_external_audio_analysis");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value.is_null());
  ASSERT_EQ(dialogs->shown.size(), 1u);
  const auto& shown = dialogs->shown[0];
  EXPECT_EQ(shown.title, "Externe Audioanalyse importieren");
  EXPECT_FALSE(shown.multiple);
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].name, "Audioanalyse JSON");
  EXPECT_EQ(shown.filters[0].patterns, std::vector<std::string>{"*.json"});
}

TEST_F(ExternalAnalysisImport, UnreadableFilesAreRefusedWithTheReason) {
  dialogs->answers.push_back({dir.file("fehlt.json")});
  auto missing = run("import_external_audio_analysis");
  // The reason is the system's own text for a missing file, passed on unchanged.
  EXPECT_EQ(missing.error(), std::string(kUnreadable) + "No such file or directory");

  // The bytes FF and FE cannot occur in UTF-8. Such a file counts as unreadable, not as broken
  // JSON, hence the other prefix.
  auto bad_utf8 = import_text("[{\"path\":\"/m/\xff\xfe.mp3\"}]");
  EXPECT_TRUE(bad_utf8.error().starts_with(kUnreadable)) << bad_utf8.error();
}

TEST_F(ExternalAnalysisImport, OnlyCatalogedAudioFilesByTheirExactPathAreWritten) {
  auto song = asset("/m/Lied.mp3");
  auto loud = asset("/m/LAUT.FLAC");
  asset("/m/bild.jpg");
  asset("/m/film.mp4");

  auto answer = import_text(R"([
      {"path":"/m/bild.jpg","bpm":1},
      {"path":"/m/film.mp4","bpm":1},
      {"path":"/m/fehlt.mp3","bpm":1},
      {"path":"/m/lied.mp3","bpm":1},
      {"path":"/m/Lied.mp3/","bpm":1},
      {"path":"/m//Lied.mp3","bpm":1},
      {"path":"/m/Lied.mp3","bpm":100,"genre":"Rock"},
      {"path":"/m/LAUT.FLAC","mood":"wild"},
      {"path":"/m/Lied.mp3","bpm":120}])");
  ASSERT_TRUE(answer.ok) << answer.error();
  // The counts are entries, not rows. Picture, film, unknown path, wrong case, trailing slash and
  // doubled slash make six skipped; two entries for Lied.mp3 and one for LAUT.FLAC make three
  // imported into two rows.
  EXPECT_EQ(answer.value, (Json{{"imported", 3}, {"skipped", 6}}));
  Json stored = rows("SELECT asset_id, bpm, genre_labels, mood_labels FROM audio_analysis ORDER BY asset_id");
  // Entries for the same song apply in file order: the second raises bpm from 100 to 120 and,
  // having no genre, leaves "Rock" from the first.
  EXPECT_EQ(stored, (Json{{song, 120.0, "Rock", nullptr}, {loud, nullptr, nullptr, "wild"}}));
}

TEST_F(ExternalAnalysisImport, AnEntryMergesIntoTheStoredRow) {
  auto old = asset("/m/alt.mp3");
  auto fresh = asset("/m/neu.mp3");
  // Different old times, 100 for the basic values and 200 for genre and mood, make it visible
  // which of the two an import moves.
  insert_row(db, "audio_analysis",
             {{"asset_id", old},
              {"bpm", 90.0},
              {"musical_key", "A"},
              {"genre_labels", "Jazz"},
              {"mood_labels", "ruhig"},
              {"analyzed_at", 100},
              {"basic_analyzed_at", 100},
              {"genre_mood_analyzed_at", 200},
              {"engine_version", "werkzeug 2"},
              {"error", "Datei war gesperrt"}});
  // The import takes its time from the clock, so it can only be checked against a range read
  // before and after.
  const std::int64_t before = now_timestamp();
  auto answer = import_text(R"([{"path":"/m/alt.mp3","bpm":128},
                                {"path":"/m/neu.mp3","danceability":0.5,"engine_version":"werkzeug 3"}])");
  const std::int64_t after = now_timestamp();
  ASSERT_TRUE(answer.ok) << answer.error();

  Json stored = rows(kAllColumns);
  ASSERT_EQ(stored.size(), 2u);
  const std::int64_t at = stored[0][9].get<std::int64_t>();
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  // Only bpm was given, so the key, genre and mood stay, and of the two group times just the basic
  // one moves while the other remains 200. The old error is cleared, and the engine becomes
  // "extern" because the entry names none; "werkzeug 2" is not kept.
  EXPECT_EQ(stored[0], (Json{old, 128.0, nullptr, "A", nullptr, nullptr, nullptr, "Jazz", "ruhig", at, at,
                             200, "extern", nullptr}));
  // Danceability belongs to the genre/mood group: its time is set and the basic one stays null.
  // Both rows are expected to carry the same time.
  EXPECT_EQ(stored[1], (Json{fresh, nullptr, nullptr, nullptr, nullptr, nullptr, 0.5, nullptr, nullptr, at,
                             nullptr, at, "werkzeug 3", nullptr}));
}

TEST_F(ExternalAnalysisImport, AFailingWriteLeavesTheTableAsItWas) {
  std::string entries = "[";
  std::int64_t hundredth = 0;
  // The refused row lies well inside the list, so 99 entries come before it and 50 after; a write
  // split into smaller transactions could leave some of them behind.
  for (int i = 1; i <= 150; ++i) {
    std::string path = "/m/lied-" + std::to_string(i) + ".mp3";
    auto id = asset(path);
    if (i == 100) hundredth = id;
    entries += (i > 1 ? "," : "") + Json{{"path", path}, {"bpm", i}}.dump();
  }
  entries += "]";
  insert_row(db, "audio_analysis", {{"asset_id", 1}, {"bpm", 60.0}, {"analyzed_at", 5}});
  db.exec("CREATE TRIGGER refuse_hundredth BEFORE INSERT ON audio_analysis WHEN new.asset_id=" +
          std::to_string(hundredth) + " BEGIN SELECT RAISE(ABORT, 'Datenträger voll'); END");
  // Taken after the seeded row and before the import, so the comparison at the end covers old
  // values as well as added rows.
  Json table = rows(kAllColumns);

  auto answer = import_text(entries);
  EXPECT_EQ(answer.error(), "Datenträger voll");
  EXPECT_EQ(rows(kAllColumns), table);
}

TEST_F(ExternalAnalysisImport, TheStoredRecordKeepsItsKeyOrderAndNoRowIsNull) {
  auto song = asset("/m/a.mp3");
  auto none = asset("/m/b.mp3");
  insert_row(db, "audio_analysis",
             {{"asset_id", song},
              {"bpm", 120.0},
              {"tempo_confidence", 0.5},
              {"musical_key", "F#"},
              {"musical_scale", "minor"},
              {"danceability", 0.75},
              {"analyzed_at", 1700000000},
              {"basic_analyzed_at", 1700000000},
              {"engine_version", "extern"}});
  // Comparing the dumped text fixes what a comparison of single members would miss: the order of
  // the keys, 120.0 with its decimal, and unset columns present as null instead of left out.
  EXPECT_EQ(ok("audio_analysis", {{"assetId", song}}).dump(),
            R"({"asset_id":)" + std::to_string(song) +
                R"(,"bpm":120.0,"tempo_confidence":0.5,"musical_key":"F#","musical_scale":"minor",)"
                R"("key_strength":null,"danceability":0.75,"genre_labels":null,"mood_labels":null,)"
                R"("analyzed_at":1700000000,"basic_analyzed_at":1700000000,"genre_mood_analyzed_at":null,)"
                R"("engine_version":"extern","error":null})");
  // A catalogued song without an analysis and an id that does not exist get the same null, not an
  // error.
  EXPECT_TRUE(ok("audio_analysis", {{"assetId", none}}).is_null());
  EXPECT_TRUE(ok("audio_analysis", {{"assetId", 999999}}).is_null());
}

}  // namespace
}  // namespace lumora::testing
