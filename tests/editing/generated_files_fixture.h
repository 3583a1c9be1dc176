// A started app with a catalogue, the real command table and one source root ("Bilder") in the
// test's own folder: for the operations that write new pictures beside their source.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "browse/catalog_rows.h"
#include "catalog/database.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::editing {

class GeneratedFilesTest : public ::testing::Test {
 protected:
  GeneratedFilesTest()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    EXPECT_TRUE(init.ok) << init.error();
    db = open_database(app.try_state<CatalogState>()->db_path).value();
    folder = dir.path() / "Bilder";
    std::filesystem::create_directories(folder);
    lumora::testing::insert_row(db, "roots", {{"path", folder.string()}, {"display_name", "Bilder"}});
  }

  // The names in the source root, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  db::Connection db;
  std::filesystem::path folder;
};

}  // namespace lumora::editing
