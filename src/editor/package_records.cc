#include "editor/package_records.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <set>
#include <unordered_map>

#include "platform/background_jobs.h"
#include "platform/files.h"
#include "platform/fs_watch.h"

namespace lumora::editor {

namespace fs = std::filesystem;

namespace {

using editor_data::KnownPackage;
using package_memory::complete_remembered;
using package_memory::FolderStamps;
using package_memory::FullStatus;
using package_memory::kRememberedFolders;
using package_memory::plain_single_file;
using package_memory::read_open_file;
using package_memory::RememberedVerdicts;
using package_memory::Stamp;
using package_memory::stamp_of;

// The key under which paths that are equal component by component meet.
std::string components_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  for (std::string_view part : path_components(path)) {
    key += part;
    key += '\0';
  }
  return key;
}

// ---- remembered package records -------------------------------------------------------------------
//
// The package records of a root as list_packages reads them, each kept with the identity of its
// "source.json": a record is read again only when that file changed. That still asks the file
// system about every record on every poll; so once a poll has answered, the root and each package
// folder are watched (off the poll's path), and from then on a poll looks only at the entries the
// watch reported changed, and at those it cannot vouch for (not a folder, a record that is a link or
// has a second name, a folder that could not be watched). Lost changes (the kernel's queue ran over)
// mean a look at every entry; the root gone, replaced or changed itself means the watch is dropped.

struct RecordMemory {
  Stamp stamp;
  std::shared_ptr<const KnownPackage> package;  // empty: the record does not read
  bool plain = false;                           // a plain single file (see plain_single_file)
};

struct Entry {
  std::optional<RecordMemory> record;  // nothing: no record could be opened
  int watch = -1;                      // the folder's watch; -1: not watched
  // Watched, and what is remembered was taken under the watch: no event, no look needed.
  bool trusted = false;
  // The folder's remembered verdict was taken or checked under the watch, and no event since.
  bool verdict_trusted = false;
  // An event came since the verdict was taken: read it again, stamps may not show the change.
  bool verdict_changed = false;
  std::uint64_t seen = 0;  // the listing that last saw the entry
};

std::atomic<std::size_t>& watched_roots() {
  static std::atomic<std::size_t> count{0};
  return count;
}

}  // namespace

struct package_memory::RootMemory {
  RootMemory() = default;
  RootMemory(const RootMemory&) = delete;
  RootMemory& operator=(const RootMemory&) = delete;
  ~RootMemory() {
    if (changes) --watched_roots();
  }

  std::mutex mutex;  // one poll (and the end of a set-up) at a time
  std::unordered_map<std::string, Entry> entries;
  std::uint64_t listing = 0;

  // Watched.
  std::unique_ptr<platform::FolderChangeQueue> changes;
  int root_watch = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::unordered_map<int, std::string> names;  // entry name by folder watch

  // The packages of the last poll and their index by source, kept while no entry changed.
  std::vector<std::shared_ptr<const KnownPackage>> packages;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_source;
  bool packages_current = false;

  bool setting_up = false;
  std::chrono::steady_clock::time_point next_set_up{};
};

