/*
 * Checks the key-value table that holds a catalogue's name and cache id: the defaults for absent
 * keys, replacing and deleting values, and the error when the table does not exist. An absent key
 * and a stored empty string are kept apart throughout, as only absence brings in a default.
 */
#include "catalog/catalog_meta.h"

#include <gtest/gtest.h>

#include "catalog/database.h"
#include "testing/temp_dir.h"

namespace lumora {
namespace {

class CatalogMetaTest : public ::testing::Test {
 protected:
  // The table is made by hand, so it starts without rows and the defaults can be seen.
  void SetUp() override {
    db_ = open_database(dir_.file("meta.sqlite3")).value();
    db_.exec("CREATE TABLE catalog_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  }
  // Declared before the connection, so the connection closes before the folder goes.
  lumora::testing::TempDir dir_;
  db::Connection db_;
};

TEST_F(CatalogMetaTest, DefaultsWhenKeysAreAbsent) {
  EXPECT_EQ(catalog_display_name(db_), "Hauptkatalog");
  EXPECT_EQ(catalog_cache_id(db_), "main");
  EXPECT_EQ(catalog_meta_value(db_, "saved_path"), std::nullopt);
}

TEST_F(CatalogMetaTest, UpsertDeleteAndStoredEmptyValues) {
  set_catalog_meta(db_, "saved_path", std::nullopt);  // deleting a missing key is fine
  EXPECT_EQ(db_.total_changes(), 0);
  set_catalog_meta(db_, "name", "Erster");
  set_catalog_meta(db_, "name", "Zweiter");
  EXPECT_EQ(db::query_int(db_, "SELECT COUNT(*) FROM catalog_meta WHERE key='name'"), 1);
  EXPECT_EQ(catalog_display_name(db_), "Zweiter");
  // An empty name is a value and is returned as it stands.
  set_catalog_meta(db_, "name", "");
  EXPECT_EQ(catalog_display_name(db_), "");
  set_catalog_meta(db_, "cache_id", "");
  EXPECT_EQ(catalog_cache_id(db_), "");
  EXPECT_EQ(catalog_meta_value(db_, "cache_id"), "");
  set_catalog_meta(db_, "cache_id", std::nullopt);
  EXPECT_EQ(catalog_cache_id(db_), "main");
}

TEST_F(CatalogMetaTest, NewCacheIdShape) {
  std::string id = new_catalog_cache_id();
  // 44 is the 8 characters of "catalog-" plus 36, the length of a UUID in text form.
  EXPECT_EQ(id.size(), 44u);
  EXPECT_TRUE(id.starts_with("catalog-"));
  EXPECT_NE(id, new_catalog_cache_id());
}

TEST(CatalogMeta, MissingTableGivesSqliteText) {
  lumora::testing::TempDir dir;
  auto db = open_database(dir.file("empty.sqlite3")).value();
  // A missing table is not treated like a missing key: the call throws SQLite's own message and
  // does not fall back to the default name.
  try {
    catalog_display_name(db);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "no such table: catalog_meta");
  }
}

}  // namespace
}  // namespace lumora
