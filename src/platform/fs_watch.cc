/*
 * Turns inotify records into change messages, either pushed by a background thread or read on
 * request. Watchers share one Hub, whose thread splits what it reads, looks the watch descriptor
 * up in folders_ and sends an FsEvent to the channel of each subscription on that folder; a
 * consumer takes it with receive. The Hub's mutex_ guards its maps and each subscription's root_wd
 * and wds, and is held while a channel's own mutex is taken, so channel code must not call back
 * into the Hub. FolderChangeQueue has its own inotify instance and no thread: its owner calls
 * drain.
 */
#include "platform/fs_watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/files.h"

namespace lumora::platform {

// ---- channel ---------------------------------------------------------------------------------------

FsEventChannel::Message FsEventChannel::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting and after each wake-up, so a queued message returns at
  // once and a spurious wake-up does not end the wait.
  ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
  // The queue is looked at before closed_, so messages sent before close() are still handed out
  // one per call; Kind::closed comes only once the queue is empty.
  if (!queue_.empty()) {
    Message message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }
  return Message{closed_ ? Kind::closed : Kind::timeout, {}, {}};
}

void FsEventChannel::send_event(FsEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Only the newest unreceived message is compared. Three IN_MODIFY records and an
    // IN_CLOSE_WRITE for one file become a single message if none is taken meanwhile; an event for
    // another path or an error in between ends the merging. No notify is needed, since the equal
    // message already gave one.
    if (!queue_.empty()) {
      const Message& last = queue_.back();
      if (last.kind == Kind::event && last.event.rescan == event.rescan && last.event.paths == event.paths)
        return;
    }
    queue_.push_back(Message{Kind::event, std::move(event), {}});
  }
  ready_.notify_one();
}

void FsEventChannel::send_error(std::string message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(Message{Kind::error, {}, std::move(message)});
  }
  ready_.notify_one();
}

void FsEventChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Each waiting receiver has to learn of the end, whereas a single message can be taken by only
  // one of them.
  ready_.notify_all();
}

// ---- the process-wide inotify instance -------------------------------------------------------------

