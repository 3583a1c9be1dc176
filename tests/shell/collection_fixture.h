// A catalogue behind the real command table for the collection and manual-order tests: commands go
// through the dispatcher with JSON as the page sends it, and the test reads the file directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "browse/catalog_rows.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::shell {

class CollectionFixture : public ::testing::Test {
 protected:
  CollectionFixture()
      : app(lumora::testing::paths_in((dir.path() / "data").string())), dispatcher(build_command_table()) {
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    EXPECT_TRUE(init.ok) << init.error();
    db_path = app.try_state<CatalogState>()->db_path;
    db = open_database(db_path).value();
  }

  lumora::testing::Answer run(const std::string& command, Json args = Json::object()) {
    return lumora::testing::call(dispatcher, app, command, std::move(args));
  }

  // The answer of a command that must succeed.
  Json ok(const std::string& command, Json args = Json::object()) {
    auto answer = run(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error();
    return answer.value;
  }

  std::int64_t asset(const std::string& path, Json extra = Json::object()) {
    extra["path"] = path;
    return lumora::testing::insert_asset(db, std::move(extra));
  }

  std::int64_t collection(const std::string& name, std::optional<std::int64_t> parent = std::nullopt) {
    return ok("create_collection", {{"name", name}, {"parentId", optional_json(parent)}}).get<std::int64_t>();
  }

  std::vector<std::int64_t> ids(const std::string& sql, std::int64_t param) {
    db::Statement s(db, sql);
    s.bind(1, param);
    std::vector<std::int64_t> out;
    while (s.step()) out.push_back(s.int64(0));
    return out;
  }

  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  Dispatcher dispatcher;
  std::string db_path;
  db::Connection db;
};

}  // namespace lumora::shell
