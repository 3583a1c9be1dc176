/*
 * Checks that moving files, alone or as a series, either completes or leaves every source where it
 * was and no stray file at the target. Moves within the temp folder's file system are expected to
 * be plain renames; moves to a folder under /dev/shm have to copy, check, put in place and then
 * remove the source. Most tests build a small tree, move, and then compare content, times and the
 * full list of names in the folder, which also exposes forgotten temporary files. Errors that the
 * file systems at hand do not produce are injected through a process-wide hook, which the fixture
 * clears after each test. Tests that need the second file system skip themselves where there is
 * none.
 */
#include "platform/file_move.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/files.h"
#include "testing/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link is described itself and not its target. A failure is only recorded and the
// zeroed struct is returned, so the caller's own checks still run.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Sorted because a directory iterator gives no fixed order. Hidden names and dangling links are
// listed as well, so comparing the whole list reveals any leftover.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder on another file system than the temp folder, removed with its content at the end.
class OtherDevice {
 public:
  // An empty path_ means unavailable. It stays empty when mkdtemp fails, and is emptied again when
  // the new folder turns out to share the temp folder's device, where a move would be a rename and
  // the copy route would not run.
  OtherDevice() {
    std::string pattern = "/dev/shm/lumora-move-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so pattern holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    struct stat here {
    }, there{};
    if (::stat(fs::temp_directory_path().c_str(), &here) != 0 || ::stat(path_.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
      fs::remove_all(path_);
      path_.clear();
    }
  }
  ~OtherDevice() {
    // The overload with an error code keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  bool available() const { return !path_.empty(); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in the test
// body; inside a helper it would leave only the helper.
#define REQUIRE_OTHER_DEVICE(other) \
  if (!(other).available()) GTEST_SKIP() << "/dev/shm is missing or on the temp folder's own file system"

void set_times(const std::string& path, std::time_t atime, long ansec, std::time_t mtime, long mnsec) {
  // utimensat expects the access time first and the modification time second. With
  // AT_SYMLINK_NOFOLLOW a link's own times would be set, not those of its target.
  struct timespec times[2] = {{atime, ansec}, {mtime, mnsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(MoveFileNoReplace, SameFileSystemKeepsTheFileItself) {
  lumora::testing::TempDir dir;
  std::string source = dir.write("a/bild.jpg", "inhalt");
  fs::create_directories(dir.path() / "b");
  struct stat before = stat_of(source);
  std::string target = dir.file("b/bild.jpg");
  ASSERT_TRUE(move_file_no_replace(source, target));
  struct stat after = stat_of(target);
  // The same inode proves a rename; a copy would have received a new one while the old file still
  // existed.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(names_in(dir.path() / "b"), std::vector<std::string>{"bild.jpg"});
}

TEST(MoveFileNoReplace, AcrossFileSystemsContentTimesAndModeArriveAndTheSourceGoes) {
  OtherDevice other;
  REQUIRE_OTHER_DEVICE(other);
  lumora::testing::TempDir dir;
  // The odd 17 bytes make the last block a partial one, and the marks at every 4093rd byte differ
  // from each other locally, for example 4093 % 251 = 77 and 8186 % 251 = 154. A block that was
  // lost, repeated or shifted would therefore change the content.
  std::string content(3 * 1024 * 1024 + 17, 'x');
  for (std::size_t i = 0; i < content.size(); i += 4093) content[i] = static_cast<char>(i % 251);
  std::string source = dir.write("film.mov", content);
  ::chmod(source.c_str(), 0640);
  // Access and modification time are different seconds, so swapping the two would be noticed, and
  // the nanoseconds show that nothing is rounded.
  set_times(source, 1'500'000'000, 123'456'789, 1'400'000'000, 987'654'321);
  std::string target = other.file("film.mov");

  ASSERT_TRUE(move_file_no_replace(source, target));
  EXPECT_FALSE(fs::exists(source));
  struct stat st = stat_of(target);  // before reading it, which moves the access time
  EXPECT_EQ(read_file(target).value(), content);
  EXPECT_EQ(st.st_size, static_cast<off_t>(content.size()));
  EXPECT_EQ(st.st_mtim.tv_sec, 1'400'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987'654'321);
  EXPECT_EQ(st.st_atim.tv_sec, 1'500'000'000);
  // The mask drops the file type bits and keeps the permissions together with the set-id and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(other.path()), std::vector<std::string>{"film.mov"});  // no .tmp left behind
}

TEST(MoveFileNoReplace, ALinkAcrossFileSystemsCarriesItsFileAndTheLinkGoes) {
  OtherDevice other;
  REQUIRE_OTHER_DEVICE(other);
  lumora::testing::TempDir dir;
  std::string real = dir.write("echt.jpg", "bilddaten");
  fs::create_symlink(real, dir.path() / "verweis.jpg");
  // A rename would carry the link itself. The copy route reads through it, so a regular file with
  // the content arrives, and only the link is removed, not the file it points to.
  ASSERT_TRUE(move_file_no_replace(dir.file("verweis.jpg"), other.file("verweis.jpg")));
  EXPECT_FALSE(fs::is_symlink(other.file("verweis.jpg")));
  EXPECT_EQ(read_file(other.file("verweis.jpg")).value(), "bilddaten");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("verweis.jpg"))));
  EXPECT_EQ(read_file(real).value(), "bilddaten");
}

// Whatever holds the target name (a file, a dangling link, a folder) stays exactly as it was, on one
// file system and across two.
TEST(MoveFileNoReplace, ATakenTargetIsNeverTouched) {
  OtherDevice other;
  lumora::testing::TempDir dir;
  struct Case {
    const char* what;
    bool across;
  };
  for (const Case& c : {Case{"file", false}, Case{"dangling", false}, Case{"folder", false},
                        Case{"file", true}, Case{"dangling", true}, Case{"folder", true}}) {
    // Skips the single case instead of the whole test, so the cases on one file system still run
    // without a second one.
    if (c.across && !other.available()) continue;
    SCOPED_TRACE(std::string(c.what) + (c.across ? " across" : " same"));
    std::string folder = c.across ? other.path() : dir.file("ziel");
    fs::create_directories(folder);
    std::string source = dir.write("quelle.jpg", "neu");
    std::string target = folder + "/bild.jpg";
    if (std::string(c.what) == "file") std::ofstream(target) << "bisher";
    // A check that follows links would call this name free, because the link's target does not
    // exist.
    if (std::string(c.what) == "dangling") fs::create_symlink(folder + "/nirgends", target);
    if (std::string(c.what) == "folder") fs::create_directory(target);

    auto moved = move_file_no_replace(source, target);
    ASSERT_FALSE(moved);
    // The two routes word the refusal differently: the rename route names the taken target, the
    // copy route adds the system's error text and says that the original stays.
    std::string expected = c.across
                               ? "Datei konnte nicht nach „" + target + "“ übernommen werden: File exists. " +
                                     "Die Originaldatei „" + source + "“ bleibt am bisherigen Ort."
                               : "Ziel existiert bereits: " + target;
    EXPECT_EQ(moved.error_message(), expected);
    EXPECT_EQ(read_file(source).value(), "neu");
    std::string kind = c.what;
    if (kind == "file") {
      EXPECT_EQ(read_file(target).value(), "bisher");
    } else if (kind == "dangling") {
      EXPECT_EQ(fs::read_symlink(target), folder + "/nirgends");
    } else {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(target)));
    }
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"bild.jpg"});
    // The folder is used again by the next case, so the name must be free by then. For the
    // dangling link this removes the link itself.
    fs::remove_all(target);
  }
}

