// Whether an editor package holds everything an editor needs: the check of a set of package files
// (shared with packages fetched from a file server), the completeness of a package folder, and the
// answer to the page which of the videos it shows have a complete package.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "editor/package_store.h"

namespace lumora {
struct CatalogState;
namespace db {
class Connection;
}
}  // namespace lumora

namespace lumora::editor {

// File name → bytes: exactly the files that make a package complete.
using PackageFiles = std::map<std::string, std::string, std::less<>>;

inline constexpr std::size_t kFilmstripFrames = 15;
inline constexpr std::size_t kMaxAvailabilityIds = 1'000;

// The time of filmstrip frame i (0 to 14) of a video of `duration`, as the preparation asks for it.
double filmstrip_frame_time(double duration, std::size_t i);

// Nothing when the files form a usable package, else the first fault found, as a German text (or
// the JSON reader's, or the JPEG decoder's).
Status validate_editor_package(const PackageFiles& files, bool is_video);

// The required files of the folder when they are all there, within their caps, and pass
// validate_editor_package; nothing otherwise.
std::optional<PackageFiles> package_is_complete(const std::filesystem::path& folder, bool is_video);

// package_is_complete for the store's folder and the kind of its source.
bool package_ready(const editor_data::Store& store);
// The same answer, remembered while none of the files it was drawn from changed (inode, size,
// modification and change time): a clean-up of a whole root asks it of every replacement, call
// after call.
bool package_ready_remembered(const editor_data::Store& store);

// The components of a path: "/" first for an absolute one, then every part between separators;
// repeated and trailing separators and inner "." parts do not count.
std::vector<std::string_view> path_components(std::string_view path);
// Paths equal component by component ("/a//b/" is "/a/b").
bool same_path_components(std::string_view a, std::string_view b);

namespace editor_data {

// The ids (of the first 1,000, in their order) whose catalogued video has a complete package for
// the size and modification second the catalogue records. Ids without a row are skipped; any other
// database fault fails the whole call. Records and verdicts are remembered per root; once a call has
// answered, the root's folders are watched for changes in the background, and later calls look only
// at what changed (see package_check.cc).
Result<std::vector<std::int64_t>> availability(db::Connection& db, const std::filesystem::path& root,
                                               const std::vector<std::int64_t>& ids);

// A package of a root as list_packages gives it, with the key under which sources equal component
// by component meet and the size and nanoseconds its fingerprint names (nothing when they do not read).
struct KnownPackage {
  std::string source_key;
  std::optional<FingerprintNumbers> numbers;
  PackageEntry entry;
};

// The answer of list_packages, each record read again only when its "source.json" changed (inode,
// size, modification and change time) since an earlier call; only a regular file is read as a record.
std::vector<std::shared_ptr<const KnownPackage>> list_packages_remembered(const std::filesystem::path& root);

// Forgets the remembered package records and verdicts of package folders, and drops the watches.
void clear_completeness_memory();

// For tests and benchmarks: waits until no watch of a root is being set up (false when `timeout`
// passed first); whether a root is watched now; the folders a root may watch (nothing: a quarter of
// the system's limit of watches).
bool wait_for_package_watches(std::chrono::milliseconds timeout);
bool watching_packages(const std::filesystem::path& root);
void set_package_watch_budget(std::optional<std::size_t> folders);

}  // namespace editor_data

// Command.
Result<Json> editor_data_availability(const CatalogState& state, std::vector<std::int64_t> asset_ids);

}  // namespace lumora::editor