namespace {

// Everything that changes a folder's entries or a file's contents; no reads, no opens.
constexpr std::uint32_t kEventMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_EXCL_UNLINK | IN_ONLYDIR;

bool is_hidden_name(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Compares whole path components: "/data/photos2" starts with the 12 characters of "/data/photos",
// but its next character is '2' and not '/', so it is not below. "/" needs its own case because it
// already ends in the separator.
bool at_or_below(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  if (folder == "/") return path.starts_with('/');
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string watch_error_text(const std::string& folder, int error) {
  // From inotify_add_watch this errno means the user's watch limit, not a full disk, so the
  // system's text would mislead.
  if (error == ENOSPC) {
    return "Es können keine weiteren Ordner überwacht werden (Systemgrenze fs.inotify.max_user_watches "
           "erreicht): " +
           folder;
  }
  return folder + ": " + std::strerror(error);
}

}  // namespace

// The Hub keeps raw pointers to this, so it must be removed from the Hub before it is freed.
// `lost` is atomic because folder_lost reads it without the Hub's lock; once set it stays set.
struct FsWatcher::Subscription {
  std::string root;
  bool recursive = false;
  std::shared_ptr<FsEventChannel> channel;
  int root_wd = -1;
  std::set<int> wds;
  std::atomic<bool> lost{false};
};

namespace {

class Hub {
 public:
  using Subscription = FsWatcher::Subscription;

  static Result<std::shared_ptr<Hub>> shared() {
    static std::mutex mutex;
    static std::shared_ptr<Hub> instance;
    std::lock_guard lock(mutex);
    // A Hub whose reader has failed is replaced for new watchers. Older watchers keep the broken
    // one alive through their own pointer, so their removal still has a valid object to work on.
    if (instance && !instance->dead_.load()) return instance;
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return Error(std::string("Ordnerüberwachung kann nicht starten: ") + std::strerror(errno));
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      // Saved first because close may overwrite errno.
      int error = errno;
      ::close(fd);
      return Error(std::string("Ordnerüberwachung kann nicht starten: ") + std::strerror(error));
    }
    instance = std::make_shared<Hub>(fd, wake);
    return instance;
  }

  Hub(int fd, int wake) : fd_(fd), wake_fd_(wake) {
    reader_ = std::thread([this] { read_loop(); });
  }

  ~Hub() {
    // Writing to the eventfd wakes the reader out of its endless poll. The descriptors are closed
    // only after the join, so the thread cannot poll a number that has been closed or reused.
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
    ::close(wake_fd_);
  }

  // Adds the subscription's folder (and its tree when recursive). On failure nothing stays added.
  Status add(Subscription& sub) {
    std::lock_guard lock(mutex_);
    int error = 0;
    std::string failed;
    // The root is watched before its subfolders are listed, so a folder created during the listing
    // still leaves a record. The reader handles that record once this call releases mutex_.
    int wd = add_folder_locked(sub, sub.root, /*follow=*/true, error);
    if (wd < 0) return Error(watch_error_text(sub.root, error));
    sub.root_wd = wd;
    subs_.insert(&sub);
    if (sub.recursive) {
      add_subfolders_locked(sub, sub.root, [&](const std::string& folder, int e) {
        // The walk goes on after a failure, but the first folder that failed and its errno are
        // what the caller hears.
        if (failed.empty()) {
          failed = folder;
          error = e;
        }
      });
      if (!failed.empty()) {
        remove_locked(sub);
        return Error(watch_error_text(failed, error));
      }
    }
    return success();
  }

  void remove(Subscription& sub) {
    std::lock_guard lock(mutex_);
    remove_locked(sub);
  }

  std::size_t folder_count(const Subscription& sub) {
    std::lock_guard lock(mutex_);
    return sub.wds.size();
  }

 private:
  int add_folder_locked(Subscription& sub, const std::string& folder, bool follow, int& error) {
    // IN_ONLYDIR in the mask makes anything but a folder fail with ENOTDIR. With IN_DONT_FOLLOW
    // that includes a link put in the folder's place since it was listed.
    std::uint32_t mask = kEventMask | (follow ? 0 : IN_DONT_FOLLOW);
    int wd = ::inotify_add_watch(fd_, folder.c_str(), mask);
    if (wd < 0) {
      error = errno;
      return -1;
    }
    // inotify returns the same descriptor for a folder it already watches, so overlapping
    // subscriptions share one entry and one kernel watch. Adding a folder twice is harmless: both
    // the list and the set keep one copy.
    Folder& entry = folders_[wd];
    // The same folder may come back under a new name after a move: the newest name is its name.
    entry.path = folder;
    if (std::find(entry.subs.begin(), entry.subs.end(), &sub) == entry.subs.end()) entry.subs.push_back(&sub);
    sub.wds.insert(wd);
    return wd;
  }

  // Watches every folder below `folder` that is not hidden and not a link. Folders that vanish while
  // this runs are no error; `failed` hears of every other folder that could not be watched.
  template <class Failed>
  void add_subfolders_locked(Subscription& sub, const std::string& folder, Failed&& failed) {
    DirHandle dir = open_dir(folder);
    if (!dir) return;  // unreadable folders are reported by whoever lists them
    std::vector<std::string> children;
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == ".." || is_hidden_name(name)) continue;
      bool is_dir = entry->d_type == DT_DIR;
      // Some file systems do not fill in d_type; lstat then decides without following links.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::lstat(join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (is_dir) children.push_back(join(folder, name));
    }
    // Closed before descending, so the recursion holds no folder handles open however deep the
    // tree is.
    dir.reset();
    for (const auto& child : children) {
      int error = 0;
      // Each child is watched before it is listed in turn, so a folder appearing inside it is
      // either listed or reported by an event.
      if (add_folder_locked(sub, child, /*follow=*/false, error) < 0) {
        if (error != ENOENT && error != ENOTDIR) failed(child, error);
        continue;
      }
      add_subfolders_locked(sub, child, failed);
    }
  }

  void drop_watch_locked(Subscription& sub, int wd) {
    sub.wds.erase(wd);
    auto it = folders_.find(wd);
    if (it == folders_.end()) return;
    auto& subs = it->second.subs;
    subs.erase(std::remove(subs.begin(), subs.end(), &sub), subs.end());
    // The kernel watch goes only with its last subscriber; removing it earlier would silence the
    // others.
    if (subs.empty()) {
      ::inotify_rm_watch(fd_, wd);
      folders_.erase(it);
    }
  }

  void remove_locked(Subscription& sub) {
    // Copied because drop_watch_locked erases from sub.wds while this loop runs.
    std::vector<int> wds(sub.wds.begin(), sub.wds.end());
    for (int wd : wds) drop_watch_locked(sub, wd);
    subs_.erase(&sub);
  }