TEST(MoveFileNoReplace, RefusalsBeforeAnythingIsTouched) {
  lumora::testing::TempDir dir;
  std::string source = dir.write("bild.jpg", "x");
  EXPECT_EQ(move_file_no_replace(source, "/").error_message(), "Zielordner fehlt");
  EXPECT_EQ(move_file_no_replace(source, "").error_message(), "Zielordner fehlt");
  // The length is passed because a plain literal would end at the NUL. Read as a C string this
  // target would be just the path ending in b, a different file from the one asked for.
  EXPECT_EQ(move_file_no_replace(source, dir.file("b") + std::string("\0.jpg", 5)).error_message(),
            "Pfad enthält ein NUL-Zeichen");
  EXPECT_EQ(move_file_no_replace(source + std::string("\0", 1), dir.file("c.jpg")).error_message(),
            "Pfad enthält ein NUL-Zeichen");
  EXPECT_EQ(move_file_no_replace(dir.file("fehlt.jpg"), dir.file("c.jpg")).error_message(),
            "Datei nicht gefunden: " + dir.file("fehlt.jpg"));
  EXPECT_EQ(move_file_no_replace(source, dir.file("kein/ordner.jpg")).error_message(),
            "Zielordner nicht gefunden: " + dir.file("kein"));
  // None of the refusals created a folder or a file, and the source is still there.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"bild.jpg"});
}

