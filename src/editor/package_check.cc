/*
 * Decides whether an editor package, the set of files prepared for a video or a sound, is present
 * in full and usable. collect_package reads the required files through a reader its caller
 * supplies and hands the bytes to validate_editor_package; package_is_complete reads afresh, while
 * complete_remembered also keeps the verdict with the stamps of the files read. These verdicts lie
 * in one process-wide map behind one mutex, which RememberedVerdicts holds while it lives.
 * availability looks up catalogue rows and lets a RecordPoll match them to packages by size and
 * modification second.
 */
#include "editor/package_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/sqlite.h"
#include "core/file_types.h"
#include "editor/jpeg_check.h"
#include "editor/package_records.h"
#include "editor/video_info.h"
#include "editor/waveform_files.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::editor {

namespace fs = std::filesystem;

namespace {

// read_le copies bytes without swapping them, so on a big-endian machine the numbers would come
// out wrong.
static_assert(std::endian::native == std::endian::little, "package files are read as they lie");

constexpr std::string_view kCutpointsName = "cutpoints.bin";
constexpr std::string_view kCutpointsMagic = "LMCUTS01";
constexpr std::string_view kWaveMagic = "LMWAVE01";
// The 8-byte magic and two doubles, since a list holds at least the start 0 and the duration.
constexpr std::size_t kCutpointsMin = 24;

// Copies instead of casting the pointer because the bytes may not be aligned for T. There is no
// bounds check: the caller must have made sure that offset + sizeof(T) lies within the bytes.
template <class T>
T read_le(std::string_view bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// NaN and infinity are refused along with zero and negative durations or rates, as frame times and
// cut points are later measured against the duration. A negative start_time passes. A last frame
// time, when given, must lie before the end: with duration 10, 9.96 passes and 10 does not.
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

// Layout: magic in bytes 0 to 7, the duration as a double at 8, float peaks from 16. The exact
// size is tested before anything is read. For a video the stored duration may differ by up to a
// millisecond, so 10.0005 fits 10 and 10.002 does not; without a video there is nothing to compare
// it with.
Status check_wave(const PackageFiles& files, std::optional<double> video_duration) {
  const std::string* wave = find_file(files, editor_data::kWaveFileName);
  if (!wave) return Error("Wellenform fehlt");
  if (wave->size() != editor_data::kWaveFileSize || std::string_view(*wave).substr(0, 8) != kWaveMagic)
    return Error("Ungültige Wellenform");
  double duration = read_le<double>(*wave, 8);
  bool valid = std::isfinite(duration) && duration > 0 &&
               (!video_duration || std::fabs(duration - *video_duration) <= 0.001);
  // `valid` in the loop condition skips the peaks after a bad duration and stops at the first bad
  // peak.
  for (std::size_t i = 0; valid && i < editor_data::kWavePeaks; ++i) {
    float peak = read_le<float>(*wave, 16 + 4 * i);
    valid = std::isfinite(peak) && peak >= 0 && peak <= 1;
  }
  if (!valid) return Error("Ungültige Wellenformwerte");
  return success();
}

// After the magic come doubles that start at 0, rise strictly and end at the duration. For a 10
// second video 0, 4.2, 10 is valid: 8 + 3 * 8 = 32 bytes, so count is 3. A repeated point is
// refused.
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
  // Compared exactly, unlike the waveform's duration: the last point must be the very double that
  // the video info gives.
  if (previous != duration) return Error("Ungültige Schnittpunktwerte");
  return success();
}

// The frame names derive from the duration, so images made for a clearly different duration count
// as missing. Each frame is really decoded, which is the costly part of the check that remembered
// verdicts save.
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

}  // namespace

