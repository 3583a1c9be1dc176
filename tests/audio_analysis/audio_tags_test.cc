// Tag edits through the real command table: one field for a list of assets, in the catalogue only.
#include "audio_analysis/audio_tags.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "audio_catalog_fixture.h"
#include "core/time.h"
#include "platform/files.h"

namespace lumora::testing {
namespace {

// Each test stores its assets first, sends one field and one value through the command, then reads
// the table back with plain SQL, so a wrong write cannot be hidden by the code that normally reads
// tags. The command's answer and the stored rows are checked separately, because a refused or
// failed edit must also leave the rows alone.
class AudioTagEdits : public AudioCatalogTest {
 protected:
  Answer set(const Json& ids, const std::string& field, const Json& value) {
    return run("set_audio_metadata", {{"assetIds", ids}, {"field", field}, {"value", value}});
  }
  // The expected arrays below rely on this column order: the ten editable fields, then duration
  // and metadata_version, which an edit must not change. An asset without a row gives an empty
  // outer array.
  Json tags(std::int64_t id) {
    return rows(
        "SELECT title, artist, album, album_artist, track, disc, date, genre, composer, comment, "
        "duration, metadata_version FROM audio_metadata WHERE asset_id=" +
        std::to_string(id));
  }
};

TEST(AudioTagFields, UnknownNamesAreRefusedBeforeTheCatalogueIsOpened) {
  TempDir dir;
  CatalogState state;
  state.db_path = (dir.path() / "nie" / "catalog.sqlite3").string();
  // Besides wrong case and stray spaces, the list holds real columns of the table such as duration
  // and asset_id: existing in the table is not enough to make a name editable.
  for (const char* field : {"Title", "TITLE", "duration", "year", "indexed_at", "asset_id", "title ", "",
                            "title=1, artist", "metadata_version"}) {
    auto done = audio_analysis::set_audio_metadata(state, {1}, field, "x");
    EXPECT_EQ(done.error_message(), "Unbekanntes Audio-Tag-Feld") << field;
  }
  // Opening the catalogue first would be noticed here if it created the missing folder on its way.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nie"));
  // A known field gets as far as the catalogue, which cannot be opened there.
  EXPECT_NE(audio_analysis::set_audio_metadata(state, {1}, "title", "x").error_message(),
            "Unbekanntes Audio-Tag-Feld");
}

TEST_F(AudioTagEdits, EveryFieldIsWrittenAsGivenToItsOwnColumn) {
  auto song = asset("/m/lied.mp3");
  insert_audio_tags(db, song, {{"title", "Alt"}, {"duration", "3:05"}, {"metadata_version", 2}});
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"title", "Neu"},     {"artist", "Künstlerin"},
      {"album", "Album"},   {"album_artist", "Band"},
      {"track", "07"},      {"disc", "1/2"},
      {"date", "1999"},     {"genre", ""},
      {"composer", "K. M"}, {"comment", "a, b; 'c' \"d\""}};
  // One command per field on the same row, so an edit that reset its neighbours would show in the
  // comparison after the loop.
  for (const auto& [field, value] : edits) {
    auto done = set({song}, field, value);
    ASSERT_TRUE(done.ok) << field << ": " << done.error();
    EXPECT_TRUE(done.value.is_null());
  }
  // Duration and version 2 survive from the inserted row. In the sort check, "3:05" becomes 3 * 60
  // + 5 = 185; Json::array is spelled out there because a braced pair starting with a string would
  // turn into an object.
  EXPECT_EQ(tags(song), (Json{{"Neu", "Künstlerin", "Album", "Band", "07", "1/2", "1999", "", "K. M",
                               "a, b; 'c' \"d\"", "3:05", 2}}));
  // The track-title order reads the new title.
  EXPECT_EQ(rows("SELECT track_title_sort, duration_sort FROM assets WHERE id=" + std::to_string(song)),
            Json::array({Json::array({"Neu", 185})}));
}

TEST_F(AudioTagEdits, AnUntaggedAudioAssetGetsARowOtherMediaNone) {
  auto song = asset("/m/lied.FLAC");
  auto picture = asset("/m/bild.jpg");
  auto film = asset("/m/film.mp4");
  const std::int64_t before = now_timestamp();
  // A picture, a film and an unknown id are passed over without failing the call, and the song
  // between them is still written.
  auto done = set({picture, song, film, 424242}, "artist", "Chor");
  ASSERT_TRUE(done.ok) << done.error();
  // A row made by the edit starts at metadata_version 3 with the other tags null, whereas the
  // existing row in the test above kept its 2.
  EXPECT_EQ(tags(song), (Json{{nullptr, "Chor", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 3}}));
  auto indexed = rows("SELECT indexed_at FROM audio_metadata WHERE asset_id=" + std::to_string(song));
  EXPECT_GE(indexed[0][0].get<std::int64_t>(), before);
  EXPECT_EQ(rows("SELECT asset_id FROM audio_metadata ORDER BY asset_id"), (Json{{song}}));

  auto empty = set(Json::array(), "title", "x");
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_TRUE(empty.value.is_null());
}

TEST_F(AudioTagEdits, NullIsRefusedWhenTheArgumentsAreRead) {
  auto song = asset("/m/lied.mp3");
  auto answer = set({song}, "title", nullptr);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(rows("SELECT count(*) FROM audio_metadata"), (Json{{0}}));
}

TEST_F(AudioTagEdits, AFailureInTheMiddleOfTheListChangesNoRow) {
  auto first = asset("/m/a.mp3");
  auto second = asset("/m/b.mp3");
  auto third = asset("/m/c.mp3");
  insert_audio_tags(db, first, {{"album", "Alt"}});
  // The trigger fires on an update only, and the second asset has no row yet. The expected error
  // therefore needs its row to be created first and then updated, which leaves an insert to be
  // undone as well.
  db.exec("CREATE TRIGGER refuse_b BEFORE UPDATE OF album ON audio_metadata WHEN new.asset_id=" +
          std::to_string(second) + " BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  auto answer = set({first, second, third}, "album", "Neu");
  EXPECT_EQ(answer.error(), "gesperrt");
  // One transaction covers the list: the first asset is back at "Alt", and neither of the others
  // keeps a new row.
  EXPECT_EQ(rows("SELECT asset_id, album FROM audio_metadata ORDER BY asset_id"), (Json{{first, "Alt"}}));
}

TEST_F(AudioTagEdits, TheFileOnDiskIsNotTouched) {
  // The length is passed along because the text contains a zero byte, where a plain C string would
  // end.
  std::string path = dir.write("Musik/lied.mp3", std::string("ID3\x03\x00 tags and frames", 22));
  ::utimensat(AT_FDCWD, path.c_str(), std::array<timespec, 2>{{{1600000000, 0}, {1600000000, 0}}}.data(), 0);
  auto song = asset(path);
  ASSERT_TRUE(set({song}, "title", "Neu").ok);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Writing identical bytes back would pass the content check but move this time, so both are
  // compared.
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(platform::read_file(path).value(), std::string("ID3\x03\x00 tags and frames", 22));
}

}  // namespace
}  // namespace lumora::testing
