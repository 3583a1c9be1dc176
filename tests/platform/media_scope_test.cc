// The media scope follows its folder source: a folder added is seen at the next refused check, a
// folder taken away leaves within the refresh age; explicit files and folders stay.
#include "platform/media_scope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/temp_dir.h"

namespace lumora::platform {
namespace {

using namespace std::chrono_literals;

TEST(MediaScope, FollowsItsFolderSourceBothWays) {
  testing::TempDir dir;
  std::string a = dir.write("a/photo.jpg", "x"), b = dir.write("b/photo.jpg", "x");
  std::string output = dir.write("out/made.jpg", "x"), neighbour = dir.write("out/other.jpg", "x");
  std::vector<std::string> folders = {dir.file("a")};
  MediaScope scope;
  scope.set_folder_source([&] { return MediaScope::Folders{folders, {}}; });
  scope.add_file(output);
  EXPECT_TRUE(scope.allows(a));
  EXPECT_FALSE(scope.allows(b));
  EXPECT_TRUE(scope.allows(output));
  EXPECT_FALSE(scope.allows(neighbour));  // a file, not its folder

  folders.push_back(dir.file("b"));
  std::this_thread::sleep_for(150ms);  // past the gap between refreshes on a refusal
  EXPECT_TRUE(scope.allows(b));

  folders = {dir.file("b")};
  EXPECT_TRUE(scope.allows(a));  // still the last answer for a moment
  std::this_thread::sleep_for(2100ms);
  EXPECT_FALSE(scope.allows(a));
  EXPECT_TRUE(scope.allows(b));
  EXPECT_TRUE(scope.allows(output));
}

TEST(MediaScope, AFolderOfItsOwnFilesLeavesItsSubfoldersOut) {
  testing::TempDir dir;
  std::string own = dir.write("edit/photo.jpg", "x"), hidden = dir.write("edit/.tmp.jpg", "x");
  std::string below = dir.write("edit/sub/photo.jpg", "x"), beside = dir.write("edit-2/photo.jpg", "x");
  MediaScope scope;
  scope.add_folder_files(dir.file("edit"));
  EXPECT_TRUE(scope.allows(own));
  EXPECT_FALSE(scope.allows(hidden));
  EXPECT_FALSE(scope.allows(below));
  EXPECT_FALSE(scope.allows(beside));
  EXPECT_FALSE(scope.allows(dir.file("edit")));
}

TEST(MediaScope, ComponentsNotPrefixes) {
  EXPECT_TRUE(path_is_at_or_below("/photos/a.jpg", "/photos"));
  EXPECT_TRUE(path_is_at_or_below("/photos", "/photos"));
  EXPECT_FALSE(path_is_at_or_below("/photos-private/a.jpg", "/photos"));
  EXPECT_TRUE(path_is_at_or_below("/x", "/"));
  EXPECT_FALSE(resolved_path("relative/a.jpg"));
  EXPECT_FALSE(resolved_path(std::string_view("/tmp\0/x", 7)));
}

}  // namespace
}  // namespace lumora::platform