namespace package_memory {

// Takes over `fd` and closes it whether or not the read succeeds. Status and bytes come from the
// same open file, and `seen` is filled even when the file is refused for its kind or size. An
// empty file gives an empty string, not nothing.
std::optional<std::string> read_open_file(int fd, std::uint64_t cap, FullStatus* seen) {
  auto st = platform::file_status_of(fd);
  if (seen) *seen = st;
  std::optional<std::string> out;
  if (st && st->is_regular_file() && static_cast<std::uint64_t>(st->size) <= cap) {
    std::string bytes(static_cast<std::size_t>(st->size), '\0');
    std::size_t done = 0;
    bool failed = false;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // End of file before the expected size is not a failure: the file shrank meanwhile, and the
      // shorter bytes go on to the content checks.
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

// A failed status gives the default stamp, so a file that is still missing compares equal to its
// earlier absence.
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

// A link's target or a file with a second hard link can be changed through a name outside the
// folder, so watching the folder alone would not show the change.
bool plain_single_file(const FullStatus& st, bool through_link) {
  return st && !through_link && st->is_regular_file() && st->links == 1;
}

// A folder that is itself a link fails to open; fd_ is then negative and its files count as
// absent. Later lookups go through this descriptor, so they stay with the same folder even if its
// path is renamed.
FolderStamps::FolderStamps(const fs::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}

FolderStamps::~FolderStamps() {
  if (fd_ >= 0) ::close(fd_);
}

// Follows links so that the stamp describes the same file that open() would read.
Stamp FolderStamps::of(const std::string& name) const {
  if (fd_ < 0) return {};
  return stamp_of(platform::file_status_at(fd_, name.c_str(), platform::Links::Follow));
}

// The first try refuses links, and ELOOP then tells that the name is one; the second try follows
// it. The caller owns the returned descriptor, which is negative on failure.
int FolderStamps::open(const std::string& name, bool& through_link) const {
  through_link = false;
  if (fd_ < 0) return -1;
  // Not blocking, so that a FIFO fails the regular-file check of the reader instead of hanging.
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP) {
    through_link = true;
    fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }
  return fd;
}

}  // namespace package_memory

namespace {

// The whole file `name` of the open folder when it exists and is at most `cap` bytes long.
std::optional<std::string> read_capped(int folder_fd, const std::string& name, std::uint64_t cap) {
  if (folder_fd < 0) return std::nullopt;
  int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  return package_memory::read_open_file(fd, cap);
}

// The names a complete package needs beyond "video-info.json", with their caps.
std::vector<std::pair<std::string, std::uint64_t>> required_files(const VideoEditInfo* info) {
  // A null `info` means a package without video, which needs only the waveform. A video needs the
  // cut points and 15 frames, 16 names, and with sound the waveform as the 17th.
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
  // The video info has to be read and checked first, because its duration yields the frame names
  // and its audio flag decides about the waveform. Reading stops at the first missing file, which
  // lets complete_remembered record just the names that the verdict rests on.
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

// The views point into `path`, which must outlive them. "/a//./b/" gives "/", "a", "b". A leading
// "." is kept, so "./a" and "a" differ, and ".." is an ordinary part that is not resolved.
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

struct Verdict {
  bool is_video = false;
  // The files read, in order, and their stamps ("video-info.json" first for a video).
  std::vector<std::string> names;
  // Parallel to `names`: stamps[i] belongs to names[i], including the missing file at which
  // reading stopped.
  std::vector<package_memory::Stamp> stamps;
  bool complete = false;
  bool plain = false;  // every file read was a plain single file
};

// Guards the map of verdicts(); hold it for any access to that map.
std::mutex& verdict_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_map<std::string, Verdict>& verdicts() {
  static std::unordered_map<std::string, Verdict> map;
  return map;
}

}  // namespace

namespace package_memory {

// With `reread` the lookup is skipped but the new verdict still replaces the old one. `watchable`
// may be null. The mutex is held while stamps are compared but not while files are read, so two
// threads may check the same folder at once and the later one's verdict stays.
bool complete_remembered(const fs::path& folder, bool is_video, bool reread, bool* watchable) {
  const FolderStamps files(folder);
  if (!reread) {
    std::lock_guard lock(verdict_mutex());
    auto it = verdicts().find(folder.string());
    if (it != verdicts().end() && it->second.is_video == is_video) {
      bool same = true;
      // Also works for an incomplete verdict. If cutpoints.bin was missing, the names are
      // "video-info.json" and "cutpoints.bin", the second with the stamp of absence; once the file
      // appears the stamps differ and the package is read again.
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
                       // A file that exists but cannot be opened gets its real status here, so a
                       // change of its permissions alters the stamp and leads to a new read.
                       verdict.stamps.push_back(fd >= 0 ? stamp_of(seen) : files.of(name));
                       return bytes;
                     }).has_value();
  if (watchable) *watchable = verdict.plain;
  const bool complete = verdict.complete;
  std::lock_guard lock(verdict_mutex());
  // Bounds the memory by dropping everything at once; the cost is that other folders are read
  // again when next asked about.
  if (verdicts().size() >= kRememberedFolders) verdicts().clear();
  verdicts()[folder.string()] = std::move(verdict);
  return complete;
}

// Holds the verdict mutex for the object's lifetime, so several questions see one state. The mutex
// is not recursive: calling complete_remembered or clear_completeness_memory on the same thread
// meanwhile would deadlock.
RememberedVerdicts::RememberedVerdicts() : lock_(verdict_mutex()) {}

// True for an incomplete package too, as only the kind and plainness of the files count. On false,
// `names` and `stamps` are left untouched.
bool RememberedVerdicts::plain_video_files(const fs::path& folder, std::vector<std::string>& names,
                                           std::vector<Stamp>& stamps) const {
  auto verdict = verdicts().find(folder.string());
  if (verdict == verdicts().end() || !verdict->second.is_video || !verdict->second.plain) return false;
  names = verdict->second.names;
  stamps = verdict->second.stamps;
  return true;
}

// Compares the stamps in reading order, their number included; the files themselves are not looked
// at.
bool RememberedVerdicts::video_drawn_from(const fs::path& folder, const std::vector<Stamp>& stamps) const {
  auto verdict = verdicts().find(folder.string());
  return verdict != verdicts().end() && verdict->second.is_video && verdict->second.stamps == stamps;
}

// Nothing means that no video verdict is remembered, which differs from a remembered "incomplete".
// The stamps are not checked here.
std::optional<bool> RememberedVerdicts::video_complete(const fs::path& folder) const {
  auto verdict = verdicts().find(folder.string());
  if (verdict == verdicts().end() || !verdict->second.is_video) return std::nullopt;
  return verdict->second.complete;
}

}  // namespace package_memory

namespace {

// The package's fingerprint names this size and modification second.
bool fingerprint_matches(const std::optional<editor_data::FingerprintNumbers>& stored, std::uint64_t size,
                         std::int64_t modified_at) {
  // A negative second is refused first, because the unsigned cast below would turn it into a huge
  // number. The division drops the fraction: 5'900'000'000 nanoseconds match second 5.
  if (!stored || stored->size != size || modified_at < 0) return false;
  return stored->nanoseconds / 1'000'000'000 == static_cast<unsigned __int128>(modified_at);
}

// A column of another storage class than the one read is a broken row.
void require_column(const db::Statement& row, int col, int wanted) {
  // Must run before the column's value is read, since SQLite would convert a value of another type
  // silently and the type is undefined after a conversion. The SQLite type codes 1 to 5 index the
  // names below.
  int type = sqlite3_column_type(row.handle(), col);
  if (type == wanted) return;
  const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  const char* name = sqlite3_column_name(row.handle(), col);
  throw Error(std::string("Invalid column type ") + names[type >= 1 && type <= 5 ? type : 5] +
              " at index: " + std::to_string(col) + ", name: " + (name ? name : ""));
}

}  // namespace

// The middle of the i-th of 15 equal parts: for 30 seconds frame 0 lies at 1 and frame 14 at 29,
// so no frame falls on the very start or end.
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
  // A silent video passes without a waveform, and one that is present anyway is not checked.
  if (info->has_audio) {
    if (auto wave = check_wave(files, info->duration); !wave) return wave;
  }
  if (auto cuts = check_cutpoints(find_file(files, kCutpointsName), info->duration); !cuts) return cuts;
  return check_frames(files, info->duration);
}

std::optional<PackageFiles> package_is_complete(const fs::path& folder, bool is_video) {
  // A package folder that is a link is no package (see open_package_folder).
  platform::Fd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return collect_package(is_video, [&](const std::string& name, std::uint64_t cap) {
    return read_capped(open.get(), name, cap);
  });
}

// The kind comes from the path of the source, not from what the folder holds.
bool package_ready(const editor_data::Store& store) {
  return package_is_complete(store.folder(), is_video_file(store.source().string())).has_value();
}

bool package_ready_remembered(const editor_data::Store& store) {
  return package_memory::complete_remembered(store.folder(), is_video_file(store.source().string()));
}

bool same_path_components(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

namespace editor_data {

Result<std::vector<std::int64_t>> availability(db::Connection& db, const fs::path& root,
                                               const std::vector<std::int64_t>& ids) {
  package_memory::RecordPoll records(root);
  std::vector<std::int64_t> found;
  auto answer = catch_error([&] {
    db::Statement query(db, "SELECT path,file_size,modified_at FROM assets WHERE id=?1");
    // Ids past the limit are dropped without an error: of 1,200 ids the last 200 are not looked
    // at.
    const std::size_t count = std::min(ids.size(), kMaxAvailabilityIds);
    for (std::size_t n = 0; n < count; ++n) {
      query.reset();
      query.bind(1, ids[n]);
      if (!query.step()) continue;
      require_column(query, 0, SQLITE_TEXT);
      std::string path = query.text(0);
      require_column(query, 1, SQLITE_INTEGER);
      std::int64_t size = query.int64(1);
      // A negative size would become a huge one in the unsigned cast below.
      if (size < 0) throw Error("Integral value out of range at index 1: " + std::to_string(size));
      require_column(query, 2, SQLITE_INTEGER);
      std::int64_t modified_at = query.int64(2);
      // Comes after the column checks, so a broken row fails the call even when it is not a
      // video's.
      if (!is_video_file(path)) continue;
      const bool complete = records.complete_package_of(path, [&](const KnownPackage& package) {
        return fingerprint_matches(package.numbers, static_cast<std::uint64_t>(size), modified_at);
      });
      if (complete) found.push_back(ids[n]);
    }
    return found;
  });
  // Reached after a database error as well, since catch_error has turned that into the answer.
  records.answered();
  return answer;
}

void clear_completeness_memory() {
  {
    // The inner block releases the mutex before the package records are forgotten.
    std::lock_guard lock(verdict_mutex());
    verdicts().clear();
  }
  package_memory::forget_package_records();
}

}  // namespace editor_data

Result<Json> editor_data_availability(const CatalogState& state, std::vector<std::int64_t> asset_ids) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto ids = editor_data::availability(*db, editor_data::root(state), asset_ids);
  if (!ids) return ids.error();
  return Json(*ids);
}

}  // namespace lumora::editor
