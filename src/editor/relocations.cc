/*
 * Copies prepared analysis data into the package of a moved source and later has the old package
 * deleted. The first pass walks the packages under the root, maps each source path from the old
 * folder to the new one, copies the missing data files and appends a source/replacement pair to
 * the pending file. The second pass reads that file, adds the same pairs as server paths where
 * both ends map to one server, and has the clean-up delete just the listed items that match a
 * pair. The pending file links the two passes. The time of the last attempt is process-wide and
 * guarded by a mutex.
 */
#include "editor/relocations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "core/utf8.h"
#include "editor/cleanup.h"
#include "editor/file_server_seam.h"
#include "editor/package_check.h"
#include "editor/package_store.h"
#include "media/child_processes.h"
#include "platform/files.h"

namespace lumora::editor {

namespace fs = std::filesystem;

namespace {

// The rest of `path` below `folder` ("" for the folder itself), or nothing when it is not below it.
std::optional<std::string> rest_below(std::string_view folder, std::string_view path) {
  auto outer = path_components(folder);
  auto inner = path_components(path);
  // Whole components are compared, so "/media/a" does not take in "/media/ab" as a text prefix
  // would. An empty folder is refused, since it would otherwise match every path.
  if (outer.empty() || outer.size() > inner.size()) return std::nullopt;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (outer[i] != inner[i]) return std::nullopt;
  // Built without a leading slash: "/old" and "/old/x/y.mp4" give "x/y.mp4". Appending an absolute
  // path to an fs::path would replace the new folder instead of extending it.
  std::string rest;
  for (std::size_t i = outer.size(); i < inner.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += inner[i];
  }
  return rest;
}

// The file at `path` itself (a link is not followed), whole when it holds at most `cap` bytes:
// nothing when it is larger (also when it grew past the cap while being read).
Result<std::optional<std::string>> read_old_file(const fs::path& path, std::uint64_t cap) {
  // O_NOFOLLOW repeats the caller's link test at the moment of opening, in case the entry was
  // swapped for a link in between.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error(editor_data::error_text(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return Error(editor_data::error_text(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Tested after each chunk, so memory use stays within the cap plus one buffer however far the
    // file grows.
    if (bytes.size() > cap) {
      ::close(fd);
      return std::optional<std::string>();
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

// Copies the carried-over files of the old package that the new one does not hold yet.
Status carry_over(const fs::path& old_folder, const editor_data::Store& store) {
  {
    // Opened only to prove that the folder is readable. list_directory returns nothing for an
    // unreadable folder, which would pass for an empty package and let the move be recorded with
    // no data copied.
    int fd = ::open(old_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error(editor_data::error_text(errno));
    ::close(fd);
  }
  for (const auto& entry : editor_data::list_directory(old_folder)) {
    const std::string name = entry.filename().string();
    if (!is_carried_over_file(name)) continue;
    auto st = platform::file_status(entry.string(), platform::Links::NoFollow);
    if (!st) return Error(editor_data::error_text(errno));
    // Only the package's own files: a link or a folder under a package name is no data of ours.
    if (!st->is_regular_file()) continue;
    if (static_cast<std::uint64_t>(st->size) > editor_data::kCopiedFileCap) continue;
    // Data already in the new package wins, which also makes a repeated run cheap.
    if (store.read(name, editor_data::kCopiedFileCap)) continue;
    auto bytes = read_old_file(entry, editor_data::kCopiedFileCap);
    if (!bytes) return bytes.error();
    // The file outgrew the cap after the size test above; it is skipped like any other oversized
    // file.
    if (!*bytes) continue;
    // The default durability flushes each copy before its rename, which matters because the old
    // package may be deleted later. A new source that changed meanwhile makes the write fail and
    // ends the relocation.
    if (auto written = store.write(name, **bytes); !written) return written;
  }
  return success();
}

fs::path pending_path(const fs::path& root) { return root / fs::path(kPendingRelocationsName); }

// Replaces the pending file whole through a temporary file and a rename: a reader, or a crash in the
// middle, never meets half a list (which would read as no list and lose every entry).
Status write_pending_list(const fs::path& root, const Json& list) {
  std::string text;
  try {
    // dump throws on a string that is not valid UTF-8. The error is returned before the pending
    // file is touched.
    text = list.dump();
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return platform::write_file_atomically(pending_path(root), text);
}

// A missing or unusable file counts as an empty list, so the first relocation needs no file to
// start from.
Json pending_list_of_file(const fs::path& root) {
  auto bytes = platform::read_file(pending_path(root));
  if (!bytes) return Json::array();
  auto list = read_pending_list(*bytes);
  return list ? std::move(*list) : Json::array();
}

std::mutex attempt_mutex;
// Empty until the first attempt and after forget_relocation_attempt. The steady clock keeps the
// interval independent of changes to the system time.
std::optional<std::chrono::steady_clock::time_point> last_attempt;

// Records this attempt unless the last one was less than a minute ago.
bool attempt_now() {
  std::lock_guard lock(attempt_mutex);
  const auto now = std::chrono::steady_clock::now();
  // The cast drops fractions: 59.9 s counts as 59 and is refused, 60.0 s passes. A refused call
  // leaves last_attempt alone, so frequent calls cannot postpone the next attempt.
  if (last_attempt && std::chrono::duration_cast<std::chrono::seconds>(now - *last_attempt).count() <= 59)
    return false;
  last_attempt = now;
  return true;
}

}  // namespace

bool is_carried_over_file(std::string_view name) {
  if (name == "waveform.bin" || name == "cutpoints.bin" || name == "video-info.json" ||
      name == "waveform-partial.bin")
    return true;
  constexpr std::string_view frame = "frame-";
  // The length test rules out names too short for both ends, so the subtraction below cannot wrap.
  // "frame-1500.jpg" has 14 characters; less 6 and 4, the "1500" is left to check.
  if (name.size() < frame.size() + 4 || !name.starts_with(frame) || !name.ends_with(".jpg")) return false;
  for (char c : name.substr(frame.size(), name.size() - frame.size() - 4))
    if (c < '0' || c > '9') return false;
  return true;
}

Result<std::uint64_t> write_pending_relocations(const fs::path& root, std::string_view old_folder,
                                                std::string_view new_folder) {
  std::uint64_t count = 0;
  // The list is taken before the loop, so packages created inside it are not visited. Running
  // again after a fault is harmless: files already copied are skipped and a known entry is not
  // added twice.
  for (const auto& package : editor_data::list_packages(root)) {
    auto rest = rest_below(old_folder, package.source);
    if (!rest) continue;
    // An empty rest means that the old folder names the source file itself; appending "" would add
    // a trailing slash.
    const fs::path new_path = rest->empty() ? fs::path(new_folder) : fs::path(new_folder) / *rest;
    auto now = platform::file_status(new_path.string());
    if (!now) continue;
    // The file at the new place is the one the package was made for: same size, same second.
    auto stamp = parse_package_fingerprint(package.fingerprint);
    // A negative time is ruled out before the cast, which would turn it into a huge number.
    // Nanoseconds are not compared, so a move to a file system with coarser times still matches.
    if (!stamp || now->modified.tv_sec < 0 || stamp->size != static_cast<std::uint64_t>(now->size) ||
        stamp->seconds != static_cast<unsigned __int128>(now->modified.tv_sec))
      continue;
    auto store = editor_data::Store::make(root, new_path);
    if (!store) return store.error();
    // Same folder means nothing moved; an entry would name the package as its own replacement.
    if (same_path_components(store->folder().native(), package.folder.native())) continue;
    // Copying comes before recording: after a crash in between, the old package is merely kept,
    // whereas the reverse order could release it before its data had arrived.
    if (auto copied = carry_over(package.folder, *store); !copied) return copied.error();

    Json list = pending_list_of_file(root);
    Json entry = pending_entry(package.source, to_utf8_lossy(new_path.native()));
    if (!holds_entry(list, entry)) {
      list.push_back(std::move(entry));
      if (auto written = write_pending_list(root, list); !written) return written.error();
    }
    ++count;
  }
  return count;
}

Status apply_pending_relocations(const fs::path& settings_path, const fs::path& root) {
  auto bytes = platform::read_file(pending_path(root));
  if (!bytes) return success();
  auto list = read_pending_list(*bytes);
  if (!list || list->empty()) return success();
  if (media::preparation_status_snapshot().running) return success();
  // Tested last, so that an empty list or a running preparation does not use up the minute.
  if (!attempt_now()) return success();

  auto pairs = pending_pairs(*list);
  auto server = file_server();
  // The bound is fixed up front because the loop appends to `pairs`; the added server pairs must
  // not be mapped again. Indexing also survives a reallocation.
  for (std::size_t i = 0, local = pairs.size(); i < local; ++i) {
    auto old_place = server->server_path_for_local(settings_path, pairs[i].first);
    auto new_place = server->server_path_for_local(settings_path, pairs[i].second);
    if (old_place && *old_place && new_place && *new_place &&
        (*old_place)->server_id == (*new_place)->server_id)
      pairs.emplace_back(to_utf8_lossy((*old_place)->server_path), to_utf8_lossy((*new_place)->server_path));
  }

  auto listed = analysis_cleanup::run(settings_path, root, {});
  if (!listed) return listed.error();
  std::vector<std::string> keys;
  for (const auto& item : listed->items) {
    for (const auto& [source, replacement] : pairs) {
      // Both ends must match: a package replaced by some other path is left alone.
      if (item.source == source && item.replacement == replacement) {
        keys.push_back(item.location + ":" + item.key);
        break;
      }
    }
  }
  if (keys.empty()) return success();

  auto deleted = analysis_cleanup::run(settings_path, root, keys);
  if (!deleted) return deleted.error();
  // Returning before the list is rewritten keeps every entry for a later attempt.
  if (!deleted->errors.empty()) {
    std::string joined;
    for (const auto& error : deleted->errors) joined += (joined.empty() ? "" : "\n") + error;
    return Error(joined);
  }

  // Packages are listed afresh after the deletion, so the sources just removed are missing here
  // and their entries drop out.
  std::unordered_set<std::string> sources;
  for (auto& package : editor_data::list_packages(root)) sources.insert(std::move(package.source));
  return write_pending_list(root, entries_still_pending(*list, sources));
}

void forget_relocation_attempt() {
  std::lock_guard lock(attempt_mutex);
  last_attempt.reset();
}

std::optional<Json> read_pending_list(std::string_view bytes) {
  auto parsed = parse_json(bytes);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  return std::move(*parsed);
}

Json pending_entry(const std::string& source, const std::string& replacement) {
  Json entry = Json::object();
  entry["replacement"] = replacement;
  entry["source"] = source;
  return entry;
}

bool holds_entry(const Json& list, const Json& entry) {
  for (const auto& element : list) {
    // Equal member counts plus every key of `entry` found with its value mean equal objects; an
    // element with an extra member does not match.
    if (!element.is_object() || element.size() != entry.size()) continue;
    bool same = true;
    for (const auto& [key, value] : entry.items()) {
      auto found = element.find(key);
      if (found == element.end() || *found != value) {
        same = false;
        break;
      }
    }
    if (same) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> pending_pairs(const Json& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    auto source = element.find("source");
    auto replacement = element.find("replacement");
    if (source == element.end() || !source->is_string() || replacement == element.end() ||
        !replacement->is_string())
      continue;
    pairs.emplace_back(source->get<std::string>(), replacement->get<std::string>());
  }
  return pairs;
}

Json entries_still_pending(const Json& list, const std::unordered_set<std::string>& sources) {
  Json kept = Json::array();
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    auto source = element.find("source");
    if (source != element.end() && source->is_string() && sources.count(source->get<std::string>()))
      kept.push_back(element);
  }
  return kept;
}

}  // namespace lumora::editor