namespace {

using package_memory::RootMemory;

std::mutex& roots_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Kept for the whole process: a set-up still running at exit must find it.
std::unordered_map<std::string, std::shared_ptr<RootMemory>>& roots() {
  static auto* map = new std::unordered_map<std::string, std::shared_ptr<RootMemory>>;
  return *map;
}

std::shared_ptr<RootMemory> root_memory(const fs::path& root) {
  std::lock_guard lock(roots_mutex());
  auto& memory = roots()[root.string()];
  if (!memory) memory = std::make_shared<RootMemory>();
  return memory;
}

// A root whose watch could not be set up is tried again after this long.
constexpr std::chrono::seconds kSetUpRetry{60};
// Roots watched at once (each watch is an inotify instance, of which a user has few).
constexpr std::size_t kWatchedRoots = 4;

std::optional<std::size_t>& budget_override() {
  static std::optional<std::size_t> value;
  return value;
}

// The folders a root may watch: a quarter of the user's inotify watches, so the folder watches of
// the library keep the rest.
std::size_t watch_budget() {
  if (budget_override()) return *budget_override();
  static const std::size_t budget = [] {
    std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
    std::size_t limit = 0;
    in >> limit;
    return limit / 4;
  }();
  return budget;
}

std::mutex& set_up_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::condition_variable& set_up_done() {
  static std::condition_variable done;
  return done;
}
std::size_t& set_ups_running() {
  static std::size_t count = 0;
  return count;
}

// The entry's record looked at: from memory while its stamp is unchanged, else (and always with
// `reread`) read from the root opened once, and stamped from the open file.
void look_at_record(RootMemory& memory, const FolderStamps& folders, const fs::path& root,
                    const std::string& name, Entry& entry, bool reread) {
  std::string record = name;
  record += '/';
  record += editor_data::kSourceRecordName;
  if (entry.record && !reread) {
    const Stamp stamp = folders.of(record);
    if (stamp.present && stamp == entry.record->stamp) return;
  }
  const auto before = entry.record ? entry.record->package : nullptr;
  entry.record.reset();
  bool through_link = false;
  const int fd = folders.open(record, through_link);
  if (fd >= 0) {
    FullStatus seen;
    std::shared_ptr<const KnownPackage> package;
    if (auto bytes = read_open_file(fd, std::numeric_limits<std::uint64_t>::max(), &seen)) {
      const fs::path folder = root / name;
      if (auto read = editor_data::read_source_record(folder, *bytes))
        package = std::make_shared<const KnownPackage>(KnownPackage{
            components_key(read->source), editor_data::fingerprint_numbers(read->fingerprint), *read});
    }
    if (seen) entry.record = RecordMemory{stamp_of(seen), package, plain_single_file(seen, through_link)};
  }
  const auto after = entry.record ? entry.record->package : nullptr;
  if (before != after) memory.packages_current = false;
}

void forget_entry(RootMemory& memory, std::unordered_map<std::string, Entry>::iterator it) {
  if (it->second.watch >= 0 && memory.changes) {
    auto named = memory.names.find(it->second.watch);
    if (named != memory.names.end() && named->second == it->first) {
      memory.names.erase(named);
      memory.changes->unwatch(it->second.watch);
    }
  }
  if (it->second.record && it->second.record->package) memory.packages_current = false;
  memory.entries.erase(it);
}

// Watches the entry's folder again (the same watch for the same folder); the system's error when it
// cannot be watched (then the entry is not trusted).
int rewatch(RootMemory& memory, const fs::path& root, const std::string& name, Entry& entry) {
  const int watch = memory.changes->watch((root / name).string(), /*follow=*/false);
  const int error = watch < 0 ? errno : 0;
  if (entry.watch >= 0 && entry.watch != watch) {
    // The name now stands for another folder; the old one's watch goes unless another name took it.
    auto old = memory.names.find(entry.watch);
    if (old != memory.names.end() && old->second == name) {
      memory.names.erase(old);
      memory.changes->unwatch(entry.watch);
    }
  }
  entry.watch = watch;
  if (watch >= 0) memory.names[watch] = name;
  return error;
}

void drop_watch(RootMemory& memory) {
  if (memory.changes) --watched_roots();
  memory.changes.reset();
  memory.names.clear();
  memory.root_watch = -1;
  for (auto& [name, entry] : memory.entries) {
    entry.watch = -1;
    entry.trusted = entry.verdict_trusted = false;
  }
}

// Every entry of the root, each record from memory while its stamp is unchanged. When the root is
// watched, each entry's watch is (re)made first, so what is read is read under it.
void look_at_every_entry(RootMemory& memory, const fs::path& root) {
  if (memory.entries.size() > kRememberedFolders) {
    drop_watch(memory);
    memory.entries.clear();
    memory.packages_current = false;
  }
  const std::uint64_t listing = ++memory.listing;
  const FolderStamps folders(root);
  if (platform::DirHandle dir = platform::open_dir(root.string())) {
    while (dirent* found = ::readdir(dir.get())) {
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      const std::string key(name);
      Entry& entry = memory.entries[key];
      entry.seen = listing;
      if (memory.changes) rewatch(memory, root, key, entry);
      look_at_record(memory, folders, root, key, entry, false);
      entry.trusted = entry.watch >= 0 && (!entry.record || entry.record->plain);
      entry.verdict_trusted = false;
    }
  }
  for (auto it = memory.entries.begin(); it != memory.entries.end();) {
    auto next = std::next(it);
    if (it->second.seen != listing) forget_entry(memory, it);
    it = next;
  }
}

// A watched poll: the reported entries read again, the ones the watch cannot vouch for looked at.
// False when the watch no longer holds (then it is dropped, and nothing was looked at).
bool look_at_changes(RootMemory& memory, const fs::path& root) {
  auto now = platform::file_status(root.string());
  if (!now || now->device != memory.device || now->inode != memory.inode) {
    drop_watch(memory);
    return false;
  }
  std::vector<platform::FolderChange> changes;
  if (!memory.changes->drain(changes)) {
    look_at_every_entry(memory, root);
    return true;
  }
  std::set<std::string> changed;
  for (auto& change : changes) {
    if (change.watch == memory.root_watch) {
      // The root itself was moved, deleted or had its permissions changed: start over.
      if (change.name.empty()) {
        drop_watch(memory);
        return false;
      }
      changed.insert(std::move(change.name));
      continue;
    }
    auto named = memory.names.find(change.watch);
    if (named == memory.names.end()) continue;
    changed.insert(named->second);
    if (change.ended) {
      auto entry = memory.entries.find(named->second);
      if (entry != memory.entries.end() && entry->second.watch == change.watch) entry->second.watch = -1;
      memory.names.erase(named);
    }
  }
  const FolderStamps folders(root);
  for (const std::string& name : changed) {
    auto it = memory.entries.try_emplace(name).first;
    Entry& entry = it->second;
    if (rewatch(memory, root, name, entry) == ENOENT) {
      forget_entry(memory, it);
      continue;
    }
    look_at_record(memory, folders, root, name, entry, /*reread=*/true);
    entry.trusted = entry.watch >= 0 && (!entry.record || entry.record->plain);
    entry.verdict_trusted = false;
    entry.verdict_changed = true;
  }
  // Looked at after the watch was made, so from now on its events tell.
  for (auto& [name, entry] : memory.entries) {
    if (entry.trusted || changed.contains(name)) continue;
    look_at_record(memory, folders, root, name, entry, false);
    entry.trusted = entry.watch >= 0 && (!entry.record || entry.record->plain);
    entry.verdict_trusted = false;
  }
  return true;
}

// Watches the root and each of its folders, then checks that what the memory holds is still what
// the files say (anything changed before a folder was watched shows in its stamps; anything after,
// in its events), and hands the watch to the memory. Runs off the poll's path.
void set_up_watch(const std::shared_ptr<RootMemory>& memory, const fs::path& root) {
  const auto refuse = [&] {
    std::lock_guard lock(memory->mutex);
    memory->next_set_up = std::chrono::steady_clock::now() + kSetUpRetry;
  };
  auto queue = platform::FolderChangeQueue::open();
  const auto before = platform::file_status(root.string());
  const int root_watch = queue ? (*queue)->watch(root.string(), /*follow=*/true) : -1;
  const auto after = platform::file_status(root.string());
  if (root_watch < 0 || !before || !after || before->device != after->device ||
      before->inode != after->inode || !platform::reports_every_change(root.string()))
    return refuse();
  std::vector<std::pair<std::string, int>> watches;
  if (platform::DirHandle dir = platform::open_dir(root.string())) {
    while (dirent* found = ::readdir(dir.get())) {
      const std::string_view name = found->d_name;
      if (name != "." && name != "..") watches.emplace_back(name, -1);
    }
  }
  if (watches.size() > watch_budget() || watches.size() > kRememberedFolders) return refuse();
  for (auto& [name, watch] : watches) {
    watch = (*queue)->watch((root / name).string(), /*follow=*/false);
    if (watch < 0 && errno == ENOSPC) return refuse();
  }

  // What the memory holds now, checked against the files without holding it.
  struct Held {
    std::optional<Stamp> record;
    bool plain = false;
    std::vector<std::string> names;
    std::vector<Stamp> stamps;
    bool has_verdict = false;
  };
  std::unordered_map<std::string, Held> held;
  {
    std::lock_guard lock(memory->mutex);
    const RememberedVerdicts verdicts;
    for (const auto& [name, entry] : memory->entries) {
      Held& h = held[name];
      if (entry.record) {
        h.record = entry.record->stamp;
        h.plain = entry.record->plain;
      }
      h.has_verdict = verdicts.plain_video_files(root / name, h.names, h.stamps);
    }
  }
  std::unordered_map<std::string, std::pair<bool, bool>> checked;  // record, verdict unchanged
  {
    const FolderStamps folders(root);
    for (const auto& [name, watch] : watches) {
      auto h = held.find(name);
      if (watch < 0 || h == held.end() || !h->second.record || !h->second.plain) continue;
      const bool record =
          folders.of(name + "/" + std::string(editor_data::kSourceRecordName)) == *h->second.record;
      bool verdict = record && h->second.has_verdict;
      if (verdict) {
        const FolderStamps files(root / name);
        for (std::size_t i = 0; verdict && i < h->second.names.size(); ++i)
          verdict = files.of(h->second.names[i]) == h->second.stamps[i];
      }
      checked[name] = {record, verdict};
    }
  }

  std::lock_guard lock(memory->mutex);
  if (memory->changes) return;
  const RememberedVerdicts verdicts;
  // An entry made after the listing above was made after the root's watch: its event is queued.
  std::unordered_map<std::string, Entry> entries;
  for (const auto& [name, watch] : watches) {
    auto known = memory->entries.find(name);
    Entry& entry = entries[name];
    if (known != memory->entries.end()) entry = std::move(known->second);
    entry.watch = watch;
    entry.trusted = entry.verdict_trusted = false;
    if (watch < 0) continue;
    memory->names[watch] = name;
    auto h = held.find(name);
    auto c = checked.find(name);
    if (h == held.end() || c == checked.end() || !c->second.first) continue;
    // Trusted only if the memory still holds what was checked.
    if (!entry.record || entry.record->stamp != *h->second.record) continue;
    entry.trusted = true;
    entry.verdict_trusted = c->second.second && verdicts.video_drawn_from(root / name, h->second.stamps);
  }
  memory->entries = std::move(entries);
  memory->packages_current = false;
  memory->changes = std::move(*queue);
  ++watched_roots();
  memory->root_watch = root_watch;
  memory->device = after->device;
  memory->inode = after->inode;
}

// Starts the watch's set-up once a poll has answered, unless one runs or was refused lately.
void start_watching(const std::shared_ptr<RootMemory>& memory, const fs::path& root) {
  if (memory->changes || memory->setting_up || std::chrono::steady_clock::now() < memory->next_set_up) return;
  if (watched_roots() >= kWatchedRoots) return;
  memory->setting_up = true;
  {
    std::lock_guard lock(set_up_mutex());
    ++set_ups_running();
  }
  platform::spawn_background_job([memory, root] {
    set_up_watch(memory, root);
    {
      std::lock_guard lock(memory->mutex);
      memory->setting_up = false;
    }
    std::lock_guard lock(set_up_mutex());
    --set_ups_running();
    set_up_done().notify_all();
  });
}

// The package folder's verdict: from memory without a look while the watch vouches for it.
bool complete_in(RootMemory& memory, bool watched, const KnownPackage& package) {
  auto it = watched ? memory.entries.find(package.entry.folder.filename().string()) : memory.entries.end();
  if (it == memory.entries.end()) return complete_remembered(package.entry.folder, true);
  Entry& entry = it->second;
  if (entry.trusted && entry.verdict_trusted) {
    if (auto complete = RememberedVerdicts().video_complete(package.entry.folder)) return *complete;
  }
  bool plain = false;
  const bool complete = complete_remembered(package.entry.folder, true, entry.verdict_changed, &plain);
  entry.verdict_changed = false;
  entry.verdict_trusted = entry.trusted && plain;
  return complete;
}

// The packages of the memory and their index by the components of their source, in listing order.
void index_packages(RootMemory& memory) {
  if (memory.packages_current) return;
  memory.packages.clear();
  memory.by_source.clear();
  for (const auto& [name, entry] : memory.entries)
    if (entry.record && entry.record->package) memory.packages.push_back(entry.record->package);
  memory.by_source.reserve(memory.packages.size());
  for (std::size_t i = 0; i < memory.packages.size(); ++i)
    memory.by_source[memory.packages[i]->source_key].push_back(i);
  memory.packages_current = true;
}

// The clean-up's listing, in the order of the root: records kept with the identity of their
// "source.json" and read again only when that file changed. Apart from availability's memory, which
// is watched and keeps no order.
struct ListedRecord {
  Stamp stamp;
  std::shared_ptr<const KnownPackage> package;  // empty: the record does not read
};

std::mutex& listed_mutex() {
  static std::mutex mutex;
  return mutex;
}
// By root, then by entry name.
std::unordered_map<std::string, std::unordered_map<std::string, ListedRecord>>& listed_records() {
  static std::unordered_map<std::string, std::unordered_map<std::string, ListedRecord>> map;
  return map;
}

}  // namespace

