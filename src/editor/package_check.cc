#include "editor/package_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/sqlite.h"
#include "core/file_types.h"
#include "editor/jpeg_check.h"
#include "editor/video_info.h"
#include "editor/waveform_files.h"
#include "platform/background_jobs.h"
#include "platform/files.h"
#include "platform/fs_watch.h"

namespace lumora::editor {

namespace fs = std::filesystem;

namespace {

static_assert(std::endian::native == std::endian::little, "package files are read as they lie");

constexpr std::string_view kCutpointsName = "cutpoints.bin";
constexpr std::string_view kCutpointsMagic = "LMCUTS01";
constexpr std::string_view kWaveMagic = "LMWAVE01";
constexpr std::size_t kCutpointsMin = 24;

template <class T>
T read_le(std::string_view bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

bool valid_info(const VideoEditInfo& info) {
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  if (!positive(info.duration) || !positive(info.fps) || info.width == 0 || info.height == 0) return false;
  if (!std::isfinite(info.start_time)) return false;
  if (info.last_frame_time) {
    double t = *info.last_frame_time;
    if (!std::isfinite(t) || t < 0 || !(t < info.duration)) return false;
  }
  return true;
}

const std::string* find_file(const PackageFiles& files, std::string_view name) {
  auto it = files.find(name);
  return it == files.end() ? nullptr : &it->second;
}

Status check_wave(const PackageFiles& files, std::optional<double> video_duration) {
  const std::string* wave = find_file(files, editor_data::kWaveFileName);
  if (!wave) return Error("Wellenform fehlt");
  if (wave->size() != editor_data::kWaveFileSize || std::string_view(*wave).substr(0, 8) != kWaveMagic)
    return Error("Ungültige Wellenform");
  double duration = read_le<double>(*wave, 8);
  bool valid = std::isfinite(duration) && duration > 0 &&
               (!video_duration || std::fabs(duration - *video_duration) <= 0.001);
  for (std::size_t i = 0; valid && i < editor_data::kWavePeaks; ++i) {
    float peak = read_le<float>(*wave, 16 + 4 * i);
    valid = std::isfinite(peak) && peak >= 0 && peak <= 1;
  }
  if (!valid) return Error("Ungültige Wellenformwerte");
  return success();
}

Status check_cutpoints(const std::string* bytes, double duration) {
  if (!bytes) return Error("Schnittpunkte fehlen");
  if (bytes->size() < kCutpointsMin || bytes->size() > editor_data::kCutpointsCap || bytes->size() % 8 != 0 ||
      std::string_view(*bytes).substr(0, 8) != kCutpointsMagic)
    return Error("Ungültige Schnittpunkte");
  const std::size_t count = (bytes->size() - 8) / 8;
  double previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double v = read_le<double>(*bytes, 8 + 8 * i);
    bool ok = std::isfinite(v) && v >= 0 && v <= duration && (i == 0 ? v == 0.0 : v > previous);
    if (!ok) return Error("Ungültige Schnittpunktwerte");
    previous = v;
  }
  if (previous != duration) return Error("Ungültige Schnittpunktwerte");
  return success();
}

Status check_frames(const PackageFiles& files, double duration) {
  for (std::size_t i = 0; i < kFilmstripFrames; ++i) {
    const std::string* frame =
        find_file(files, editor_data::Store::frame_name(filmstrip_frame_time(duration, i)));
    if (!frame) return Error("Filmstreifen unvollständig");
    if (frame->size() > editor_data::kFrameCap) return Error("Vorschaubild zu groß");
    auto size = decode_jpeg(*frame);
    if (!size) return size.error();
    if (!is_frame_size(*size)) return Error("Ungültige Vorschaumaße");
  }
  return success();
}

// What the file system says of a file; the remembered verdicts compare the change time and count
// the names too.
using FullStatus = std::optional<platform::FileStatus>;

FullStatus status_of_open(int fd) { return platform::file_status_of(fd); }

// The whole of an open file when it is a regular file of at most `cap` bytes; the file's status, as
// the descriptor shows it, goes to `seen`. Closes the descriptor.
std::optional<std::string> read_open_file(int fd, std::uint64_t cap, FullStatus* seen = nullptr) {
  auto st = status_of_open(fd);
  if (seen) *seen = st;
  std::optional<std::string> out;
  if (st && st->is_regular_file() && static_cast<std::uint64_t>(st->size) <= cap) {
    std::string bytes(static_cast<std::size_t>(st->size), '\0');
    std::size_t done = 0;
    bool failed = false;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = n < 0;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    if (!failed) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

// The whole file when it exists and is at most `cap` bytes long.
std::optional<std::string> read_capped(const fs::path& path, std::uint64_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return read_open_file(fd, cap);
}

// The names a complete package needs beyond "video-info.json", with their caps.
std::vector<std::pair<std::string, std::uint64_t>> required_files(const VideoEditInfo* info) {
  std::vector<std::pair<std::string, std::uint64_t>> names;
  if (info) {
    names.emplace_back(kCutpointsName, editor_data::kCutpointsCap);
    for (std::size_t i = 0; i < kFilmstripFrames; ++i)
      names.emplace_back(editor_data::Store::frame_name(filmstrip_frame_time(info->duration, i)),
                         editor_data::kFrameCap);
    if (!info->has_audio) return names;
  }
  names.emplace_back(editor_data::kWaveFileName, editor_data::kWaveFileSize);
  return names;
}

// The required files, read one after another through `read` (name, cap → bytes or nothing) until
// the first that is missing, when they all pass the check; nothing otherwise.
template <class Read>
std::optional<PackageFiles> collect_package(bool is_video, Read&& read) {
  PackageFiles files;
  std::optional<VideoEditInfo> info;
  if (is_video) {
    auto bytes = read(std::string(kVideoInfoFileName), editor_data::kVideoInfoCap);
    if (!bytes) return std::nullopt;
    auto parsed = read_video_info(*bytes);
    if (!parsed || !valid_info(*parsed)) return std::nullopt;
    info = *parsed;
    files.emplace(kVideoInfoFileName, std::move(*bytes));
  }
  for (auto& [name, cap] : required_files(info ? &*info : nullptr)) {
    auto bytes = read(name, cap);
    if (!bytes) return std::nullopt;
    files.emplace(std::move(name), std::move(*bytes));
  }
  if (!validate_editor_package(files, is_video)) return std::nullopt;
  return files;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') parts.push_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    // "." counts only as the first component of a relative path.
    if (!part.empty() && (part != "." || (parts.empty() && i == 0))) parts.push_back(part);
    i = end + 1;
  }
  return parts;
}

namespace {

// ---- remembered verdicts --------------------------------------------------------------------------
//
// A poll every few seconds asks about the same packages again. A folder's verdict is kept with the
// identity (inode, size, modification and change time) of every file it was drawn from; while none
// of them changed the answer is the same, so the files are not read and the frames not decoded again.

struct Stamp {
  bool present = false;
  mode_t mode = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t seconds = 0, nanoseconds = 0;
  // The change time too: a modification time set back by hand does not hide a rewrite.
  std::int64_t changed_seconds = 0, changed_nanoseconds = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const FullStatus& st) {
  if (!st) return {};
  return {true,
          st->mode,
          st->inode,
          st->size,
          st->modified.tv_sec,
          st->modified.tv_nsec,
          st->changed.tv_sec,
          st->changed.tv_nsec};
}

// A file whose every change shows as an event of the folder it was opened in: a regular file with
// this one name, not reached through a symbolic link. (A write through a second name elsewhere is
// reported to that name's folder only.)
bool plain_single_file(const FullStatus& st, bool through_link) {
  return st && !through_link && st->is_regular_file() && st->links == 1;
}

// The stamps of the files of one folder, looked up from the folder opened once: a package's files
// are many, and a lookup by the whole path walks every folder above them again.
class FolderStamps {
 public:
  explicit FolderStamps(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderStamps() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderStamps(const FolderStamps&) = delete;
  FolderStamps& operator=(const FolderStamps&) = delete;

  Stamp of(const std::string& name) const {
    if (fd_ < 0) return {};
    return stamp_of(platform::file_status_at(fd_, name.c_str(), platform::Links::Follow));
  }
  // The file opened for reading, or -1; `through_link` tells whether its last part was a symbolic
  // link (which is followed, as any reader would).
  int open(const std::string& name, bool& through_link) const {
    through_link = false;
    if (fd_ < 0) return -1;
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
      through_link = true;
      fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
    }
    return fd;
  }

 private:
  int fd_;
};

struct Verdict {
  bool is_video = false;
  // The files read, in order, and their stamps ("video-info.json" first for a video).
  std::vector<std::string> names;
  std::vector<Stamp> stamps;
  bool complete = false;
  bool plain = false;  // every file read was a plain single file
};

constexpr std::size_t kRememberedFolders = 20'000;

std::mutex& verdict_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_map<std::string, Verdict>& verdicts() {
  static std::unordered_map<std::string, Verdict> map;
  return map;
}

// The verdict of package_is_complete, from memory while the files it read are unchanged; with
// `reread` read again in any case. `watchable` hears whether every file read was a plain single file.
bool complete_remembered(const fs::path& folder, bool is_video, bool reread = false,
                         bool* watchable = nullptr) {
  const FolderStamps files(folder);
  if (!reread) {
    std::lock_guard lock(verdict_mutex());
    auto it = verdicts().find(folder.string());
    if (it != verdicts().end() && it->second.is_video == is_video) {
      bool same = true;
      for (std::size_t i = 0; same && i < it->second.names.size(); ++i)
        same = files.of(it->second.names[i]) == it->second.stamps[i];
      if (same) {
        if (watchable) *watchable = it->second.plain;
        return it->second.complete;
      }
    }
  }
  // Read as package_is_complete reads, each file's stamp taken from the open file itself: the
  // verdict depends on exactly the files read up to the first missing one, and a file replaced
  // later shows as changed on the next poll.
  Verdict verdict{is_video, {}, {}, false, true};
  verdict.complete = collect_package(is_video, [&](const std::string& name, std::uint64_t cap) {
                       FullStatus seen;
                       std::optional<std::string> bytes;
                       bool through_link = false;
                       int fd = files.open(name, through_link);
                       if (fd >= 0) {
                         bytes = read_open_file(fd, cap, &seen);
                         verdict.plain = verdict.plain && plain_single_file(seen, through_link);
                       }
                       verdict.names.push_back(name);
                       verdict.stamps.push_back(fd >= 0 ? stamp_of(seen) : files.of(name));
                       return bytes;
                     }).has_value();
  if (watchable) *watchable = verdict.plain;
  const bool complete = verdict.complete;
  std::lock_guard lock(verdict_mutex());
  if (verdicts().size() >= kRememberedFolders) verdicts().clear();
  verdicts()[folder.string()] = std::move(verdict);
  return complete;
}

using editor_data::KnownPackage;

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

struct RootMemory {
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
    std::lock_guard verdict_lock(verdict_mutex());
    for (const auto& [name, entry] : memory->entries) {
      Held& h = held[name];
      if (entry.record) {
        h.record = entry.record->stamp;
        h.plain = entry.record->plain;
      }
      auto verdict = verdicts().find((root / name).string());
      if (verdict != verdicts().end() && verdict->second.is_video && verdict->second.plain) {
        h.names = verdict->second.names;
        h.stamps = verdict->second.stamps;
        h.has_verdict = true;
      }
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
  std::lock_guard verdict_lock(verdict_mutex());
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
    auto verdict = verdicts().find((root / name).string());
    entry.verdict_trusted = c->second.second && verdict != verdicts().end() && verdict->second.is_video &&
                            verdict->second.stamps == h->second.stamps;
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
    std::lock_guard lock(verdict_mutex());
    auto verdict = verdicts().find(package.entry.folder.string());
    if (verdict != verdicts().end() && verdict->second.is_video) return verdict->second.complete;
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

// The package's fingerprint names this size and modification second.
bool fingerprint_matches(const std::optional<editor_data::FingerprintNumbers>& stored, std::uint64_t size,
                         std::int64_t modified_at) {
  if (!stored || stored->size != size || modified_at < 0) return false;
  return stored->nanoseconds / 1'000'000'000 == static_cast<unsigned __int128>(modified_at);
}

// A column of another storage class than the one read is a broken row.
void require_column(const db::Statement& row, int col, int wanted) {
  int type = sqlite3_column_type(row.handle(), col);
  if (type == wanted) return;
  const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  const char* name = sqlite3_column_name(row.handle(), col);
  throw Error(std::string("Invalid column type ") + names[type >= 1 && type <= 5 ? type : 5] +
              " at index: " + std::to_string(col) + ", name: " + (name ? name : ""));
}

}  // namespace

double filmstrip_frame_time(double duration, std::size_t i) {
  return duration * (static_cast<double>(i) + 0.5) / static_cast<double>(kFilmstripFrames);
}

Status validate_editor_package(const PackageFiles& files, bool is_video) {
  if (!is_video) return check_wave(files, std::nullopt);
  const std::string* info_bytes = find_file(files, kVideoInfoFileName);
  if (!info_bytes) return Error("Videoangaben fehlen");
  if (info_bytes->size() > editor_data::kVideoInfoCap) return Error("Videoangaben zu groß");
  auto info = read_video_info(*info_bytes);
  if (!info) return info.error();
  if (!valid_info(*info)) return Error("Ungültige Videoangaben");
  if (info->has_audio) {
    if (auto wave = check_wave(files, info->duration); !wave) return wave;
  }
  if (auto cuts = check_cutpoints(find_file(files, kCutpointsName), info->duration); !cuts) return cuts;
  return check_frames(files, info->duration);
}

std::optional<PackageFiles> package_is_complete(const fs::path& folder, bool is_video) {
  return collect_package(
      is_video, [&](const std::string& name, std::uint64_t cap) { return read_capped(folder / name, cap); });
}

bool package_ready(const editor_data::Store& store) {
  return package_is_complete(store.folder(), is_video_file(store.source().string())).has_value();
}

bool package_ready_remembered(const editor_data::Store& store) {
  return complete_remembered(store.folder(), is_video_file(store.source().string()));
}

bool same_path_components(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

namespace editor_data {

Result<std::vector<std::int64_t>> availability(db::Connection& db, const fs::path& root,
                                               const std::vector<std::int64_t>& ids) {
  const auto memory = root_memory(root);
  std::unique_lock lock(memory->mutex);
  const bool watched = memory->changes && look_at_changes(*memory, root);
  if (!watched) look_at_every_entry(*memory, root);
  // The packages by their source's components: a request of many ids then looks up each path once
  // instead of comparing it with every package.
  index_packages(*memory);
  std::vector<std::int64_t> found;
  auto answer = catch_error([&] {
    db::Statement query(db, "SELECT path,file_size,modified_at FROM assets WHERE id=?1");
    const std::size_t count = std::min(ids.size(), kMaxAvailabilityIds);
    for (std::size_t n = 0; n < count; ++n) {
      query.reset();
      query.bind(1, ids[n]);
      if (!query.step()) continue;
      require_column(query, 0, SQLITE_TEXT);
      std::string path = query.text(0);
      require_column(query, 1, SQLITE_INTEGER);
      std::int64_t size = query.int64(1);
      if (size < 0) throw Error("Integral value out of range at index 1: " + std::to_string(size));
      require_column(query, 2, SQLITE_INTEGER);
      std::int64_t modified_at = query.int64(2);
      if (!is_video_file(path)) continue;
      auto same_source = memory->by_source.find(components_key(path));
      if (same_source == memory->by_source.end()) continue;
      for (std::size_t index : same_source->second) {
        const auto& package = *memory->packages[index];
        if (!fingerprint_matches(package.numbers, static_cast<std::uint64_t>(size), modified_at)) continue;
        if (complete_in(*memory, watched, package)) {
          found.push_back(ids[n]);
          break;
        }
      }
    }
    return found;
  });
  if (!watched) start_watching(memory, root);
  return answer;
}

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

void clear_completeness_memory() {
  {
    std::lock_guard lock(verdict_mutex());
    verdicts().clear();
  }
  {
    std::lock_guard lock(listed_mutex());
    listed_records().clear();
  }
  std::lock_guard lock(roots_mutex());
  roots().clear();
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

Result<Json> editor_data_availability(const CatalogState& state, std::vector<std::int64_t> asset_ids) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto ids = editor_data::availability(*db, editor_data::root(state), asset_ids);
  if (!ids) return ids.error();
  return Json(*ids);
}

}  // namespace lumora::editor
