// Export numbers on a real catalogue file: the stored number, the folder scan of exported names,
// overflow, the rollback of a failed reservation, two reservations at once, and the names.
#include "audio_edit/export_numbers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "catalog/database.h"
#include "media/media_test_support.h"

namespace lumora::audio_edit {
namespace {

namespace fs = std::filesystem;
using media::testing_support::TestCatalog;

// Every test gets a fresh fixture, so catalogue and folder start without traces of other tests.
// Numbers are checked through stored(), on a connection separate from the one that reserved, so it
// sees what was committed rather than changes pending in an open transaction.
class ExportNumbers : public ::testing::Test {
 protected:
  std::optional<std::int64_t> stored(std::int64_t asset_id) {
    auto db = catalog.connect();
    return db::query_int(db, "SELECT export_number FROM audio_edit_state WHERE asset_id=?1", asset_id);
  }
  // The table is created first, since a fresh catalogue may not have it yet. The ASSERT here ends
  // only this helper, not the calling test. A second call for the same asset replaces its row.
  void store(std::int64_t asset_id, std::int64_t number) {
    auto db = catalog.connect();
    ASSERT_TRUE(ensure_audio_edit_state(db).ok());
    db::execute(db, "INSERT OR REPLACE INTO audio_edit_state(asset_id, export_number) VALUES(?1, ?2)",
                asset_id, number);
  }

  TestCatalog catalog;
  lumora::testing::TempDir folder;
};

TEST_F(ExportNumbers, TheFolderScanCountsOnlyExportedNamesOfTheStem) {
  // The next number is one above the larger of the stored number and the highest number found in
  // the folder: file 07 with 3 stored gives 8, while the same file with 12 stored gives 13. Names
  // that do not fit the pattern count as absent.
  const struct {
    std::vector<std::string> files;
    std::int64_t stored;
    std::uint64_t next;
  } cases[] = {
      {{}, 0, 1},
      {{"Interview.07_B02.wav"}, 3, 8},
      {{"Interview.07_B02.wav"}, 12, 13},
      {{"Interview.12_Bx.wav", "Interview.12_B.wav", "Interview.12B01.wav", "Interview.abc_B01.wav"}, 0, 1},
      {{"Interview.+9_B01.wav"}, 0, 10},
      {{"Interview.-9_B01.wav", "Interview.+_B01.wav", "Interview._B01.wav"}, 0, 1},
      {{"Interview.5_B3"}, 0, 6},
      {{"Interview.5_B3x.wav"}, 0, 1},
      {{"Interview.4_B01.mp3", "Interview.6_B02.mov"}, 0, 7},  // every kind of the same stem
      {{"Interview.5_B3.tmp.part"}, 0, 6},                     // only the digits before the next dot count
      {{"interview.9_B01.wav", "Interview-9_B01.wav", "XInterview.9_B01.wav"}, 0, 1},
      {{"Interview.18446744073709551616_B01.wav"}, 2, 3},  // beyond 64 bits: no number
      {{"Interview.9223372036854775806_B01.wav"}, 0, 9223372036854775807u},
  };
  std::int64_t asset = 0;
  for (const auto& c : cases) {
    // A folder per case keeps the files of earlier cases out of the scan.
    lumora::testing::TempDir dir;
    std::string source = dir.write("Interview.wav", "x");
    for (const auto& f : c.files) dir.write(f, "");
    asset = catalog.add_asset(source);
    // Cases with 0 write no row, so they also cover an asset that has never been exported.
    if (c.stored) store(asset, c.stored);
    auto db = catalog.connect();
    auto next = reserve_audio_export(db, asset, source);
    ASSERT_TRUE(next.ok()) << c.files.size() << " files: " << next.error_message();
    EXPECT_EQ(*next, c.next) << (c.files.empty() ? "none" : c.files[0]);
    // The reserved number itself is stored, not the one after it. The largest case,
    // 9223372036854775807, is the last value that fits the signed column.
    EXPECT_EQ(stored(asset), static_cast<std::int64_t>(c.next));
  }
}

TEST_F(ExportNumbers, ANumberThatCannotGrowOrBeStoredLeavesTheRowAsItWas) {
  std::string source = folder.write("Interview.wav", "x");
  auto asset = catalog.add_asset(source);
  store(asset, 5);
  {
    // This number is the largest that 64 unsigned bits can hold, so it is read as a number, but
    // adding one would overflow.
    folder.write("Interview.18446744073709551615_B01.wav", "");
    auto db = catalog.connect();
    EXPECT_EQ(reserve_audio_export(db, asset, source).error_message(), "Exportnummer ist zu groß");
    // SQLite reports autocommit as on only while no transaction is open on the connection.
    EXPECT_TRUE(sqlite3_get_autocommit(db.handle())) << "the transaction is ended";
    // Left in place, this file would cause the overflow again and hide the next case.
    fs::remove(folder.path() / "Interview.18446744073709551615_B01.wav");
  }
  EXPECT_EQ(stored(asset), 5);

  // One past the signed range: the catalogue cannot hold it.
  folder.write("Interview.9223372036854775807_B01.wav", "");
  // The file gives 9223372036854775807, and one more still fits the unsigned type but not SQLite's
  // signed 64-bit integer. The refusal therefore comes at a later point than the overflow above,
  // and the row must still hold 5.
  auto db = catalog.connect();
  auto refused = reserve_audio_export(db, asset, source);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error_message().find("9223372036854775808"), std::string::npos)
      << refused.error_message();
  EXPECT_TRUE(sqlite3_get_autocommit(db.handle()));
  EXPECT_EQ(stored(asset), 5);