TEST(MoveFileNoReplace, AFolderMovesOnOneFileSystemButIsNotCopiedAcross) {
  OtherDevice other;
  lumora::testing::TempDir dir;
  dir.write("album/a.jpg", "a");
  ASSERT_TRUE(move_file_no_replace(dir.file("album"), dir.file("album2")));
  EXPECT_EQ(read_file(dir.file("album2/a.jpg")).value(), "a");
  // Stands after the rename half, which needs no second file system and has already been checked
  // at this point.
  if (!other.available()) GTEST_SKIP() << "no second file system for the copy half";
  auto across = move_file_no_replace(dir.file("album2"), other.file("album2"));
  ASSERT_FALSE(across);
  EXPECT_EQ(across.error_message(), "Is a directory");
  EXPECT_TRUE(names_in(other.path()).empty());
  EXPECT_EQ(read_file(dir.file("album2/a.jpg")).value(), "a");
}

// A sysfs file announces a page of size but yields only a few bytes: the copy comes out short.
TEST(MoveFileNoReplace, AShortCopyLeavesNothingAtTheTarget) {
  // sysfs is a file system of its own, so this source takes the copy route even without the
  // /dev/shm folder.
  const std::string source = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) GTEST_SKIP() << source << " is missing";
  auto bytes = read_file(source);
  // The test only makes sense while the announced size and the bytes really read differ; otherwise
  // the copy would be complete.
  if (!bytes || static_cast<off_t>(bytes->size()) == st.st_size)
    GTEST_SKIP() << source << " does not announce more than it holds";
  lumora::testing::TempDir dir;
  std::string target = dir.file("kopie");
  auto moved = move_file_no_replace(source, target);
  ASSERT_FALSE(moved);
  // Searched for within the text because the move wraps the reason in a longer message. The direct
  // copy further down returns the bare reason.
  EXPECT_NE(moved.error_message().find("Dateikopie ist unvollständig"), std::string::npos)
      << moved.error_message();
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_TRUE(fs::exists(source));

  auto checked = copy_file_with_size_check(source, target);
  EXPECT_EQ(checked.error_message(), "Dateikopie ist unvollständig");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// An immutable file can be read but not removed, not even by root: the copy is taken back.
TEST(MoveFileNoReplace, ASourceThatCannotBeRemovedTakesTheCopyBack) {
  OtherDevice other;
  REQUIRE_OTHER_DEVICE(other);
  lumora::testing::TempDir dir;
  std::string source = dir.write("fest.jpg", "bleibt");
  // The descriptor stays open over the move, since the flag is set and later cleared through it.
  int fd = ::open(source.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The present flags are read first and the immutable bit is added to them, so the others
  // survive. Setting it needs a privilege and a file system that supports it, hence the skip when
  // either call fails.
  bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    ::close(fd);
    GTEST_SKIP() << "the temp folder's file system cannot mark a file immutable here";
  }
  auto moved = move_file_no_replace(source, other.file("fest.jpg"));
  // The flag has to go before the assertions: a failing ASSERT returns at once, and the temp
  // folder could then not delete the file.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error_message(), "Quelle konnte nicht entfernt werden: Operation not permitted");
  EXPECT_TRUE(names_in(other.path()).empty());
  EXPECT_EQ(read_file(source).value(), "bleibt");
}

// The failures below come from file systems that are not here (no exclusive rename, an entry that
// cannot be removed); the copy route is told to see them.
class CopyRouteFailures : public ::testing::Test {
 protected:
  // The hook holds a pointer to this fixture and outlives it unless cleared, so a later move would
  // call into a destroyed object. TearDown also runs after a skip or a failed assertion.
  void TearDown() override { set_copy_route_failure_hook(nullptr); }
  // Calls add up, so a test can let several steps fail. The hook looks into the map each time a
  // step asks; 0 means that the step goes ahead normally.
  void fail(CopyRouteStep step, int error) {
    failures[step] = error;
    set_copy_route_failure_hook([this](CopyRouteStep s) { return failures.count(s) ? failures[s] : 0; });
  }
  std::map<CopyRouteStep, int> failures;
  OtherDevice other;
  lumora::testing::TempDir dir;
};

