// The inotify layer: which changes reach a watcher's channel, new subfolders followed, hidden and
// moved-away folders left out, a lost root noticed, and one instance for the whole process.
#include "platform/fs_watch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own temporary folder and one channel that watchers made by watch() report
// into; paths_until and drain read it back. The watched root sits one level below the temporary
// folder, so a test can rename the root or move folders out of it and stay on the same file
// system.
class FsWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = (dir.path() / "root").string();
    fs::create_directories(root);
  }

  // A failed start is recorded as a test failure and yields a null pointer. The caller owns the
  // watcher, so it ends with the test body, before the fixture's members go.
  std::unique_ptr<FsWatcher> watch(bool recursive) {
    auto watcher = FsWatcher::watch(root, recursive, channel);
    EXPECT_TRUE(watcher) << watcher.error_message();
    return watcher ? std::move(*watcher) : nullptr;
  }

  // Every path reported until `wanted` shows up or the deadline passes.
  std::set<std::string> paths_until(const std::string& wanted, std::chrono::milliseconds deadline = 5s) {
    std::set<std::string> seen;
    auto end = std::chrono::steady_clock::now() + deadline;
    // Receiving in slices of 100 ms lets the loop look at the deadline again, so it overruns by
    // about one slice at most. drain passes "\n", a path these tests never create, so there the
    // loop runs for its whole span.
    while (!seen.count(wanted) && std::chrono::steady_clock::now() < end) {
      auto message = channel->receive(100ms);
      if (message.kind == FsEventChannel::Kind::event)
        seen.insert(message.event.paths.begin(), message.event.paths.end());
    }
    return seen;
  }
  // Everything reported within `span`.
  std::set<std::string> drain(std::chrono::milliseconds span = 400ms) { return paths_until("\n", span); }

  // The stream is a temporary that dies at the end of the statement, so the file is written and
  // closed before write returns.
  void write(const std::string& path, const std::string& content = "x") { std::ofstream(path) << content; }

  lumora::testing::TempDir dir;
  std::string root;
  std::shared_ptr<FsEventChannel> channel = std::make_shared<FsEventChannel>();
};

TEST_F(FsWatchTest, ReportsChangesButNoReads) {
  auto watcher = watch(false);
  write(root + "/a.jpg");
  EXPECT_TRUE(paths_until(root + "/a.jpg").count(root + "/a.jpg"));
  // A single write can cause several events; the rest must be gone before the next check, or they
  // would look like events caused by reading.
  drain();
  { std::ifstream(root + "/a.jpg").get(); }
  (void)fs::last_write_time(root + "/a.jpg");
  EXPECT_TRUE(drain().empty());
  fs::remove(root + "/a.jpg");
  EXPECT_TRUE(paths_until(root + "/a.jpg").count(root + "/a.jpg"));
}

TEST_F(FsWatchTest, RecursiveWatchFollowsNewSubfoldersButNotHiddenOnes) {
  // These folders exist before the watch starts and so test the first walk of the tree; /new below
  // tests folders added later.
  fs::create_directories(root + "/old/deep");
  auto watcher = watch(true);
  write(root + "/old/deep/a.jpg");
  EXPECT_TRUE(paths_until(root + "/old/deep/a.jpg").count(root + "/old/deep/a.jpg"));

  // A tree made at once: its folders are watched before their event goes out.
  fs::create_directories(root + "/new/x/y");
  EXPECT_TRUE(paths_until(root + "/new").count(root + "/new"));
  drain();
  write(root + "/new/x/y/b.jpg");
  EXPECT_TRUE(paths_until(root + "/new/x/y/b.jpg").count(root + "/new/x/y/b.jpg"));

  fs::create_directories(root + "/.cache/sub");
  // Creating .cache may itself be reported, so those events are thrown away and only the file
  // inside it is checked.
  drain();
  write(root + "/.cache/sub/c.jpg");
  EXPECT_FALSE(drain().count(root + "/.cache/sub/c.jpg"));
}

TEST_F(FsWatchTest, PlainWatchIgnoresSubfolders) {
  fs::create_directories(root + "/sub");
  auto watcher = watch(false);
  // The count is 1 although sub already exists: without recursion only the root itself is watched.
  EXPECT_EQ(watcher->watched_folders(), 1u);
  write(root + "/sub/a.jpg");
  EXPECT_FALSE(drain().count(root + "/sub/a.jpg"));
}

