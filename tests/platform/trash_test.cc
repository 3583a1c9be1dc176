// The freedesktop trash as this user's trash: the names entries get, the info files beside them, and
// which paths count as emptied from it.
#include "platform/trash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

// Sets HOME to a temporary folder and removes XDG_DATA_HOME, so the trash lies in
// .local/share/Trash below that folder and the real one stays untouched.
class UserTrash : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      // Only variables that were set are remembered. TearDown removes both before it restores
      // these, so one that was unset before ends up unset again.
      if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    }
    setenv("HOME", dir.path().c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  }
  // Built from the temporary folder and not from HOME, so it still gives the right path after a
  // test has removed HOME.
  std::string files() const { return dir.path().string() + "/.local/share/Trash/files"; }

  lumora::testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(UserTrash, EntriesKeepTheirNameUntilItIsTakenThenGetTheNextNumber) {
  struct Case {
    std::string name;
    bool folder;
    std::vector<std::string> names;  // of three entries of that name in turn
  };
  // The number goes before the last extension, hence "archive.tar 1.gz". A leading dot does not
  // begin an extension, and a bare dot at the end is dropped once a number is added: "ende."
  // becomes "ende 1".
  const Case cases[] = {
      {"IMG_0001.JPG", false, {"IMG_0001.JPG", "IMG_0001 1.JPG", "IMG_0001 2.JPG"}},
      {"Auftrag", true, {"Auftrag", "Auftrag 1", "Auftrag 2"}},
      {"archive.tar.gz", false, {"archive.tar.gz", "archive.tar 1.gz", "archive.tar 2.gz"}},
      {".hidden", false, {".hidden", ".hidden 1", ".hidden 2"}},
      {"ende.", false, {"ende.", "ende 1", "ende 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round creates the source afresh under the same name while the earlier entries stay in
    // the trash, which forces the next number.
    for (const auto& expected : c.names) {
      std::string path = dir.file("quelle/" + c.name);
      fs::create_directories(dir.path() / "quelle");
      if (c.folder) {
        // The inner folder makes the source non-empty, so the move has to take a whole tree.
        fs::create_directories(path + "/innen");
      } else {
        std::ofstream(path) << expected;
      }
      auto moved = move_path_to_user_trash(path);
      ASSERT_TRUE(moved) << moved.error_message();
      EXPECT_EQ(*moved, files() + "/" + expected);
      // symlink_status looks at the entry itself, so even a dangling link left at the old place
      // would fail this check.
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
      EXPECT_EQ(trash_info_path(*moved),
                dir.path().string() + "/.local/share/Trash/info/" + expected + ".trashinfo");
      EXPECT_TRUE(fs::exists(*trash_info_path(*moved)));
    }
  }
  EXPECT_EQ(trash_info_path("/somewhere/else.jpg"), std::nullopt);
}

TEST_F(UserTrash, WhatCannotBeTrashedSaysWhy) {
  // Neither "/" nor a path ending in ".." has a last component that could name an entry.
  EXPECT_EQ(move_path_to_user_trash("/").error_message(), "Dateiname nicht lesbar");
  EXPECT_EQ(move_path_to_user_trash(dir.file("a/..")).error_message(), "Dateiname nicht lesbar");
  EXPECT_EQ(move_path_to_user_trash(dir.file("fehlt.jpg")).error_message(), "No such file or directory");
  std::string file = dir.write("a.jpg", "a");
  // With XDG_DATA_HOME already removed by SetUp, nothing is left to locate the trash; the file
  // must then stay where it is.
  unsetenv("HOME");
  EXPECT_EQ(move_path_to_user_trash(file).error_message(), "HOME nicht gesetzt");
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(UserTrash, OnlyATrashPathWithoutItsFileCountsAsEmptied) {
  fs::create_directories(files() + "/Ordner");
  std::ofstream(files() + "/da.jpg") << "x";
  std::string outside_missing = dir.file("weg.jpg");
  // A folder at the path does not count as the file, so "Ordner" is reported missing although it
  // exists. "Trash2" shows that a similar beginning does not make a path part of the trash.
  const std::pair<std::string, bool> cases[] = {
      {files() + "/da.jpg", false},
      {files() + "/weg.jpg", true},
      {files() + "/Ordner", true},
      {outside_missing, false},
      {dir.path().string() + "/.local/share/Trash2/weg.jpg", false},
  };
  for (const auto& [path, missing] : cases) EXPECT_EQ(is_missing_from_user_trash(path), missing) << path;
  // Without HOME no trash folder is known, so the same path that counted as emptied above no
  // longer does.
  unsetenv("HOME");
  EXPECT_FALSE(is_missing_from_user_trash(files() + "/weg.jpg"));
}

}  // namespace
}  // namespace lumora::platform
