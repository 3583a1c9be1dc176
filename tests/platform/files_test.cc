#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "platform/process.h"
#include "platform/regular_file.h"
#include "testing/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicWrite, CreatesAndReplacesLeavingNoTemporaryFile) {
  lumora::testing::TempDir dir;
  fs::path target = dir.path() / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  ASSERT_TRUE(write_file_atomically(target, std::string("se\0cond", 7)));
  EXPECT_EQ(read_file(target).value(), std::string("se\0cond", 7));
  EXPECT_EQ(entries(dir.path()), 1u);
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_EQ(read_file(target).value(), "");
}

TEST(AtomicWrite, ReplacesALinkInsteadOfWritingThroughIt) {
  lumora::testing::TempDir dir;
  std::string victim = dir.write("victim.txt", "keep");
  fs::create_symlink(victim, dir.path() / "link.json");
  ASSERT_TRUE(write_file_atomically(dir.path() / "link.json", "new"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link.json"));
  EXPECT_EQ(read_file(dir.path() / "link.json").value(), "new");
  EXPECT_EQ(read_file(victim).value(), "keep");
}

TEST(AtomicWrite, FailureLeavesTargetAndFolderAsTheyWere) {
  lumora::testing::TempDir dir;
  // A missing folder: nothing can be created.
  auto missing = write_file_atomically(dir.path() / "absent" / "x.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error_message(), "No such file or directory");
  // A folder in the target's place cannot be renamed over: the temporary file goes again.
  fs::create_directory(dir.path() / "taken");
  dir.write("taken/inside", "stays");
  auto over_folder = write_file_atomically(dir.path() / "taken", "x");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error_message(), "Is a directory");
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_EQ(read_file(dir.path() / "taken" / "inside").value(), "stays");
}

TEST(AtomicWrite, NewFileGetsTheModeAskedFor) {
  lumora::testing::TempDir dir;
  mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_file_atomically(dir.path() / "private", "secret-free", 0600));
  ASSERT_TRUE(write_file_atomically(dir.path() / "shared", "x"));
  ::umask(old_mask);
  EXPECT_EQ(fs::status(dir.path() / "private").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir.path() / "shared").permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST(ReadFile, MissingFilesAndFoldersAndPresentFiles) {
  lumora::testing::TempDir dir;
  EXPECT_EQ(read_file(dir.path() / "none").error_message(), "No such file or directory");
  auto absent = read_file_if_present(dir.path() / "none");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  EXPECT_EQ(read_file(dir.path()).error_message(), "Keine reguläre Datei");
  EXPECT_FALSE(read_file_if_present(dir.path()));
  std::string big(200000, 'x');
  big[123456] = '\0';
  EXPECT_EQ(read_file(dir.write("big", big)).value(), big);  // more than one read's worth
}

// The one reader of small files from outside: whatever stands at the path, it answers at once with
// the bytes or a German reason, and never holds more than the cap.
TEST(ReadFile, WhatIsNoSmallRegularFileIsRefusedAtOnce) {
  lumora::testing::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir.file("zero");
  fs::create_symlink("/dev/zero", zero);
  const std::string huge = dir.write("huge", "");
  fs::resize_file(huge, (4u << 20) + 1);  // sparse
  const std::string at_cap = dir.write("at-cap", std::string(1000, 'x'));
  struct Case {
    std::string path;
    std::size_t cap;
    std::string error;  // empty: read
  } cases[] = {
      {fifo, kSettingsFileLimit, "Keine reguläre Datei"},
      {zero, kManifestFileLimit, "Keine reguläre Datei"},
      {"/dev/zero", kNoFileLimit, "Keine reguläre Datei"},
      {dir.path().string(), kSettingsFileLimit, "Keine reguläre Datei"},
      {huge, kSettingsFileLimit, "Datei ist zu groß (mehr als 4 MiB)"},
      {at_cap, 999, "Datei ist zu groß (mehr als 999 Bytes)"},
      {at_cap, 1000, ""},
      {dir.file("none"), kSettingsFileLimit, "No such file or directory"},
  };
  auto started = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    auto read = read_regular_file(c.path, c.cap);
    EXPECT_EQ(read ? "" : read.error_message(), c.error) << c.path;
    if (c.error == "No such file or directory") {
      auto present = read_regular_file_if_present(c.path, c.cap);
      ASSERT_TRUE(present) << present.error_message();
      EXPECT_FALSE(present->has_value());
    } else if (!c.error.empty()) {
      EXPECT_FALSE(read_regular_file_if_present(c.path, c.cap)) << c.path;
    }
  }
  EXPECT_EQ(read_file(fifo).error_message(), "Keine reguläre Datei");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(RegularFile, FollowsLinksAndRejectsEverythingElse) {
  lumora::testing::TempDir dir;
  std::string file = dir.write("f", "x");
  fs::create_symlink(file, dir.path() / "to-file");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(platform::is_regular_file(file));
  EXPECT_TRUE(platform::is_regular_file(dir.path() / "to-file"));
  EXPECT_FALSE(platform::is_regular_file(dir.path() / "dangling"));
  EXPECT_FALSE(platform::is_regular_file(dir.path() / "fifo"));
  EXPECT_FALSE(platform::is_regular_file(dir.path()));
  EXPECT_FALSE(platform::is_regular_file(dir.path() / "gone"));
}

TEST(FileKinds, AFolderIsFoundThroughLinksAndAnythingAtAPathWithout) {
  lumora::testing::TempDir dir;
  std::string file = dir.write("f", "x");
  fs::create_directory(dir.path() / "d");
  fs::create_directory_symlink(dir.path() / "d", dir.path() / "to-dir");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  struct Case {
    std::string name;
    bool directory;
    bool exists;
  };
  for (const auto& c : {Case{"d", true, true}, Case{"to-dir", true, true}, Case{"f", false, true},
                        Case{"dangling", false, true}, Case{"gone", false, false}}) {
    EXPECT_EQ(platform::is_directory(dir.path() / c.name), c.directory) << c.name;
    EXPECT_EQ(platform::exists(dir.path() / c.name), c.exists) << c.name;
  }
}

TEST(FileStatus, LinksAreFollowedOrDescribedAsAskedAndAFailureLeavesErrno) {
  lumora::testing::TempDir dir;
  std::string file = dir.write("f", "12345");
  const timespec stamp{1'700'000'000, 123'456'789};
  ASSERT_TRUE(set_modified_time(file, stamp));
  fs::create_symlink(file, dir.path() / "to-file");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");

  for (const char* name : {"f", "to-file"}) {
    auto followed = file_status((dir.path() / name).string());
    ASSERT_TRUE(followed) << name;
    EXPECT_TRUE(followed->is_regular_file()) << name;
    EXPECT_EQ(followed->size, 5) << name;
    EXPECT_EQ(followed->modified.tv_sec, stamp.tv_sec) << name;
    EXPECT_EQ(followed->modified.tv_nsec, stamp.tv_nsec) << name;
  }
  auto link = file_status((dir.path() / "to-file").string(), Links::NoFollow);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->is_symlink());
  EXPECT_FALSE(link->is_regular_file());

  errno = 0;
  EXPECT_FALSE(file_status((dir.path() / "dangling").string()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(file_status((dir.path() / "dangling").string(), Links::NoFollow));

  // The same file seen through a folder descriptor, an open descriptor and a path is one file.
  auto by_path = file_status(file);
  platform::Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  platform::Fd opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  auto at_link = file_status_at(folder.get(), "to-file", Links::NoFollow);
  auto at_target = file_status_at(folder.get(), "to-file", Links::Follow);
  auto of_fd = file_status_of(opened.get());
  ASSERT_TRUE(by_path && at_link && at_target && of_fd);
  EXPECT_TRUE(at_link->is_symlink());
  EXPECT_EQ(at_target->inode, by_path->inode);
  EXPECT_EQ(of_fd->inode, by_path->inode);
  EXPECT_EQ(of_fd->device, by_path->device);
}

TEST(FileStatus, FoldersAndPermissionsAreMadeAndChangedAsAsked) {
  lumora::testing::TempDir dir;
  std::string folder = (dir.path() / "made").string();
  ASSERT_TRUE(make_directory(folder, 0700));
  errno = 0;
  EXPECT_FALSE(make_directory(folder, 0700));
  EXPECT_EQ(errno, EEXIST);
  auto made = file_status(folder);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->is_directory());
  EXPECT_EQ(made->permissions(), 0700u & ~current_umask());

  ASSERT_TRUE(set_permissions(folder, 0750));
  EXPECT_EQ(file_status(folder)->permissions(), 0750u);
  EXPECT_EQ(file_status(folder)->mode & S_IFMT, static_cast<mode_t>(S_IFDIR));
}

TEST(ExactEntryNames, ListsEveryEntryOnceAndGivesUpOnTooManyOrNoFolder) {
  lumora::testing::TempDir dir;
  std::ofstream((dir.path() / "Bild.jpg").string()) << "x";
  std::filesystem::create_directory(dir.path() / "Ordner");
  std::filesystem::create_symlink(dir.path() / "fehlt", dir.path() / "kaputt");
  auto names = exact_entry_names(dir.path().string(), 100);
  if (!names) GTEST_SKIP() << "the temporary folder's file system may fold case";
  EXPECT_EQ(*names, (std::unordered_set<std::string>{".", "..", "Bild.jpg", "Ordner", "kaputt"}));
  EXPECT_FALSE(names->contains("bild.jpg"));
  EXPECT_FALSE(exact_entry_names(dir.path().string(), 4));  // five entries are more than four
  EXPECT_FALSE(exact_entry_names((dir.path() / "fehlt").string(), 100));
  EXPECT_FALSE(exact_entry_names((dir.path() / "Bild.jpg").string(), 100));
}

}  // namespace
}  // namespace lumora::platform
