/*
 * Checks the file helpers on real files in a temporary folder: replacing a file in one step,
 * reading, asking for status with or without following links, listing names, and temporary files
 * that are published under their final name. A temporary file is created next to its target,
 * written, and then published; until that succeeds it can be tried under another name, and
 * dropping it removes it. Entry counts after each step show whether something was left behind.
 * Several expectations depend on the umask, which belongs to the whole process, so those tests set
 * a known one and put the old one back.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unordered_set>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

// Counts hidden entries as well, so a forgotten temporary file raises the number; the iterator
// itself leaves out the dot entries.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicWrite, CreatesAndReplacesLeavingNoTemporaryFile) {
  lumora::testing::TempDir dir;
  fs::path target = dir.path() / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  // The explicit length of 7 keeps the NUL and what follows it, which shows that content is
  // handled as bytes and does not end at a NUL.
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
  // The new file takes over the link's name, so the link is gone and its former target keeps its
  // content.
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
  // Only the folder itself may be counted: a temporary file left after the failed rename would
  // make it two.
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_EQ(read_file(dir.path() / "taken" / "inside").value(), "stays");
}

TEST(AtomicWrite, NewFileGetsTheModeAskedFor) {
  lumora::testing::TempDir dir;
  // A new file's mode is narrowed by the umask, so a fixed 022 makes the result predictable
  // whatever the caller's setting is.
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
  // A missing file is a success without a value here, while read_file reports it as an error.
  // Other failures, such as a folder in the file's place, are errors in both.
  auto absent = read_file_if_present(dir.path() / "none");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  EXPECT_EQ(read_file(dir.path()).error_message(), "Is a directory");
  EXPECT_FALSE(read_file_if_present(dir.path()));
  std::string big(200000, 'x');
  big[123456] = '\0';
  EXPECT_EQ(read_file(dir.write("big", big)).value(), big);  // more than one read's worth
}

TEST(RegularFile, FollowsLinksAndRejectsEverythingElse) {
  lumora::testing::TempDir dir;
  std::string file = dir.write("f", "x");
  fs::create_symlink(file, dir.path() / "to-file");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  // A fifo has to be judged by its status alone, since opening one for reading would wait for a
  // writer.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(platform::is_regular_file(file));
  // The namespace is spelled out because an fs::path argument also brings in std::filesystem's
  // function of the same name.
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
  // The two questions differ on the dangling link: it leads to no folder, but the name is taken,
  // so exists must say yes. Asking through the link would report it like the missing entry.
  for (const auto& c : {Case{"d", true, true}, Case{"to-dir", true, true}, Case{"f", false, true},
                        Case{"dangling", false, true}, Case{"gone", false, false}}) {
    EXPECT_EQ(platform::is_directory(dir.path() / c.name), c.directory) << c.name;
    EXPECT_EQ(platform::exists(dir.path() / c.name), c.exists) << c.name;
  }
}

TEST(FileStatus, LinksAreFollowedOrDescribedAsAskedAndAFailureLeavesErrno) {
  lumora::testing::TempDir dir;
  std::string file = dir.write("f", "12345");
  // The odd nanoseconds reveal any rounding to whole seconds or microseconds on the way in or out.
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

  // Cleared first so that ENOENT can only come from the call below and not from an earlier one.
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
  // An inode number is unique only within one file system, so it takes the device as well to say
  // that two names mean the same file.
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
  // Creating a folder applies the umask to the mode asked for, so the expectation is narrowed the
  // same way. Changing permissions afterwards does not, which is why 0750 is expected exactly.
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
  // An empty result covers several reasons: too many entries, no readable folder, or a file system
  // that might treat upper and lower case as equal, where exact names would prove nothing. Only
  // the last one can apply here, so it skips the test.
  auto names = exact_entry_names(dir.path().string(), 100);
  if (!names) GTEST_SKIP() << "the temporary folder's file system may fold case";
  // The dot entries belong to the set and count towards the limit: three created entries plus two
  // make five, so a limit of 4 gives up.
  EXPECT_EQ(*names, (std::unordered_set<std::string>{".", "..", "Bild.jpg", "Ordner", "kaputt"}));
  EXPECT_FALSE(names->contains("bild.jpg"));
  EXPECT_FALSE(exact_entry_names(dir.path().string(), 4));  // five entries are more than four
  EXPECT_FALSE(exact_entry_names((dir.path() / "fehlt").string(), 100));
  EXPECT_FALSE(exact_entry_names((dir.path() / "Bild.jpg").string(), 100));
}

// Follows links, and the mask leaves only the nine permission bits.
mode_t mode_of(const fs::path& path) { return static_cast<mode_t>(fs::status(path).permissions()) & 0777; }

// Sets the process's umask for one scope.
struct ScopedUmask {
  // umask returns the previous mask while setting the new one, so a single call does both. The
  // destructor restores it even when an ASSERT leaves the test early.
  explicit ScopedUmask(mode_t mask) : before(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before); }
  mode_t before;
};

TEST(TempFile, IsHiddenOwnerOnlyAndGoneWhenDroppedUnpublished) {
  lumora::testing::TempDir dir;
  std::string path;
  {
    auto temp = TempFile::create(dir.path().string(), ".schnitt-", "wav");
    ASSERT_TRUE(temp.ok()) << temp.error_message();
    path = temp->path();
    EXPECT_EQ(fs::path(path).parent_path(), dir.path());
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(name.rfind(".schnitt-", 0), 0u) << name;
    // The name is the prefix, six chosen characters, a dot and the extension: 9 + 6 + 4 = 19
    // characters.
    EXPECT_EQ(name.size(), std::string(".schnitt-XXXXXX.wav").size()) << name;
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(temp->write("Klang"));
    EXPECT_TRUE(temp->still_ours());
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(entries(dir.path()), 0u);

  auto nowhere = TempFile::create((dir.path() / "fehlt").string(), ".x");
  EXPECT_EQ(nowhere.error_message(), system_error_text(ENOENT));
}

TEST(TempFile, PublishNeverReplacesATakenNameAndCanBeTriedElsewhere) {
  lumora::testing::TempDir dir;
  const std::string taken = dir.write("Lied.wav", "alt");
  auto temp = TempFile::create(dir.path().string(), ".t-", {}, Durability::Flushed);
  ASSERT_TRUE(temp.ok());
  ASSERT_TRUE(temp->write("neu"));
  // publish returns 0 or an error number. A taken name is refused without giving up the temporary
  // file, so the caller can go on to the next name, as done with Lied_1.wav.
  EXPECT_EQ(temp->publish(taken), EEXIST);
  EXPECT_EQ(read_file(taken).value(), "alt");
  EXPECT_TRUE(temp->still_ours());

  const std::string free = (dir.path() / "Lied_1.wav").string();
  ASSERT_EQ(temp->publish(free), 0);
  EXPECT_EQ(read_file(free).value(), "neu");
  EXPECT_FALSE(fs::exists(temp->path()));
  // Published is published: a second publish or the drop touch nothing.
  EXPECT_EQ(temp->publish((dir.path() / "noch.wav").string()), TempFile::kNotOurs);
  // After publishing, the object no longer owns anything, so this must not delete the file under
  // its new name.
  temp->remove();
  EXPECT_EQ(read_file(free).value(), "neu");
  EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(TempFile, ThePublishedFileGetsItsModeNarrowedByTheUmask) {
  // Without a mode the usual 0666 is narrowed: 0666 & ~022 = 0644, ~002 gives 0664 and ~077 gives
  // 0600. The temporary file itself is 0600, so publishing has to widen the first two.
  const struct {
    mode_t umask;
    std::optional<mode_t> asked;  // none: an ordinary output
    mode_t expected;
  } cases[] = {
      {022, std::nullopt, 0644},
      {002, std::nullopt, 0664},
      {077, std::nullopt, 0600},
      {022, 0600, 0600},  // a key or settings file stays owner-only
  };
  for (const auto& c : cases) {
    lumora::testing::TempDir dir;
    ScopedUmask mask(c.umask);
    auto temp = TempFile::create(dir.path().string(), ".t-");
    ASSERT_TRUE(temp.ok());
    PublishOptions how;
    if (c.asked) how.mode = *c.asked;
    const std::string target = (dir.path() / "out").string();
    ASSERT_EQ(temp->publish(target, how), 0);
    EXPECT_EQ(mode_of(target), c.expected) << std::oct << c.umask;
  }
}

TEST(TempFile, AFileThatTookTheTemporaryPlaceIsNeitherPublishedNorRemoved) {
  lumora::testing::TempDir dir;
  const std::string outside = dir.write("fremd.txt", "fremd");
  for (bool as_link : {false, true}) {
    auto temp = TempFile::create(dir.path().string(), ".t-");
    ASSERT_TRUE(temp.ok());
    const std::string path = temp->path();
    // The name is freed and taken by something else, once a file and once a link to a file
    // outside. Going by the name alone would publish or delete the newcomer, so ownership has to
    // be judged by the file itself.
    fs::remove(path);
    if (as_link) {
      fs::create_symlink(outside, path);
    } else {
      std::ofstream(path) << "andere";
    }
    EXPECT_FALSE(temp->still_ours());
    const std::string target = (dir.path() / "ziel").string();
    EXPECT_EQ(temp->publish(target), TempFile::kNotOurs) << as_link;
    EXPECT_FALSE(fs::exists(target));
    temp->remove();
    // Asks about the entry itself without following it: remove has to leave the newcomer where it
    // is, be it file or link.
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << as_link;
    fs::remove(path);
  }
  EXPECT_EQ(read_file(outside).value(), "fremd");
  EXPECT_EQ(publish_error_text(TempFile::kNotOurs), "Die Zwischendatei wurde ersetzt");
}

TEST(TempFile, ReplacingIsAllowedOnlyWhenAsked) {
  lumora::testing::TempDir dir;
  const std::string target = dir.write("paket.json", "alt");
  auto temp = TempFile::create(dir.path().string(), ".tmp");
  ASSERT_TRUE(temp.ok());
  ASSERT_TRUE(temp->write("neu"));
  PublishOptions how;
  // Replacing has to be requested; with default options the same call gives EEXIST, as the test
  // with the taken name shows.
  how.replace = Replace::Allowed;
  ASSERT_EQ(temp->publish(target, how), 0);
  EXPECT_EQ(read_file(target).value(), "neu");
  EXPECT_EQ(entries(dir.path()), 1u);
}

// A file system without the refusing rename gets a copy into a newly created file instead.
TEST(TempFile, ACopyStandsInWhereTheRefusingRenameIsUnknown) {
  lumora::testing::TempDir dir;
  ScopedUmask mask(022);
  const std::string taken = dir.write("alt.wav", "alt");
  auto temp = TempFile::create(dir.path().string(), ".t-");
  ASSERT_TRUE(temp.ok());
  ASSERT_TRUE(temp->write(std::string(200000, 'k')));
  PublishOptions how;
  // Stands in for the rename and reports EINVAL, as a file system does that does not know the
  // refusing flag. That error leads to the copy, which must refuse a taken name just the same.
  how.rename = [](const std::string&, const std::string&) { return EINVAL; };
  EXPECT_EQ(temp->publish(taken, how), EEXIST);
  EXPECT_EQ(read_file(taken).value(), "alt");
  EXPECT_TRUE(temp->still_ours());

  const std::string target = (dir.path() / "neu.wav").string();
  ASSERT_EQ(temp->publish(target, how), 0);
  // Tells the caller which error made the copy necessary.
  EXPECT_EQ(temp->copied_after(), EINVAL);
  EXPECT_EQ(read_file(target).value(), std::string(200000, 'k'));
  // The copy gets the same mode as a renamed file would, 0666 & ~022, and not the 0600 of the
  // temporary file it was read from.
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_FALSE(fs::exists(temp->path()));
}

}  // namespace
}  // namespace lumora::platform