namespace package_memory {

RecordPoll::RecordPoll(const fs::path& root)
    : root_(root), memory_(root_memory(root)), lock_(memory_->mutex) {
  watched_ = memory_->changes && look_at_changes(*memory_, root_);
  if (!watched_) look_at_every_entry(*memory_, root_);
  // The packages by their source's components: a request of many ids then looks up each path once
  // instead of comparing it with every package.
  index_packages(*memory_);
}

RecordPoll::~RecordPoll() = default;

bool RecordPoll::complete_package_of(std::string_view source,
                                     const std::function<bool(const KnownPackage&)>& matches) {
  auto same_source = memory_->by_source.find(components_key(source));
  if (same_source == memory_->by_source.end()) return false;
  for (std::size_t index : same_source->second) {
    const auto& package = *memory_->packages[index];
    if (matches(package) && complete_in(*memory_, watched_, package)) return true;
  }
  return false;
}

void RecordPoll::answered() {
  if (!watched_) start_watching(memory_, root_);
}

void forget_package_records() {
  {
    std::lock_guard lock(listed_mutex());
    listed_records().clear();
  }
  std::lock_guard lock(roots_mutex());
  roots().clear();
}

}  // namespace package_memory

namespace editor_data {

std::vector<std::shared_ptr<const KnownPackage>> list_packages_remembered(const fs::path& root) {
  std::vector<std::shared_ptr<const KnownPackage>> out;
  const FolderStamps folders(root);
  platform::DirHandle dir = platform::open_dir(root.string());
  if (!dir) return out;
  const std::string root_key = root.string();
  std::string record;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Looked up from the root opened once; a record not seen before is opened straight away and
    // stamped from the open file, a remembered one only looked at.
    record.assign(name);
    record += '/';
    record += kSourceRecordName;
    std::optional<ListedRecord> remembered;
    {
      std::lock_guard lock(listed_mutex());
      auto& known = listed_records()[root_key];
      auto it = known.find(std::string(name));
      if (it != known.end()) remembered = it->second;
    }
    if (remembered) {
      const Stamp stamp = folders.of(record);
      if (!stamp.present) continue;
      if (stamp == remembered->stamp) {
        if (remembered->package) out.push_back(std::move(remembered->package));
        continue;
      }
    }
    bool through_link = false;
    const int fd = folders.open(record, through_link);
    if (fd < 0) continue;
    FullStatus seen;
    std::shared_ptr<const KnownPackage> package;
    const fs::path folder = root / name;
    if (auto bytes = read_open_file(fd, std::numeric_limits<std::uint64_t>::max(), &seen)) {
      if (auto read = read_source_record(folder, *bytes))
        package = std::make_shared<const KnownPackage>(
            KnownPackage{components_key(read->source), fingerprint_numbers(read->fingerprint), *read});
    }
    if (package) out.push_back(package);
    if (!seen) continue;
    std::lock_guard lock(listed_mutex());
    auto& known = listed_records()[root_key];
    if (known.size() >= kRememberedFolders) known.clear();
    known[std::string(name)] = {stamp_of(seen), std::move(package)};
  }
  return out;
}

bool wait_for_package_watches(std::chrono::milliseconds timeout) {
  std::unique_lock lock(set_up_mutex());
  return set_up_done().wait_for(lock, timeout, [] { return set_ups_running() == 0; });
}

bool watching_packages(const fs::path& root) {
  const auto memory = root_memory(root);
  std::lock_guard lock(memory->mutex);
  return memory->changes != nullptr;
}

void set_package_watch_budget(std::optional<std::size_t> folders) { budget_override() = folders; }

}  // namespace editor_data

}  // namespace lumora::editor