TEST_F(CopyRouteFailures, WithoutAnExclusiveRenameTheCheckedCopyPutsTheFileInPlace) {
  REQUIRE_OTHER_DEVICE(other);
  // EOPNOTSUPP stands for a file system that does not know the exclusive rename, which leads to
  // the second route. Another error, such as the EACCES used in the series test, ends the move
  // instead.
  fail(CopyRouteStep::ExclusiveRename, EOPNOTSUPP);
  std::string source = dir.write("lied.flac", std::string(70'000, 'k'));
  set_times(source, 1'600'000'000, 11, 1'300'000'000, 22);
  ASSERT_TRUE(move_file_no_replace(source, other.file("lied.flac")));
  EXPECT_FALSE(fs::exists(source));
  struct stat st = stat_of(other.file("lied.flac"));
  EXPECT_EQ(st.st_size, 70'000);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'300'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 22);
  EXPECT_EQ(names_in(other.path()), std::vector<std::string>{"lied.flac"});  // the temporary file went

  // The checked copy refuses a taken name like the rename would.
  std::string again = dir.write("lied.flac", "zweite");
  auto refused = move_file_no_replace(again, other.file("lied.flac"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_message(), "Datei konnte nicht nach „" + other.file("lied.flac") +
                                         "“ übernommen werden: File exists. Die Originaldatei „" + again +
                                         "“ bleibt am bisherigen Ort.");
  EXPECT_EQ(read_file(again).value(), "zweite");
  // The size tells the two files apart: 70,000 bytes are the first file, while the refused one has
  // only 6.
  EXPECT_EQ(stat_of(other.file("lied.flac")).st_size, 70'000);
  EXPECT_EQ(names_in(other.path()), std::vector<std::string>{"lied.flac"});
}

TEST_F(CopyRouteFailures, WhenNeitherTheSourceNorTheCopyCanBeRemovedBothStayAndTheMessageSaysSo) {
  REQUIRE_OTHER_DEVICE(other);
  // EPERM on the source makes the move try to take its copy back, and EBUSY then blocks that as
  // well. The message joins both reasons, the source's first.
  fail(CopyRouteStep::RemoveSource, EPERM);
  fail(CopyRouteStep::RemoveTarget, EBUSY);
  std::string source = dir.write("fest.jpg", "bleibt");
  auto moved = move_file_no_replace(source, other.file("fest.jpg"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error_message(),
            "Quelle konnte nicht entfernt werden: Operation not permitted; Zielkopie blieb erhalten: Device "
            "or resource busy");
  EXPECT_EQ(read_file(source).value(), "bleibt");
  EXPECT_EQ(read_file(other.file("fest.jpg")).value(), "bleibt");
  EXPECT_EQ(names_in(other.path()), std::vector<std::string>{"fest.jpg"});
}

// Returns a marker word instead of calling value() on a failed read, so a missing file shows up as
// an ordinary mismatch.
std::string content_of(const std::string& path) {
  auto read = read_file(path);
  return read ? *read : "fehlt";
}

// A series of moves, some within the temp folder's file system and some to another one.
class MoveSeries : public CopyRouteFailures {
 protected:
  // Same-device and cross-device moves alternate, so a failure late in the list finds both kinds
  // before it. Each content equals the file name's stem, which the checks use to derive what they
  // expect. Without a second device only target names are built here; nothing is written to them,
  // and the tests skip before moving.
  void SetUp() override {
    fs::create_directories(dir.path() / "b");
    moves = {{dir.write("a/eins.jpg", "eins"), dir.file("b/eins.jpg")},
             {dir.write("a/zwei.jpg", "zwei"), other.file("zwei.jpg")},
             {dir.write("a/drei.jpg", "drei"), dir.file("b/drei.jpg")},
             {dir.write("a/vier.jpg", "vier"), other.file("vier.jpg")}};
    for (const auto& [source, target] : moves) set_times(source, 1'600'000'000, 0, 1'400'000'000, 500);
  }
  // Every file at its source with its content, nothing at any target, no temporary file anywhere.
  void expect_all_back(const std::vector<std::string>& kept_in_other = {}) {
    // The list names what a test itself put into the other folder; anything beyond it counts as a
    // leftover. The modification time is checked too, so a file that was brought back must have
    // its old one.
    for (const auto& [source, target] : moves) {
      EXPECT_EQ(content_of(source), fs::path(source).stem().string()) << source;
      EXPECT_EQ(stat_of(source).st_mtim.tv_sec, 1'400'000'000) << source;
    }
    EXPECT_EQ(names_in(dir.path() / "a"),
              (std::vector<std::string>{"drei.jpg", "eins.jpg", "vier.jpg", "zwei.jpg"}));
    EXPECT_TRUE(names_in(dir.path() / "b").empty());
    EXPECT_EQ(names_in(other.path()), kept_in_other);
  }
  std::vector<std::pair<std::string, std::string>> moves;
};

TEST_F(MoveSeries, EveryFileArrivesWithItsTimesAndEverySourceGoes) {
  REQUIRE_OTHER_DEVICE(other);
  ino_t first = stat_of(moves[0].first).st_ino;
  ASSERT_TRUE(move_files_no_replace(moves));
  for (const auto& [source, target] : moves) {
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(content_of(target), fs::path(target).stem().string());
    EXPECT_EQ(stat_of(target).st_mtim.tv_sec, 1'400'000'000);
    EXPECT_EQ(stat_of(target).st_mtim.tv_nsec, 500);
  }
  EXPECT_EQ(stat_of(moves[0].second).st_ino, first);  // renamed, not copied
  EXPECT_EQ(names_in(other.path()), (std::vector<std::string>{"vier.jpg", "zwei.jpg"}));
  // An empty series is a success, not an error.
  EXPECT_TRUE(move_files_no_replace({}));
}

TEST_F(MoveSeries, AFailureAnywhereLeavesEveryFileAtItsSource) {
  REQUIRE_OTHER_DEVICE(other);
  {
    SCOPED_TRACE("the last target is taken on the other file system");
    std::string taken = dir.write("fremd.jpg", "fremd");
    ASSERT_TRUE(move_file_no_replace(taken, other.file("vier.jpg")));
    auto moved = move_files_no_replace(moves);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error_message().find("File exists"), std::string::npos) << moved.error_message();
    EXPECT_EQ(read_file(other.file("vier.jpg")).value(), "fremd");
    // The foreign file is still in place at this point, so it is passed as expected and removed
    // only afterwards.
    expect_all_back({"vier.jpg"});
    fs::remove(other.file("vier.jpg"));
  }
  {
    SCOPED_TRACE("a same-device target is taken after the first copy was made");
    dir.write("b/drei.jpg", "belegt");
    auto moved = move_files_no_replace(moves);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error_message(), "Ziel existiert bereits: " + dir.file("b/drei.jpg"));
    // Removed before the check, which expects folder b to be empty.
    fs::remove(dir.file("b/drei.jpg"));
    expect_all_back();
  }
  {
    SCOPED_TRACE("the second source on the other file system cannot be removed");
    int removals = 0;
    // The counter rises only for source removals: the first goes through, the second gets EPERM.
    // One source is thus already gone when the series fails, and it has to come back with its
    // content and time.
    set_copy_route_failure_hook([&](CopyRouteStep step) {
      return step == CopyRouteStep::RemoveSource && ++removals == 2 ? EPERM : 0;
    });
    auto moved = move_files_no_replace(moves);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error_message(), "Quelle konnte nicht entfernt werden: Operation not permitted");
    expect_all_back();
  }
  {
    SCOPED_TRACE("the exclusive rename fails");
    // Replaces the counting hook of the block above, whose captured counter no longer exists here.
    fail(CopyRouteStep::ExclusiveRename, EACCES);
    auto moved = move_files_no_replace(moves);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error_message().find("Permission denied"), std::string::npos) << moved.error_message();
    expect_all_back();
  }
}

TEST(CopyFileWithSizeCheck, CopiesExclusivelyWithTimesAndMode) {
  lumora::testing::TempDir dir;
  std::string source = dir.write("a.wav", "klang");
  ::chmod(source.c_str(), 0604);
  set_times(source, 1'000, 5, 2'000, 7);
  std::string taken = dir.write("taken.wav", "bisher");
  // The direct copy returns the bare system text and leaves the existing file alone.
  EXPECT_EQ(copy_file_with_size_check(source, taken).error_message(), "File exists");
  EXPECT_EQ(read_file(taken).value(), "bisher");

  ASSERT_TRUE(copy_file_with_size_check(source, dir.file("b.wav")));
  struct stat st = stat_of(dir.file("b.wav"));
  EXPECT_EQ(read_file(dir.file("b.wav")).value(), "klang");
  EXPECT_EQ(st.st_mtim.tv_sec, 2'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST(RemoveFileInBackground, RemovesTheFileAndPassesOverAMissingOne) {
  lumora::testing::TempDir dir;
  std::string file = dir.write("rest.mp4", "teil");
  remove_file_in_background(file);
  remove_file_in_background(dir.file("schon-weg.mp4"));
  // The removal happens at some later moment, so this polls for up to 200 * 10 ms = 2 seconds and
  // stops as soon as the file is gone.
  for (int i = 0; i < 200 && fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace lumora::platform