  void read_loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Only the destructor writes to wake_fd_, so this is the orderly end: dead_ stays false and
      // no channel is closed.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      std::lock_guard lock(mutex_);
      // The records' names point into buffer, so they must be used up before the next read
      // overwrites it.
      for (const auto& event : split_inotify_records(std::string_view(buffer, static_cast<std::size_t>(got))))
        handle_locked(event);
    }
    // The instance broke: nobody hears from it any more, so every consumer is told it has ended.
    dead_.store(true);
    // Closing wakes the consumers waiting in receive. They still get what was queued, then
    // Kind::closed.
    std::lock_guard lock(mutex_);
    for (Subscription* sub : subs_) sub->channel->close();
  }

  void handle_locked(const InotifyRecord& event) {
    // An overflow record belongs to no folder (its descriptor is -1), so it must be handled before
    // the lookup below.
    if (event.mask & IN_Q_OVERFLOW) {
      for (Subscription* sub : subs_) {
        if (sub->recursive) {
          // Lost records may have announced new folders, so the tree is walked again. The rescan
          // event follows, so the consumer looks only after the watches are in place.
          add_subfolders_locked(*sub, sub->root, [&](const std::string& folder, int error) {
            sub->channel->send_error(watch_error_text(folder, error));
          });
        }
        sub->channel->send_event(FsEvent{{sub->root}, true});
      }
      return;
    }
    auto it = folders_.find(event.wd);
    // Records already queued for a watch that drop_watch_locked removed, and the kernel's
    // IN_IGNORED for it, end here.
    if (it == folders_.end()) return;
    std::string_view name = event.name;
    std::string path = name.empty() ? it->second.path : join(it->second.path, name);
    // Path and subscribers are copied because the steps below can erase this entry or rehash
    // folders_, which would invalidate `it`.
    std::vector<Subscription*> subs = it->second.subs;

    if (event.mask & IN_IGNORED) {
      // The kernel dropped the watch: the folder is gone or its file system was unmounted.
      for (Subscription* sub : subs) {
        sub->wds.erase(event.wd);
        if (event.wd == sub->root_wd) sub->lost.store(true);
        sub->channel->send_event(FsEvent{{path}, false});
      }
      folders_.erase(it);
      return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      for (Subscription* sub : subs) {
        // A moved root keeps its watch and goes on reporting under its old path; the flag is how
        // the owner learns that the path no longer fits.
        if (event.wd == sub->root_wd) sub->lost.store(true);
      }
    }
    bool is_dir = event.mask & IN_ISDIR;
    if (is_dir && (event.mask & IN_MOVED_FROM)) {
      // A folder moved away takes its watches along; they would report under its old name.
      for (Subscription* sub : subs) {
        // Collected first, since dropping a watch changes the set being walked. If the folder
        // moved to another place in the tree, its IN_MOVED_TO record adds it again under the new
        // name.
        std::vector<int> below;
        for (int wd : sub->wds) {
          auto f = folders_.find(wd);
          if (wd != sub->root_wd && f != folders_.end() && at_or_below(f->second.path, path))
            below.push_back(wd);
        }
        for (int wd : below) drop_watch_locked(*sub, wd);
      }
    }
    if (is_dir && (event.mask & (IN_CREATE | IN_MOVED_TO)) && !is_hidden_name(name)) {
      for (Subscription* sub : subs) {
        if (!sub->recursive) continue;
        int error = 0;
        // The watches are added before the event is sent, so a consumer that lists the new folder
        // on hearing of it misses no later change. Hidden folders get the event but no watch.
        if (add_folder_locked(*sub, path, /*follow=*/false, error) < 0) {
          if (error != ENOENT && error != ENOTDIR) sub->channel->send_error(watch_error_text(path, error));
          continue;
        }
        add_subfolders_locked(*sub, path, [&](const std::string& folder, int e) {
          sub->channel->send_error(watch_error_text(folder, e));
        });
      }
    }
    for (Subscription* sub : subs) sub->channel->send_event(FsEvent{{path}, false});
  }

  struct Folder {
    std::string path;
    std::vector<Subscription*> subs;
  };

  const int fd_;
  const int wake_fd_;
  std::atomic<bool> dead_{false};
  std::mutex mutex_;
  std::unordered_map<int, Folder> folders_;
  std::set<Subscription*> subs_;
  std::thread reader_;
};

}  // namespace

// ---- watcher ---------------------------------------------------------------------------------------

