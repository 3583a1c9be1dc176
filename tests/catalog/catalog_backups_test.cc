/*
 * Tests how the backups of a catalogue are named, counted and pruned. The prefix ties these steps
 * together: it comes from the stem of the saved file or else from the catalogue's name, a new
 * backup adds date and time to it, and status and pruning count only files whose names fit it.
 * Names decide what belongs to the catalogue, file times decide which three stay. Backups taken by
 * create_catalog_backup are opened as databases, while pruning is tried on touched files with set
 * times.
 */
#include "catalog/catalog_backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "catalog/catalog_save.h"
#include "catalog_files_support.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using lumora::testing::names_in;
using lumora::testing::touch;

class CatalogBackupsTest : public ::testing::Test {
 protected:
  void name_catalog(const std::string& name) {
    auto db = f.open();
    set_catalog_meta(db, "name", name);
  }
  // A larger mtime means a newer file: the time is set to 1000 hours ago plus that many seconds,
  // so these files all lie well in the past.
  std::string backup(const std::string& name, std::int64_t mtime) {
    std::string path = f.state->backups_dir + "/" + name;
    touch(path);
    fs::last_write_time(
        path, fs::file_time_type::clock::now() - std::chrono::hours(1000) + std::chrono::seconds(mtime));
    return path;
  }

  lumora::testing::CatalogFixture f;
};

TEST_F(CatalogBackupsTest, NoFolderMeansNoBackupsUntilTheFirstIsTaken) {
  auto status = catalog_backup_status(*f.state);
  ASSERT_TRUE(status) << status.error_message();
  EXPECT_EQ(
      Json(*status).dump(),
      R"({"count":0,"catalog_name":"Hauptkatalog","saved_path":null,"backup_prefix":"Hauptkatalog-Sicherheitskopie-"})");
  // The result is the number of backups left, not the number deleted. A folder that does not exist
  // counts as holding none and is not made.
  EXPECT_EQ(prune_catalog_backups_to_three("Hauptkatalog-Sicherheitskopie-", *f.state).value(), 0u);
  EXPECT_FALSE(fs::exists(f.state->backups_dir));

  auto created = create_catalog_backup(*f.state);
  ASSERT_TRUE(created) << created.error_message();
  EXPECT_TRUE(is_backup_file_name(fs::path(*created).filename().string(), "Hauptkatalog-Sicherheitskopie-"))
      << *created;
  EXPECT_EQ(lumora::testing::integrity(*created), "ok");
  EXPECT_EQ(catalog_backup_status(*f.state)->count, 1u);
}

TEST_F(CatalogBackupsTest, TwoBackupsInOneSecondAreBothKept) {
  auto first = create_catalog_backup(*f.state);
  {
    auto db = f.open();
    lumora::testing::insert_asset(db, {{"path", "/m/new.jpg"}});
  }
  auto second = create_catalog_backup(*f.state);
  ASSERT_TRUE(first && second);
  // The first 45 characters are the 30 of Hauptkatalog-Sicherheitskopie- plus 15 for date and
  // time, such as 20250105-000000. Only when they agree did both backups fall into one second, and
  // then the second needs the suffix -1; if the clock moved on, the names differ anyway.
  if (fs::path(*first).filename().string().substr(0, 45) ==
      fs::path(*second).filename().string().substr(0, 45)) {
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(second->ends_with("-1.sqlite3")) << *second;
  }
  EXPECT_EQ(lumora::testing::count_rows(*first, "SELECT COUNT(*) FROM assets"), 0);
  EXPECT_EQ(lumora::testing::count_rows(*second, "SELECT COUNT(*) FROM assets"), 1);
}

TEST_F(CatalogBackupsTest, BackupCarriesTheCataloguesIdentity) {
  {
    auto db = f.open();
    set_catalog_meta(db, "saved_path", "/home/u/Reise 2024.sqlite3");
  }
  auto created = create_catalog_backup(*f.state);
  ASSERT_TRUE(created) << created.error_message();
  EXPECT_NE(created->find("/Reise 2024-Sicherheitskopie-"), std::string::npos);
  EXPECT_EQ(lumora::testing::meta_of(*created, "saved_path"), "/home/u/Reise 2024.sqlite3");
  EXPECT_EQ(lumora::testing::meta_of(*created, "cache_id"),
            lumora::testing::meta_of(f.state->db_path, "cache_id"));
}

