// The audio-tag sort keys of an item follow whatever its tag row says when it was last written.
#include "catalog/asset_sort_keys.h"

#include <gtest/gtest.h>

#include "catalog/database.h"
#include "catalog/schema.h"
#include "testing/temp_dir.h"

namespace lumora {
namespace {

TEST(AssetSortKeys, FollowTheTagTitleAndTheMinutesOfTheDurationText) {
  testing::TempDir dir;
  auto db = open_database(dir.file("c.sqlite3")).value();
  ensure_catalog_schema(db);
  db.exec(
      "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at) "
      "VALUES(1, '/m/a.mp3', 'a.mp3', 'mp3', 1, 1, 1)");
  auto keys = [&] {
    refresh_asset_sort_keys(db, 1);
    return db::query_text(db,
                          "SELECT COALESCE(track_title_sort, '-') || '|' || COALESCE(duration_sort, '-') "
                          "FROM assets WHERE id=1")
        .value();
  };
  EXPECT_EQ(keys(), "-|-") << "no tags yet";

  struct Case {
    std::optional<std::string> title, duration;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {"Lied", "4:05", "Lied|245"},
      {"", "1:02:03", "-|62"},      // only up to the second ":" counts, as in the
                                    // statistics
      {std::nullopt, "95", "-|-"},  // no ":" adds nothing and sorts first
      {"Zwei", "", "Zwei|-"},
      {"x", ":30", "x|30"},
      {"y", "abc:def", "y|0"},
  };
  for (const auto& c : cases) {
    db::execute(db,
                "INSERT INTO audio_metadata(asset_id, title, duration, indexed_at) VALUES(1, ?1, ?2, 1) "
                "ON CONFLICT(asset_id) DO UPDATE SET title=excluded.title, duration=excluded.duration",
                c.title, c.duration);
    EXPECT_EQ(keys(), c.keys) << c.title.value_or("NULL") << " / " << c.duration.value_or("NULL");
  }
  db.exec("DELETE FROM audio_metadata");
  EXPECT_EQ(keys(), "-|-") << "tags removed";
}

}  // namespace
}  // namespace lumora
