// Watching folders for changes with inotify.
//
// The whole process shares one inotify instance (the per-user limit on instances is small, often
// 128): every FsWatcher adds its folders to it, and one reader thread sorts the events out to the
// watchers' channels. A recursive watcher watches each folder below its own as well, and adds new
// subfolders as they appear, before their event is sent, so whoever rescans on that event finds
// what was written into them meanwhile. Hidden folders (a name beginning with ".") and symbolic links
// below the watched folder are not watched: nothing in them counts as media.
//
// Only changes are reported: creation, writes, attribute changes, moves and deletions; reads and
// opens are not. When the kernel's queue overflowed, every watcher is told to rescan (its recursive
// folders are walked again for folders that appeared unseen).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lumora::platform {

struct FsEvent {
  std::vector<std::string> paths;  // the entry that changed (a watched folder itself for its own)
  bool rescan = false;             // events were lost: everything watched must be looked at again
};

// The unbounded queue from the reader thread to one watcher's consumer.
class FsEventChannel {
 public:
  enum class Kind { event, error, timeout, closed };
  struct Message {
    Kind kind = Kind::timeout;
    FsEvent event;
    std::string error;
  };

  // The next message, waiting at most `timeout`; `closed` once the channel is closed and drained.
  Message receive(std::chrono::milliseconds timeout);

  // A write in progress sends the same event many times in a row; a repeat of the last queued
  // event is dropped, since it would say nothing new.
  void send_event(FsEvent event);
  void send_error(std::string message);
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Message> queue_;
  bool closed_ = false;
};

class FsWatcher {
 public:
  // Watches `folder` (and with `recursive` every folder below it) and sends its events into
  // `channel`. Errors: the system's text, naming the folder that could not be watched; a full watch
  // table says so in German.
  static Result<std::unique_ptr<FsWatcher>> watch(const std::string& folder, bool recursive,
                                                  std::shared_ptr<FsEventChannel> channel);
  ~FsWatcher();
  FsWatcher(const FsWatcher&) = delete;
  FsWatcher& operator=(const FsWatcher&) = delete;

  // True once the folder itself is no longer watched: it was deleted, moved away or unmounted.
  bool folder_lost() const;
  // How many folders this watcher has in the inotify instance now.
  std::size_t watched_folders() const;

  struct Subscription;

 private:
  FsWatcher(std::shared_ptr<void> hub, std::shared_ptr<Subscription> subscription);
  std::shared_ptr<void> hub_;  // the process-wide instance, kept alive while this watcher uses it
  std::shared_ptr<Subscription> subscription_;
};

// One folder change as FolderChangeQueue reports it.
struct FolderChange {
  int watch = -1;      // the watch it came from
  std::string name;    // the entry of the watched folder; empty for the folder itself
  bool ended = false;  // the watch is gone (the folder was deleted, or unwatched)
};

// Changes of a few folders, read only when asked, with no thread: whoever drains the queue has
// heard of every change whose system call returned before the drain began, which the shared
// instance's reader thread cannot promise. It has an inotify instance of its own, so keep few.
// Only the entries of each folder are watched (creation, writes, attribute changes, moves,
// deletions; reads and opens are not), not the folders below it.
class FolderChangeQueue {
 public:
  static Result<std::unique_ptr<FolderChangeQueue>> open();
  ~FolderChangeQueue();
  FolderChangeQueue(const FolderChangeQueue&) = delete;
  FolderChangeQueue& operator=(const FolderChangeQueue&) = delete;

  // The watch of a folder (the same number again for a folder already watched), or -1 with errno
  // set. With `follow` false a symbolic link is refused (ENOTDIR) like any other non-folder.
  int watch(const std::string& folder, bool follow);
  void unwatch(int watch);
  // Appends every change queued so far, in order; false when some were lost (the kernel's queue
  // overflowed, or the instance failed): then only a look at everything is safe.
  bool drain(std::vector<FolderChange>& out);

 private:
  explicit FolderChangeQueue(int fd) : fd_(fd) {}
  int fd_;
};

// True when the folder's file system is a local one whose every change inotify reports (not a
// network or user-space file system, where another machine or the server may change files unseen).
bool reports_every_change(const std::string& folder);

// One event of the inotify stream: the watch it came from, what happened, and the entry's name in
// the watched folder (empty for the folder itself).
struct InotifyRecord {
  int wd = 0;
  std::uint32_t mask = 0;
  std::string_view name;
};
// The events in what one read of an inotify descriptor gave, in order; the names point into
// `bytes`. A record that claims more bytes than follow ends the list.
std::vector<InotifyRecord> split_inotify_records(std::string_view bytes);

}  // namespace lumora::platform