TEST_F(CatalogBackupsTest, PruneKeepsTheThreeNewestByTimeAndTouchesNothingElse) {
  name_catalog("Foto");
  const std::string p = "Foto-Sicherheitskopie-";
  // Names say the opposite of the times: the times decide.
  backup(p + "20250105-000000.sqlite3", 1);
  backup(p + "20250104-000000.sqlite3", 2);
  backup(p + "20250103-000000.sqlite3", 3);
  backup(p + "20250102-000000-1.sqlite3", 4);
  backup(p + "20250101-000000.sqlite3", 5);
  // Near misses that are never counted or deleted.
  const std::vector<std::string> others = {
      "Fotos-Sicherheitskopie-20240101-000000.sqlite3",
      "Foto-Sicherheitskopie-Alt-20240101-000000.sqlite3",
      p + "20240101-000000.SQLITE3",
      p + "20240101-000000.db",
      p + "20240101-000000.sqlite3-wal",
      p + "20240101-000000.sqlite3-shm",
      p + "2024-01-01.sqlite3",
      p + "20240101-000000-x.sqlite3",
  };
  // Time 0 makes these the oldest, so they would be the first to go if the name check let one
  // through.
  for (const auto& name : others) backup(name, 0);
  // A folder and a link with fitting names do not count: the status below says 5, not 7. The link
  // points to the live catalogue, which must still be there after pruning.
  fs::create_directory(f.state->backups_dir + "/" + p + "20200101-000000.sqlite3");
  fs::create_symlink(f.state->db_path, f.state->backups_dir + "/" + p + "20200102-000000.sqlite3");

  auto status = catalog_backup_status(*f.state);
  ASSERT_TRUE(status) << status.error_message();
  EXPECT_EQ(status->backup_prefix, p);
  EXPECT_EQ(status->count, 5u);
  auto left = prune_catalog_backups_to_three(p, *f.state);
  ASSERT_TRUE(left) << left.error_message();
  EXPECT_EQ(*left, 3u);
  auto names = names_in(f.state->backups_dir);
  for (const auto& gone : {p + "20250105-000000.sqlite3", p + "20250104-000000.sqlite3"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
  }
  for (const auto& kept : others) EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;
  EXPECT_TRUE(fs::is_directory(f.state->backups_dir + "/" + p + "20200101-000000.sqlite3"));
  EXPECT_TRUE(fs::exists(f.state->db_path));
  EXPECT_EQ(prune_catalog_backups_to_three(p, *f.state).value(), 3u);
}

TEST_F(CatalogBackupsTest, EqualTimesKeepThreeAndRefusedPrefixesTouchNothing) {
  const std::string p = "Urlaub-Sicherheitskopie-";
  // The first name has the day 00 and still counts, or 4 files would be left at the end: the stamp
  // is not checked as a calendar date.
  for (int i = 0; i < 5; ++i) backup(p + "2025010" + std::to_string(i) + "-000000.sqlite3", 7);
  EXPECT_EQ(prune_catalog_backups_to_three(p, *f.state).value(), 3u);
  for (const std::string bad :
       {"-Sicherheitskopie-", "a/b-Sicherheitskopie-", "a\\b-Sicherheitskopie-", "x", ""}) {
    EXPECT_EQ(prune_catalog_backups_to_three(bad, *f.state).error_message(),
              "Ungültige Zuordnung der Sicherheitskopien")
        << bad;
  }
  EXPECT_EQ(names_in(f.state->backups_dir).size(), 3u);
}

TEST_F(CatalogBackupsTest, PrefixFollowsTheSavedStemOrTheName) {
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    const char* prefix;
  } cases[] = {
      {"Hauptkatalog", std::nullopt, "Hauptkatalog-Sicherheitskopie-"},
      {"Urlaub?", std::nullopt, "Urlaub-Sicherheitskopie-"},
      {"Urlaub!", std::nullopt, "Urlaub-Sicherheitskopie-"},
      {"egal", "/Volumes/X/Reise 2024.sqlite3", "Reise 2024-Sicherheitskopie-"},
  };
  for (const auto& c : cases) {
    {
      auto db = f.open();
      set_catalog_meta(db, "name", c.name);
      // Without a saved path the name decides, less its ? or !; with one, the stem of the saved
      // file wins over the name egal.
      set_catalog_meta(db, "saved_path", c.saved);
    }
    EXPECT_EQ(catalog_backup_prefix(f.state->db_path), c.prefix) << c.name;
  }
  // A file that cannot be read as a catalogue yields a general prefix instead of an error.
  std::string broken = f.dir.write("broken.sqlite3", "not a catalogue, only some text bytes here");
  EXPECT_EQ(catalog_backup_prefix(broken), "Katalog-Sicherheitskopie-");
}

}  // namespace
}  // namespace lumora