TEST_F(FsWatchTest, FolderMovedWithinTheTreeReportsUnderItsNewNameAndMovedOutOfItNotAtAll) {
  fs::create_directories(root + "/a/inner");
  fs::create_directories(dir.path() / "outside");
  auto watcher = watch(true);
  // An inotify watch stays with the folder and not with its path, so the watcher has to change the
  // names it keeps for a and a/inner, or x.jpg would be reported under /a.
  fs::rename(root + "/a", root + "/b");
  drain();
  write(root + "/b/inner/x.jpg");
  auto seen = paths_until(root + "/b/inner/x.jpg");
  EXPECT_TRUE(seen.count(root + "/b/inner/x.jpg"));
  EXPECT_FALSE(seen.count(root + "/a/inner/x.jpg"));

  fs::rename(root + "/b", dir.path() / "outside" / "b");
  drain();
  // With b and b/inner gone from the tree, only the root is left. Their watches have to be removed
  // actively, since the folders still exist and would go on reporting.
  EXPECT_EQ(watcher->watched_folders(), 1u);
  write((dir.path() / "outside" / "b" / "inner" / "y.jpg").string());
  // Searching for the bare file name catches the event under whichever folder name it might be
  // reported.
  for (const auto& p : drain()) EXPECT_EQ(p.find("y.jpg"), std::string::npos) << p;
}

TEST_F(FsWatchTest, RenamedOrDeletedRootIsLost) {
  auto watcher = watch(true);
  EXPECT_FALSE(watcher->folder_lost());
  fs::rename(root, root + "-renamed");
  drain();
  EXPECT_TRUE(watcher->folder_lost());

  // The rename took the path away, so it is made anew; being empty, it can be deleted below with a
  // plain remove.
  fs::create_directories(root);
  auto second = watch(false);
  fs::remove(root);
  drain();
  EXPECT_TRUE(second->folder_lost());
}

TEST_F(FsWatchTest, RefusesWhatCannotBeWatched) {
  auto missing = FsWatcher::watch(root + "/none", true, channel);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error_message().find(root + "/none"), std::string::npos);
  write(root + "/file.jpg");
  EXPECT_FALSE(FsWatcher::watch(root + "/file.jpg", false, channel));
}

TEST_F(FsWatchTest, AllWatchersShareOneInotifyInstance) {
  fs::create_directories(root + "/one");
  fs::create_directories(root + "/two");
  auto a = FsWatcher::watch(root + "/one", true, channel);
  auto b = FsWatcher::watch(root + "/two", true, std::make_shared<FsEventChannel>());
  // c covers root and therefore also /one, which a watches too. b and c report into channels of
  // their own, so the fixture's channel hears only from a.
  auto c = FsWatcher::watch(root, true, std::make_shared<FsEventChannel>());
  ASSERT_TRUE(a && b && c);
  int instances = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // A descriptor may be closed between listing and reading its link; the error code form skips
    // such an entry where the other would throw.
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string() == "anon_inode:inotify") ++instances;
  }
  EXPECT_EQ(instances, 1);
  // Two watchers of one folder: dropping one keeps the other's events.
  c.value().reset();
  write(root + "/one/a.jpg");
  EXPECT_TRUE(paths_until(root + "/one/a.jpg").count(root + "/one/a.jpg"));
}

// The queue read when asked: a change is there as soon as its call returned, reads are not changes,
// a link is refused unless followed, a full kernel queue says so, and a removed folder ends its watch.
TEST_F(FsWatchTest, ChangeQueueHoldsEveryChangeMadeBeforeTheDrain) {
  auto queue = FolderChangeQueue::open();
  ASSERT_TRUE(queue) << queue.error_message();
  const std::string folder = root + "/package";
  fs::create_directories(folder);
  write(folder + "/a.bin");
  fs::create_directory_symlink(folder, root + "/link");
  EXPECT_LT((*queue)->watch(root + "/link", /*follow=*/false), 0);
  // errno has to be checked directly after the refused call, before another call can change it.
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_GE((*queue)->watch(root + "/link", /*follow=*/true), 0);
  const int watch = (*queue)->watch(folder, /*follow=*/false);
  ASSERT_GE(watch, 0);
  // Watching the same folder again returns the same number, so changes can be matched to it by
  // that number.
  EXPECT_EQ((*queue)->watch(folder, false), watch);

  std::vector<FolderChange> changes;
  std::ifstream(folder + "/a.bin").get();
  EXPECT_TRUE((*queue)->drain(changes));
  EXPECT_TRUE(changes.empty());
  // No wait is needed before the drain: the kernel queues an event before the call that caused it
  // returns.
  write(folder + "/a.bin", "new");
  EXPECT_TRUE((*queue)->drain(changes));
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front().watch, watch);
  EXPECT_EQ(changes.front().name, "a.bin");

  changes.clear();
  // The kernel merges an event with an identical one just before it, so the names 0 and 1
  // alternate. 10,000 writes give about 20,000 events, more than the usual limit of 16,384, and
  // drain answers false for the loss.
  for (int i = 0; i < 10'000; ++i) write(folder + "/" + std::to_string(i % 2));  // two events each
  EXPECT_FALSE((*queue)->drain(changes));
  changes.clear();
  // The overflow is reported once; after that the queue works again.
  EXPECT_TRUE((*queue)->drain(changes));

  fs::remove_all(folder);
  EXPECT_TRUE((*queue)->drain(changes));
  EXPECT_TRUE(std::any_of(changes.begin(), changes.end(),
                          [&](const FolderChange& c) { return c.watch == watch && c.ended; }));

  // Contents of /proc change inside the kernel without inotify events, so a watch there cannot be
  // relied on.
  EXPECT_FALSE(reports_every_change("/proc"));
}

