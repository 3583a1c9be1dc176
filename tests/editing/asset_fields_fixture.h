// A catalogue made by initialize_app in a temp folder, a few asset rows in it, and the real command
// table in front of it: the field edits are called with JSON as the page sends it and read back with
// plain SQL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browse/catalog_rows.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::testing {

class AssetFieldsTest : public ::testing::Test {
 protected:
  AssetFieldsTest()
      : app(paths_in((dir.path() / "data").string())), dispatcher(shell::build_command_table()) {
    auto init = call(dispatcher, app, "initialize_app");
    EXPECT_TRUE(init.ok) << init.error();
    db_path = app.try_state<CatalogState>()->db_path;
  }

  Answer run(const std::string& command, Json args) {
    return call(dispatcher, app, command, std::move(args));
  }

  db::Connection connect() { return open_database(db_path).value(); }

  // `count` new assets with the given column value (or NULL), their ids in order.
  std::vector<std::int64_t> add_assets(int count, const std::string& column = "keywords",
                                       const Json& value = nullptr) {
    auto db = connect();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
      ids.push_back(
          insert_asset(db, {{"path", "/Bilder/" + std::to_string(next_file++) + ".jpg"}, {column, value}}));
    }
    return ids;
  }

  std::optional<std::string> text_of(std::int64_t id, const std::string& column) {
    auto db = connect();
    db::Statement s(db, "SELECT " + column + " FROM assets WHERE id=?1");
    s.bind(1, id);
    EXPECT_TRUE(s.step()) << "no asset " << id;
    return s.opt_text(0);
  }

  void set_text(std::int64_t id, const std::string& column, const std::optional<std::string>& value) {
    auto db = connect();
    db::execute(db, "UPDATE assets SET " + column + "=?1 WHERE id=?2", value, id);
  }

  TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::string db_path;
  int next_file = 0;
};

inline Json text_or_null(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace lumora::testing
