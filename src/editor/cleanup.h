// The clean-up of outdated editor packages: packages left behind when their source files moved to
// another folder or disk, found locally in the editor-data root and on every enabled analysis file
// server, listed with their size and their replacement, and deleted once the user confirms them.
//
// It would rather keep a package too many than lose one that is still needed: a local package is
// offered only when its source is provably gone from a disk that is there now, exactly one complete
// current package of the same file (name, size, modification second) exists elsewhere, a file server
// holds that replacement ready too, and the package folder holds nothing but package files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::editor {

// One outdated package, listed or deleted.
struct AnalysisCleanupItem {
  std::string key;          // the package folder's name, or the server's key
  std::string location;     // "Lokal", or the file server's id
  std::string source;       // the old source path the package was made for
  std::string replacement;  // the source path of the package that replaces it
  std::uint64_t bytes = 0;  // the size of the package's files
};
void to_json(Json& out, const AnalysisCleanupItem& item);

struct AnalysisCleanupResult {
  std::vector<AnalysisCleanupItem> items;
  std::vector<AnalysisCleanupItem> deleted;
  std::vector<std::string> errors;
};
void to_json(Json& out, const AnalysisCleanupResult& result);

inline constexpr std::string_view kLocalLocation = "Lokal";

// The size and the whole modification second a package fingerprint names: its line before the last
// (a 64-bit decimal) and its last line (nanoseconds, a decimal of at most 128 bits). Nothing when
// there is no line before the last or either number does not read.
struct PackageStamp {
  std::uint64_t size = 0;
  unsigned __int128 seconds = 0;
  bool operator==(const PackageStamp&) const = default;
};
std::optional<PackageStamp> parse_package_fingerprint(std::string_view fingerprint);

// Whether the disk of a source path is there now and may be trusted. A path below a mount base
// (/media/<user>/<name>, /run/media/<user>/<name>, /mnt/<name>, /Volumes/<name>) counts only while
// that volume folder is a mount point: a folder left behind by an unplugged disk is not the disk.
// Otherwise only paths in the home folder ($HOME) and in the system's temporary folder count.
bool volume_is_online(std::string_view path);

// Whether a file of this name may lie in a local package; any other file protects it from deletion.
bool is_package_file_name(std::string_view name);

// Adds the members "items" and "deleted" of one file server's reply (when they are arrays) to the
// result, read leniently: a member that is missing or of another type reads as "" (bytes as 0).
void add_server_reply(const Json& reply, const std::string& server_id, AnalysisCleanupResult& result);

// Removes root/name and everything in it through descriptors opened without following links: a
// symbolic link inside is removed itself, never what it points to, and a link in place of the folder
// is refused. The system's text on failure.
Status remove_package_folder(const std::filesystem::path& root, const std::string& name);

namespace analysis_cleanup {

// Lists the outdated packages and deletes those whose key ("Lokal:{folder}", "{server id}:{key}")
// is among `keys` (empty: list only). Refused while a preparation runs.
Result<AnalysisCleanupResult> run(const std::filesystem::path& settings_path,
                                  const std::filesystem::path& root, const std::vector<std::string>& keys);

}  // namespace analysis_cleanup

namespace commands {

// Command: run for the catalogue's editor-data root and file-server settings.
Result<AnalysisCleanupResult> analysis_cleanup(std::vector<std::string> keys, const CatalogState& state);

}  // namespace commands

}  // namespace lumora::editor