Result<std::unique_ptr<FsWatcher>> FsWatcher::watch(const std::string& folder, bool recursive,
                                                    std::shared_ptr<FsEventChannel> channel) {
  auto hub = Hub::shared();
  if (!hub) return hub.error();
  auto sub = std::make_shared<Subscription>();
  sub->root = folder;
  sub->recursive = recursive;
  sub->channel = std::move(channel);
  // A failed add leaves no pointer to `sub` in the Hub, so it can be freed on return.
  if (auto added = (*hub)->add(*sub); !added) return added.error();
  return std::unique_ptr<FsWatcher>(new FsWatcher(std::move(*hub), std::move(sub)));
}

FsWatcher::FsWatcher(std::shared_ptr<void> hub, std::shared_ptr<Subscription> subscription)
    : hub_(std::move(hub)), subscription_(std::move(subscription)) {}

// Takes the Hub's lock, so it waits for a batch of records being handled; afterwards the reader
// can no longer reach the subscription, which is freed next.
FsWatcher::~FsWatcher() { std::static_pointer_cast<Hub>(hub_)->remove(*subscription_); }

bool FsWatcher::folder_lost() const { return subscription_->lost.load(); }

std::size_t FsWatcher::watched_folders() const {
  return std::static_pointer_cast<Hub>(hub_)->folder_count(*subscription_);
}

// ---- changes read when asked -----------------------------------------------------------------------

Result<std::unique_ptr<FolderChangeQueue>> FolderChangeQueue::open() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Error(std::string("Ordnerüberwachung kann nicht starten: ") + std::strerror(errno));
  return std::unique_ptr<FolderChangeQueue>(new FolderChangeQueue(fd));
}

FolderChangeQueue::~FolderChangeQueue() { ::close(fd_); }

// Returns the watch descriptor, or -1 with errno set. Watching the same folder again gives the
// same number.
int FolderChangeQueue::watch(const std::string& folder, bool follow) {
  return ::inotify_add_watch(fd_, folder.c_str(), kEventMask | (follow ? 0 : IN_DONT_FOLLOW));
}

void FolderChangeQueue::unwatch(int watch) { ::inotify_rm_watch(fd_, watch); }

// Appends to `out` without clearing it and reads until the queue is empty. True means nothing was
// lost; after false the caller cannot rely on the list being complete.
bool FolderChangeQueue::drain(std::vector<FolderChange>& out) {
  alignas(inotify_event) char buffer[64 * 1024];
  bool complete = true;
  for (;;) {
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return complete;
    if (got <= 0) return false;
    for (const auto& event : split_inotify_records(std::string_view(buffer, static_cast<std::size_t>(got)))) {
      if (event.mask & IN_Q_OVERFLOW) {
        // Reading goes on after an overflow, so the queue is still emptied and the later changes
        // are delivered.
        complete = false;
        continue;
      }
      // The name is copied because the next read reuses the buffer.
      out.push_back(FolderChange{event.wd, std::string(event.name), (event.mask & IN_IGNORED) != 0});
    }
  }
}

// inotify sees only changes made through this kernel, so a network file system changed from
// another machine stays silent. Types not listed, and a failed statfs, count as not reporting.
bool reports_every_change(const std::string& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x9123683E:  // btrfs
    case 0x58465342:  // xfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0xCA451A4E:  // bcachefs
      return true;
    default:
      return false;
  }
}

// The names are views into `bytes` and live only as long as it does. With the 16-byte header, a
// record for "a.txt" with len 16 takes 32 bytes and yields a name of 5 characters; len 0 yields an
// empty name, meaning the watched folder itself.
std::vector<InotifyRecord> split_inotify_records(std::string_view bytes) {
  std::vector<InotifyRecord> records;
  while (bytes.size() >= sizeof(inotify_event)) {
    inotify_event head;
    // Copied out because a string_view promises no alignment for inotify_event.
    std::memcpy(&head, bytes.data(), sizeof head);
    // The loop condition keeps this subtraction from wrapping; a record cut off at the end is left
    // out.
    if (head.len > bytes.size() - sizeof head) break;
    // The kernel pads the name with NUL bytes up to an alignment; the name ends at the first one.
    std::string_view name = bytes.substr(sizeof head, head.len);
    name = name.substr(0, name.find('\0'));
    records.push_back({head.wd, head.mask, name});
    bytes.remove_prefix(sizeof head + head.len);
  }
  return records;
}

}  // namespace lumora::platform