TEST(FsEventChannelTest, RepeatsOfTheLastEventAreDroppedAndCloseEndsReceiving) {
  FsEventChannel channel;
  channel.send_event(FsEvent{{"/a"}, false});
  channel.send_event(FsEvent{{"/a"}, false});
  channel.send_event(FsEvent{{"/a"}, true});
  channel.send_event(FsEvent{{"/b"}, false});
  // Only the event directly before counts as a repeat. The second send is dropped, the third
  // differs in its rescan flag, and this one follows /b, so four of the five arrive.
  channel.send_event(FsEvent{{"/a"}, false});
  std::vector<std::pair<std::string, bool>> got;
  for (int i = 0; i < 4; ++i) {
    auto m = channel.receive(std::chrono::milliseconds(10));
    ASSERT_EQ(m.kind, FsEventChannel::Kind::event);
    got.emplace_back(m.event.paths.at(0), m.event.rescan);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"/a", false}, {"/a", true}, {"/b", false}, {"/a", false}}));
  EXPECT_EQ(channel.receive(std::chrono::milliseconds(10)).kind, FsEventChannel::Kind::timeout);
  channel.send_error("kaputt");
  // Closing does not discard what is queued: the error still comes out first, and only then does
  // the channel report closed.
  channel.close();
  EXPECT_EQ(channel.receive(std::chrono::milliseconds(10)).error, "kaputt");
  EXPECT_EQ(channel.receive(std::chrono::milliseconds(10)).kind, FsEventChannel::Kind::closed);
}

// The kernel's records, each padded with NUL bytes; the reader never reaches past what was read.
TEST(InotifyRecordsTest, SplitsPaddedRecordsAndStopsAtOneThatRunsPastTheEnd) {
  auto record = [](int wd, std::uint32_t mask, std::string name, std::uint32_t len) {
    inotify_event head{};
    head.wd = wd;
    head.mask = mask;
    head.len = len;
    // The name is padded or cut to len but never beyond 4096 bytes, so a record can claim far more
    // than it carries.
    name.resize(std::min<std::size_t>(len, 4096), '\0');
    return std::string(reinterpret_cast<const char*>(&head), sizeof head) + name;
  };
  std::string bytes = record(3, IN_CREATE, "a.jpg", 16) + record(3, IN_DELETE_SELF, "", 0) +
                      record(4, IN_MOVED_TO | IN_ISDIR, "Urlaub", 8);
  auto records = split_inotify_records(bytes);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].wd, 3);
  EXPECT_EQ(records[0].name, "a.jpg");
  EXPECT_EQ(records[1].mask, static_cast<std::uint32_t>(IN_DELETE_SELF));
  EXPECT_EQ(records[1].name, "");
  EXPECT_EQ(records[2].name, "Urlaub");

  // A name that fills its field without a NUL, a record whose length claims more than follows, and
  // a head cut short.
  std::string full_name = record(5, IN_CREATE, "12345678", 8);
  EXPECT_EQ(split_inotify_records(full_name).at(0).name, "12345678");
  // The second record claims 1,048,576 name bytes and brings 4096, so only the first is returned.
  std::string claims_more = record(1, IN_CREATE, "x.png", 16) + record(2, IN_CREATE, "y.png", 1u << 20);
  ASSERT_EQ(split_inotify_records(claims_more).size(), 1u);
  EXPECT_TRUE(split_inotify_records(bytes.substr(0, sizeof(inotify_event) - 1)).empty());
}

}  // namespace
}  // namespace lumora::platform
