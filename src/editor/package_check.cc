#include "editor/package_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/sqlite.h"
#include "core/file_types.h"
#include "editor/jpeg_check.h"
#include "editor/video_info.h"
#include "editor/waveform_files.h"
#include "platform/files.h"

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

// The whole file when it exists and is at most `cap` bytes long.
std::optional<std::string> read_capped(const fs::path& path, std::uint64_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto st = platform::file_status_of(fd);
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
// identity (inode, size, modification time) of every file it was drawn from; while none of them
// changed the answer is the same, so the files are not read and the frames not decoded again.

struct Stamp {
  bool present = false;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t seconds = 0, nanoseconds = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const std::optional<platform::FileStatus>& st) {
  if (!st) return {};
  return {true, st->inode, st->size, st->modified.tv_sec, st->modified.tv_nsec};
}

Stamp stamp_of(const fs::path& path) { return stamp_of(platform::file_status(path.string())); }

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

 private:
  int fd_;
};

struct Verdict {
  bool is_video = false;
  Stamp info;
  std::vector<std::string> names;
  std::vector<Stamp> stamps;
  bool complete = false;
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

// The verdict of package_is_complete, from memory while the files it read are unchanged.
bool complete_remembered(const fs::path& folder, bool is_video) {
  const FolderStamps files(folder);
  const Stamp info_stamp = is_video ? files.of(std::string(kVideoInfoFileName)) : Stamp{};
  {
    std::lock_guard lock(verdict_mutex());
    auto it = verdicts().find(folder.string());
    if (it != verdicts().end() && it->second.is_video == is_video && it->second.info == info_stamp) {
      bool same = true;
      for (std::size_t i = 0; same && i < it->second.names.size(); ++i)
        same = files.of(it->second.names[i]) == it->second.stamps[i];
      if (same) return it->second.complete;
    }
  }
  Verdict verdict{is_video, info_stamp, {}, {}, false};
  // The names follow from the record, which may be missing or broken: then only it is watched.
  std::optional<VideoEditInfo> info;
  if (is_video) {
    if (auto bytes = read_capped(folder / kVideoInfoFileName, editor_data::kVideoInfoCap)) {
      if (auto parsed = read_video_info(*bytes)) info = *parsed;
    }
  }
  if (!is_video || info) {
    for (auto& [name, cap] : required_files(info ? &*info : nullptr)) {
      verdict.stamps.push_back(files.of(name));
      verdict.names.push_back(std::move(name));
    }
  }
  // Stamps before the reads: a file replaced meanwhile shows as changed on the next poll.
  verdict.complete = package_is_complete(folder, is_video).has_value();
  std::lock_guard lock(verdict_mutex());
  if (verdicts().size() >= kRememberedFolders) verdicts().clear();
  verdicts()[folder.string()] = verdict;
  return verdict.complete;
}

// The package records of a root as list_packages reads them, each kept with the identity of its
// "source.json": a record is read again only when that file changed.
struct RecordMemory {
  Stamp stamp;
  std::optional<editor_data::PackageEntry> entry;
};

std::mutex& record_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_map<std::string, RecordMemory>& records() {
  static std::unordered_map<std::string, RecordMemory> map;
  return map;
}

std::vector<editor_data::PackageEntry> list_packages_remembered(const fs::path& root) {
  std::vector<editor_data::PackageEntry> out;
  for (const auto& folder : editor_data::list_directory(root)) {
    const fs::path record = folder / editor_data::kSourceRecordName;
    const Stamp stamp = stamp_of(record);
    if (!stamp.present) continue;
    {
      std::lock_guard lock(record_mutex());
      auto it = records().find(folder.string());
      if (it != records().end() && it->second.stamp == stamp) {
        if (it->second.entry) out.push_back(*it->second.entry);
        continue;
      }
    }
    std::optional<editor_data::PackageEntry> entry;
    if (auto bytes = read_capped(record, std::numeric_limits<std::uint64_t>::max()))
      entry = editor_data::read_source_record(folder, *bytes);
    if (entry) out.push_back(*entry);
    std::lock_guard lock(record_mutex());
    if (records().size() >= kRememberedFolders) records().clear();
    records()[folder.string()] = {stamp, std::move(entry)};
  }
  return out;
}

// The package's fingerprint names this size and modification second.
bool fingerprint_matches(std::string_view fingerprint, std::uint64_t size, std::int64_t modified_at) {
  auto stored = editor_data::fingerprint_numbers(fingerprint);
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
  PackageFiles files;
  std::optional<VideoEditInfo> info;
  if (is_video) {
    auto bytes = read_capped(folder / kVideoInfoFileName, editor_data::kVideoInfoCap);
    if (!bytes) return std::nullopt;
    auto parsed = read_video_info(*bytes);
    if (!parsed || !valid_info(*parsed)) return std::nullopt;
    info = *parsed;
    files.emplace(kVideoInfoFileName, std::move(*bytes));
  }
  for (auto& [name, cap] : required_files(info ? &*info : nullptr)) {
    auto bytes = read_capped(folder / name, cap);
    if (!bytes) return std::nullopt;
    files.emplace(std::move(name), std::move(*bytes));
  }
  if (!validate_editor_package(files, is_video)) return std::nullopt;
  return files;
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
  const auto packages = list_packages_remembered(root);
  // The packages by their source's components, in listing order: a request of many ids then looks
  // up each path once instead of comparing it with every package.
  std::unordered_map<std::string, std::vector<std::size_t>> by_source;
  auto normal = [](std::string_view path) {
    std::string key;
    for (std::string_view part : path_components(path)) {
      key += part;
      key += '\0';
    }
    return key;
  };
  for (std::size_t i = 0; i < packages.size(); ++i) by_source[normal(packages[i].source)].push_back(i);
  std::vector<std::int64_t> found;
  return catch_error([&] {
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
      auto same_source = by_source.find(normal(path));
      if (same_source == by_source.end()) continue;
      for (std::size_t index : same_source->second) {
        const auto& package = packages[index];
        if (!fingerprint_matches(package.fingerprint, static_cast<std::uint64_t>(size), modified_at))
          continue;
        if (complete_remembered(package.folder, true)) {
          found.push_back(ids[n]);
          break;
        }
      }
    }
    return found;
  });
}

void clear_completeness_memory() {
  {
    std::lock_guard lock(verdict_mutex());
    verdicts().clear();
  }
  std::lock_guard lock(record_mutex());
  records().clear();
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
