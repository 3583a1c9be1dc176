// The editor package store on real files in a temporary folder.
#include "editor/package_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>

#include "catalog/catalog_state.h"
#include "testing/temp_dir.h"

namespace lumora::editor::editor_data {
namespace {

namespace fs = std::filesystem;

// Checks a store that keeps files for one source in a folder named after a hash of the source's
// path, size and modification time. The fixture tests write real sources into a temporary folder,
// set exact times where they matter, make a Store and compare what it reads back with what lies on
// disk. The time has to be set before the store is made, because the fingerprint describes the
// source at that moment and a later touch makes writes fail. The package folder and its
// source.json appear only with the first write. Frame names and the root path are checked without
// touching any file.
void set_mtime(const std::string& path, std::int64_t seconds, long nanoseconds) {
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  // A failed ASSERT leaves only this helper, so the calling test would go on with the wrong time;
  // the path in the message tells which file it was.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A set, so comparisons don't depend on directory order. Comparing the complete set also exposes
// leftovers, such as a temporary file beside the expected ones.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : list_directory(folder)) out.insert(entry.filename().string());
  return out;
}

class PackageStore : public ::testing::Test {
 protected:
  // Not created by the fixture, so tests can check that it stays absent. Within fixture tests this
  // name hides the free function root(state).
  fs::path root() const { return dir.path() / "editor-data"; }
  // Takes the value without checking for an error, so the source must exist with a usable time.
  // Tests of refused sources call Store::make themselves.
  Store store_for(const std::string& source) const { return std::move(Store::make(root(), source)).value(); }

