// The catalogue of the collection tests (initialize_app in a temp folder, the real command table in
// front of it) with the open dialog answered by the test, and whole rows read back for comparing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "shell/collection_fixture.h"

namespace lumora::testing {

class ScriptedOpenDialog final : public platform::DialogProvider {
 public:
  std::deque<std::vector<std::string>> answers;
  std::vector<platform::OpenFilesDialog> shown;

  std::optional<std::string> choose_folder(const platform::FolderDialog&) override { return std::nullopt; }
  std::vector<std::string> open_files(const platform::OpenFilesDialog& dialog) override {
    shown.push_back(dialog);
    if (answers.empty()) return {};
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::optional<std::string> save_file(const platform::SaveFileDialog&) override { return std::nullopt; }
};

class AudioCatalogTest : public shell::CollectionFixture {
 protected:
  AudioCatalogTest() { app.manage<platform::DialogProvider>(dialogs); }

  // The rows of a query as JSON arrays (null, integer, real or text per column), for comparing tables.
  Json rows(const std::string& sql) {
    db::Statement s(db, sql);
    Json out = Json::array();
    while (s.step()) {
      Json row = Json::array();
      for (int c = 0; c < s.column_count(); ++c) {
        switch (sqlite3_column_type(s.handle(), c)) {
          case SQLITE_NULL:
            row.push_back(nullptr);
            break;
          case SQLITE_INTEGER:
            row.push_back(s.int64(c));
            break;
          case SQLITE_FLOAT:
            row.push_back(s.real(c));
            break;
          default:
            row.push_back(s.text(c));
        }
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  std::shared_ptr<ScriptedOpenDialog> dialogs = std::make_shared<ScriptedOpenDialog>();
};

}  // namespace lumora::testing