  // A negative stored number is no number.
  store(asset, -4);
  // The file from the previous step is still in the folder, yet the error names -4: the bad stored
  // value is reported, not the number that cannot be stored.
  EXPECT_EQ(reserve_audio_export(db, asset, source).error_message(),
            "Integral value out of range at index 0: -4");
  EXPECT_EQ(stored(asset), -4);
}

TEST_F(ExportNumbers, AFolderThatCannotBeListedRefusesAndRollsBack) {
  auto asset = catalog.add_asset("/nowhere/at/all/Song.wav");
  auto db = catalog.connect();
  EXPECT_EQ(reserve_audio_export(db, asset, "/nowhere/at/all/Song.wav").error_message(),
            "No such file or directory (os error 2)");
  // The root has no parent folder to scan, which is reported differently from a parent that does
  // not exist.
  EXPECT_EQ(reserve_audio_export(db, asset, "/").error_message(), "Quellordner fehlt");
  EXPECT_TRUE(sqlite3_get_autocommit(db.handle()));
  // Neither attempt leaves a row behind, not even one with 0.
  EXPECT_EQ(stored(asset), std::nullopt);
}

TEST_F(ExportNumbers, TwoReservationsAtOnceGetConsecutiveNumbers) {
  std::string source = folder.write("Take.wav", "x");
  auto asset = catalog.add_asset(source);
  store(asset, 0);
  for (int round = 0; round < 5; ++round) {
    // Both tasks connect first and then wait on the shared future, so the time spent opening
    // connections does not separate the two reservations.
    std::promise<void> go;
    auto start = go.get_future().share();
    auto reserve = [&] {
      auto db = catalog.connect();
      start.wait();
      return reserve_audio_export(db, asset, source);
    };
    // The async policy forces real threads. A deferred task would run inside get(), one after the
    // other, and test no contention.
    auto a = std::async(std::launch::async, reserve);
    auto b = std::async(std::launch::async, reserve);
    go.set_value();
    auto first = a.get();
    auto second = b.get();
    ASSERT_TRUE(first.ok()) << first.error_message();
    ASSERT_TRUE(second.ok()) << second.error_message();
    // Either task may win, so only the pair is checked. Nothing is written to the folder, so the
    // numbers come from the stored row alone: round 0 gives 1 and 2, round 2 gives 5 and 6.
    EXPECT_EQ(std::min(*first, *second), static_cast<std::uint64_t>(2 * round + 1));
    EXPECT_EQ(std::max(*first, *second), static_cast<std::uint64_t>(2 * round + 2));
  }
}

TEST(AudioExportPath, NamesAndExtensions) {
  // Number and region are padded to at least two digits and grow beyond that. Without re-encoding
  // the extension is kept in lower case; with it, the extension follows the format written, so
  // .aac becomes .m4a and .wma becomes .wav. A name such as .wav is all stem and has no extension.
  const struct {
    std::string source;
    std::uint64_t number, region;
    bool reencode;
    std::string path;
  } cases[] = {
      {"/m/Interview.wav", 1, 1, false, "/m/Interview.01_B01.wav"},
      {"/m/Interview.wav", 1, 1, true, "/m/Interview.01_B01.wav"},
      {"/m/stem.flac", 100, 7, false, "/m/stem.100_B07.flac"},
      {"/m/Take.AIF", 1, 1, true, "/m/Take.01_B01.aiff"},
      {"/m/Take.AIF", 1, 1, false, "/m/Take.01_B01.aif"},
      {"/m/a.M4B", 2, 3, true, "/m/a.02_B03.m4a"},
      {"/m/a.aac", 2, 3, true, "/m/a.02_B03.m4a"},
      {"/m/a.Opus", 2, 3, true, "/m/a.02_B03.opus"},
      {"/m/a.wma", 2, 3, true, "/m/a.02_B03.wav"},
      {"/m/a.wma", 2, 3, false, "/m/a.02_B03.wma"},
      {"/m/Konzert.live.mp3", 3, 12, false, "/m/Konzert.live.03_B12.mp3"},
      {"/m/noext", 4, 1, false, "/m/noext.04_B01."},
      {"/m/noext", 4, 1, true, "/m/noext.04_B01.wav"},
      {"/m/.wav", 1, 1, false, "/m/.wav.01_B01."},
      {"/Top.mp3", 1, 1, false, "/Top.01_B01.mp3"},
      {"Bare.mp3", 1, 1, false, "Bare.01_B01.mp3"},
      {"/m/Film.mov", 18446744073709551615u, 0, false, "/m/Film.18446744073709551615_B00.mov"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audio_export_path(c.source, c.number, c.region, c.reencode), c.path) << c.source;
  }
  // A byte that is not valid UTF-8 becomes U+FFFD, whose three bytes are EF BF BD.
  EXPECT_EQ(export_stem("/m/B\xff.wav"), "B\xef\xbf\xbd");
}

TEST_F(ExportNumbers, TheExportedFilesRowByItsStoredPath) {
  auto id = catalog.add_asset("/m/Take.01_B01.wav");
  auto db = catalog.connect();
  EXPECT_EQ(exported_audio_asset_id(db, "/m/Take.01_B01.wav").value(), id);
  // The lookup needs the exact path. The message says the file was saved, because by then only the
  // catalogue entry is lacking.
  EXPECT_EQ(exported_audio_asset_id(db, "/m/Take.01_B02.wav").error_message(),
            "Datei gespeichert, Katalogaufnahme fehlgeschlagen: Query returned no rows");
}

}  // namespace
}  // namespace lumora::audio_edit