  lumora::testing::TempDir dir;
};

TEST_F(PackageStore, FingerprintNamesOneStateOfOneFile) {
  std::string a = dir.write("a.mp4", "12345");
  std::string b = dir.write("b.mp4", "12345");
  set_mtime(a, 1'700'000'000, 500'000'000);
  // Same size and content as a.mp4, with a time one nanosecond later.
  set_mtime(b, 1'700'000'000, 500'000'001);

  Store sa = store_for(a);
  // Four parts joined by newlines: the tag, the path, the size in bytes and the modification time
  // in nanoseconds. Here 1,700,000,000 s and 500,000,000 ns become 1700000000500000000.
  EXPECT_EQ(sa.fingerprint(), "editor-v1\n" + a + "\n5\n1700000000500000000");
  EXPECT_EQ(sa.folder(), root() / sha256_hex(sa.fingerprint()));
  EXPECT_EQ(sa.folder().filename().string().size(), 64u);
  // The well-known SHA-256 result for "abc", in lower-case hex. Another algorithm or upper-case
  // digits would give every existing package a new folder name.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // One nanosecond apart, and the same path with another time: different packages.
  EXPECT_NE(store_for(b).folder(), sa.folder());
  set_mtime(a, 1'700'000'000, 500'000'001);
  EXPECT_NE(store_for(a).folder(), sa.folder());

  // A newline in the path is just text; invalid UTF-8 becomes U+FFFD in the fingerprint.
  std::string odd = dir.write("line\nbreak.mov", "x");
  set_mtime(odd, 3, 7);
  // The path's own newline is not escaped, so this fingerprint has five lines instead of four. The
  // time is 3 s and 7 ns, without padding: 3000000007.
  EXPECT_EQ(store_for(odd).fingerprint(), "editor-v1\n" + odd + "\n1\n3000000007");
  // A lone byte E9 followed by a dot is not valid UTF-8; EF BF BD below is U+FFFD encoded in
  // UTF-8. This file also shows that size 0 and the epoch itself are accepted.
  std::string latin = dir.write("caf\xe9.mov", "");
  set_mtime(latin, 0, 0);
  EXPECT_EQ(store_for(latin).fingerprint(),
            "editor-v1\n" + dir.path().string() + "/caf\xef\xbf\xbd.mov\n0\n0");

  EXPECT_FALSE(fs::exists(root())) << "making a store creates nothing";
}

TEST_F(PackageStore, SourcesWithoutUsableMetadataAreRefused) {
  auto missing = Store::make(root(), dir.file("gone.mp4"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_message(), "No such file or directory (os error 2)");

  std::string old = dir.write("old.mp4", "x");
  // The nanoseconds count forward from the second, so -1 s plus 999,999,999 ns is exactly one
  // nanosecond before 1970, the closest time that must be refused.
  set_mtime(old, -1, 999'999'999);
  auto before_1970 = Store::make(root(), old);
  ASSERT_FALSE(before_1970.ok());
  EXPECT_EQ(before_1970.error_message(), "second time provided was later than self");
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(PackageStore, ReadsUpToTheCapAndTreatsEveryFailureAsAbsent) {
  Store store = store_for(dir.write("v.mp4", "v"));
  ASSERT_TRUE(store.write("data.bin", std::string(1000, 'x')).ok());
  // Stands inside the package where a file would be, for the read of a folder below.
  fs::create_directories(store.folder() / "a-folder");

  // The cap is inclusive: 1000 bytes pass with a cap of 1000. With 999 the answer is nullopt, not
  // the first 999 bytes.
  EXPECT_EQ(store.read("data.bin", 1000), std::string(1000, 'x'));
  EXPECT_EQ(store.read("data.bin", 1 << 20), std::string(1000, 'x'));
  EXPECT_EQ(store.read("data.bin", 999), std::nullopt);
  EXPECT_EQ(store.read("missing.bin", 1000), std::nullopt);
  EXPECT_EQ(store.read("a-folder", 1000), std::nullopt);
  ASSERT_TRUE(store.write("empty.bin", "").ok());
  // A present but empty file gives an empty string, which callers can tell from the nullopt of an
  // absent one, even with a cap of 0.
  EXPECT_EQ(store.read("empty.bin", 0), "");
}

// The data folder is outside input: a package folder replaced by a link to a user's folder, or by a
// file, is a broken package. Nothing is read through the link and nothing written into the folder it
// names; the next write rebuilds the package in a fresh folder. A FIFO among its files is absent.
TEST_F(PackageStore, ALinkOrAFileInPlaceOfThePackageFolderIsRebuiltAndNeverFollowed) {
  // The user's folder holds the same two names that the store uses, so following the link would
  // show up as "meins" being read or overwritten.
  const fs::path user = dir.path() / "Eigene";
  fs::create_directories(user);
  std::ofstream(user / "video-info.json") << "meins";
  std::ofstream(user / "source.json") << "meins";
  Store store = store_for(dir.write("v.mp4", "v"));
  fs::create_directories(root());
  // Each maker puts one wrong thing at the package folder's path: a link to a folder, a regular
  // file, a FIFO.
  const std::vector<std::function<void()>> broken = {
      [&] { fs::create_directory_symlink(user, store.folder()); },
      [&] { std::ofstream(store.folder()) << "kein Ordner"; },
      [&] { ASSERT_EQ(::mkfifo(store.folder().c_str(), 0600), 0); },
  };
  for (const auto& make : broken) {
    std::error_code ignored;
    // Clears the path for the next maker. On a symbolic link remove_all deletes the link and not
    // the folder behind it, so the user's files survive the test's own clearing too.
    fs::remove_all(store.folder(), ignored);
    make();
    EXPECT_EQ(store.read("video-info.json", 100), std::nullopt);
    ASSERT_TRUE(store.write("video-info.json", "{}").ok());
    EXPECT_FALSE(fs::is_symlink(store.folder()));
    // The rebuilt folder has its record again, although only video-info.json was written.
    EXPECT_EQ(names_in(store.folder()), (std::set<std::string>{"source.json", "video-info.json"}));
    EXPECT_EQ(store.read("video-info.json", 100), "{}");
  }
  EXPECT_EQ(names_in(user), (std::set<std::string>{"source.json", "video-info.json"}));
  std::ifstream kept(user / "video-info.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "meins");

  // Opening a FIFO for reading normally blocks until a writer comes, and none comes here, so the
  // read has to answer without waiting.
  ASSERT_EQ(::mkfifo((store.folder() / "cutpoints.bin").c_str(), 0600), 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(store.read("cutpoints.bin", 100), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(PackageStore, FirstWriteCreatesThePackageWithItsRecord) {
  std::string source = dir.write("clip \"1\".mp4", "abc");
  set_mtime(source, 1'600'000'000, 42);
  Store store = store_for(source);

  ASSERT_TRUE(store.write("video-info.json", "{}").ok());
  EXPECT_EQ(names_in(store.folder()), (std::set<std::string>{"source.json", "video-info.json"}));
  EXPECT_EQ(store.read("video-info.json", 100), "{}");
  // Compact, in key order, the newlines and quotes escaped.
  EXPECT_EQ(store.read("source.json", 1 << 20), "{\"fingerprint\":\"editor-v1\\n" + dir.path().string() +
                                                    "/clip \\\"1\\\".mp4\\n3\\n1600000000000000042\"," +
                                                    "\"format\":1,\"source\":\"" + dir.path().string() +
                                                    "/clip \\\"1\\\".mp4\"}");
  struct stat info {};
  ASSERT_EQ(::stat((store.folder() / "video-info.json").c_str(), &info), 0);
  // Only the owner may read and write; the mask drops the file type bits from the mode.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A rewrite replaces the file; the record stays.
  ASSERT_TRUE(store.write("video-info.json", "[1]").ok());
  EXPECT_EQ(store.read("video-info.json", 100), "[1]");
  EXPECT_EQ(names_in(store.folder()).size(), 2u);
}

TEST_F(PackageStore, RecordIsWrittenOnlyWhenMissingOrDifferent) {
  Store store = store_for(dir.write("v.mp4", "v"));
  const fs::path record = store.folder() / "source.json";
  // Equal content wouldn't reveal a rewrite. A file renamed into place has another inode, so the
  // same number means the record was left alone.
  auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(record.c_str(), &info), 0);
    return info.st_ino;
  };
  ASSERT_TRUE(store.write("frame-0.jpg", "a", Store::Durability::shortened_refused).ok());
  const std::string first = store.read("source.json", 1 << 20).value();
  const auto first_inode = inode();

  // Unchanged: the same file stays (a replacement would cost a disk flush on ext4).
  ASSERT_TRUE(store.write("frame-1000.jpg", "b", Store::Durability::shortened_refused).ok());
  ASSERT_TRUE(store.write("video-info.json", "{}").ok());
  EXPECT_EQ(inode(), first_inode);

  // "other content" is valid JSON with both keys, so checking the syntax alone would not notice
  // it; "cut off" lacks just the last byte.
  const struct {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"missing", [&] { fs::remove(record); }},
      {"other content", [&] { std::ofstream(record) << "{\"source\":\"x\",\"fingerprint\":\"y\"}"; }},
      {"cut off", [&] { fs::resize_file(record, first.size() - 1); }},
  };
  // Each round relies on the previous one having restored the record: resize_file needs an
  // existing file to cut.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    ASSERT_TRUE(store.write("frame-2000.jpg", "c", Store::Durability::shortened_refused).ok());
    EXPECT_EQ(store.read("source.json", 1 << 20), first);
  }
  // Unflushed writes still go through a temporary file: whole contents, nothing left beside.
  EXPECT_EQ(store.read("frame-2000.jpg", 10), "c");
  EXPECT_EQ(names_in(store.folder()),
            (std::set<std::string>{"frame-0.jpg", "frame-1000.jpg", "frame-2000.jpg", "source.json",
                                   "video-info.json"}));
}

TEST_F(PackageStore, WriteForAChangedSourceWritesNothing) {
  std::string source = dir.write("v.mov", "abc");
  set_mtime(source, 1'600'000'000, 0);
  Store store = store_for(source);
  ASSERT_TRUE(store.write("cutpoints.bin", "old").ok());

  // One nanosecond is enough, with path, size and bytes unchanged.
  set_mtime(source, 1'600'000'000, 1);  // touched
  auto refused = store.write("cutpoints.bin", "new");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_message(), "Quelldatei wurde während der Vorbereitung geändert");
  // Reading doesn't depend on the source being unchanged: the old bytes are still returned after
  // the refusal.
  EXPECT_EQ(store.read("cutpoints.bin", 100), "old");
  EXPECT_EQ(names_in(store.folder()), (std::set<std::string>{"cutpoints.bin", "source.json"}));
  EXPECT_FALSE(store_is_current(store));

  // Gone altogether: still refused, and no package appears.
  Store other = store_for(dir.write("w.mov", "x"));
  fs::remove(other.source());
  EXPECT_FALSE(other.write("x.bin", "x").ok());
  EXPECT_FALSE(fs::exists(other.folder()));
}

TEST_F(PackageStore, FailedWritesLeaveNoTemporaryFile) {
  Store store = store_for(dir.write("v.mp4", "v"));
  // A non-empty folder takes the target's name, so the temporary file can be written but not
  // renamed over it.
  fs::create_directories(store.folder() / "waveform.bin" / "inside");

  auto blocked = store.write("waveform.bin", "bytes");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error_message(), "failed to persist temporary file: Is a directory (os error 21)");
  // source.json is missing as well: a write that fails in a new package leaves no record.
  EXPECT_EQ(names_in(store.folder()), (std::set<std::string>{"waveform.bin"}));

  // The package folder cannot be made: a file stands where the root should be.
  lumora::testing::TempDir other;
  fs::path file_root = other.path() / "root";
  other.write("root", "not a folder");
  // Making the store succeeds, because it needs only the source's metadata; the unusable root
  // shows at the first write.
  Store under_file = std::move(Store::make(file_root, store.source())).value();
  auto no_folder = under_file.write("x.bin", "x");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error_message(), "Not a directory (os error 20)");
}

TEST(PackageFrameName, MillisecondsRoundedHalfAwayFromZero) {
  const struct {
    double time;
    std::string name;
  } cases[] = {
      {1.2345, "frame-1235.jpg"},
      {0.0005, "frame-1.jpg"},
      {0.0004, "frame-0.jpg"},
      {-3, "frame-0.jpg"},
      {std::nan(""), "frame-0.jpg"},
      {12.0, "frame-12000.jpg"},
      {1e30, "frame-18446744073709551615.jpg"},
      {std::numeric_limits<double>::infinity(), "frame-18446744073709551615.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(Store::frame_name(c.time), c.name) << c.time;
}

TEST_F(PackageStore, ListsPackagesWhoseRecordNamesSourceAndFingerprint) {
  EXPECT_TRUE(list_packages(root()).empty());

  Store store = store_for(dir.write("v.mp4", "v"));
  ASSERT_TRUE(store.write("video-info.json", "{}").ok());
  // A record counts only if it parses and both source and fingerprint are strings. Further keys do
  // no harm, and the folder's name need not be a hash, so "extra" is listed.
  dir.write("editor-data/no-fingerprint/source.json", R"({"source":"/x.mp4","format":1})");
  dir.write("editor-data/number/source.json", R"({"source":"/x.mp4","fingerprint":7})");
  dir.write("editor-data/broken/source.json", R"({"source":)");
  dir.write("editor-data/extra/source.json", R"({"fingerprint":"f","source":"/y.mp4","more":[1]})");
  fs::create_directories(root() / "empty");
  dir.write("editor-data/stray.txt", "x");

  std::set<std::string> found;
  for (const auto& package : list_packages(root())) {
    found.insert(package.folder.filename().string() + " " + package.source);
    if (package.folder == store.folder()) {
      EXPECT_EQ(package.fingerprint, store.fingerprint());
    }
  }
  EXPECT_EQ(found, (std::set<std::string>{store.folder().filename().string() + " " + store.source().string(),
                                          "extra /y.mp4"}));
  EXPECT_TRUE(list_directory(dir.path() / "nowhere").empty());
}

TEST(PackageRoot, BesideTheCatalogueCaches) {
  CatalogState state;
  state.catalog_caches_dir = "/home/u/.local/share/de.lumora.app/catalog-caches";
  EXPECT_EQ(root(state), "/home/u/.local/share/de.lumora.app/editor-data");
  // A bare name has no parent folder to sit beside, so the result lies inside it instead.
  state.catalog_caches_dir = "catalog-caches";
  EXPECT_EQ(root(state), "catalog-caches/editor-data");
}

}  // namespace
}  // namespace lumora::editor::editor_data
