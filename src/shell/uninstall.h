// Removing the application: the preview of what goes to the Trash and what stays, the last preview
// the user may confirm, and the file form of a preview that the uninstall helper reads.
//
// In Linux terms the application's own folders are its data and configuration folders (the base
// folders joined with the application id, plus any entry of those base folders named by
// is_app_entry_name), its cache entries, and its WebKit data ("webview" in the data folder). The
// installed program is the set of files listed in the manifest that `make install` writes to
// <prefix>/share/lumora/install-manifest.txt; a program started from a build tree has none. A device
// token kept in the Secret Service instead of its token file is listed by its item name under
// `registry_keys` and deleted by the helper, since a keyring has no Trash.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/dialogs.h"
#include "runtime/runtime.h"

namespace lumora::uninstall {

// One preview. Field order is the key order of plan.json.
struct Plan {
  std::string token;
  std::vector<std::string> targets;
  std::vector<std::string> retained;
  std::vector<std::string> notes;
  std::vector<std::string> registry_keys;
  std::vector<std::string> empty_directories;
  std::string executable;
  bool operator==(const Plan&) const = default;
};

void to_json(Json& out, const Plan& plan);

// The compact plan.json text; a path that is not UTF-8 fails with
// "path contains invalid UTF-8 characters".
Result<std::string> plan_file_text(const Plan& plan);
// Reads plan.json: an object with all seven keys (a missing or repeated one is named in the error,
// others are ignored), or an array of the seven values in order.
Result<Plan> parse_plan_file(std::string_view text);

inline constexpr std::string_view kManifestName = "install-manifest.txt";

// A secret of ours in the Secret Service that goes with the application's data: its item name (what
// plan.json lists under `registry_keys`) and the label the user's keyring manager shows.
struct KeyringItem {
  std::string name;
  std::string label;
  bool operator==(const KeyringItem&) const = default;
};

// Where a preview looks. from_process() reads the environment and the running executable; tests
// build one pointing into a temporary folder.
struct Environment {
  std::string data_dir;    // $XDG_DATA_HOME/de.lumora.app; empty when unknown
  std::string config_dir;  // $XDG_CONFIG_HOME/de.lumora.app
  std::string cache_home;  // $XDG_CACHE_HOME, whose app entries are always targets
  std::string home;
  std::optional<std::string> desktop;
  Result<std::string> executable = Error("unknown path");
  // The device tokens held in the Secret Service in place of their token files.
  std::vector<KeyringItem> keyring;
  // The installed manifest beside the executable: <exe folder>/../share/lumora/install-manifest.txt.
  std::string manifest_path() const;

  static Environment from_process();
};

// The name belongs to the application: "de.lumora.app", "lumora", or "de.lumora.app." followed by
// at least one character. Case-sensitive; invalid UTF-8 is compared after replacement.
bool is_app_entry_name(std::string_view name);
// Full paths of the folder's entries that pass is_app_entry_name, in directory order.
std::vector<std::string> matching_entries(const std::string& folder);
// Appends the path when it exists (a dangling link counts) and is not yet in the list.
void push_existing_path(std::vector<std::string>& list, const std::string& path);
// Sorted by components, duplicates removed, and every entry inside another entry removed.
void normalize_path_list(std::vector<std::string>& list);
// A regular file (not a link) that SQLite opens read-only and that has at least two of the tables
// assets, catalog_meta and collections.
bool catalog_file(const std::string& path);

// The preview for the given environment; changes nothing on disk and stores nothing.
Result<Plan> make_plan(const Environment& env, bool catalogs, bool affinity,
                       const std::vector<std::string>& extra_catalogs);

// The command: a preview of the real environment, kept as the last preview.
Result<Plan> uninstall_plan(bool catalogs, bool affinity, std::vector<std::string> extra_catalogs);

// The last-preview slot: empty at start, replaced by every successful uninstall_plan, emptied once
// the helper has been started. Held only while a plan is stored or while a token is compared and the
// helper started.
struct PlanSlot {
  std::mutex mutex;
  std::optional<Plan> plan;
};
PlanSlot& last_uninstall_plan();

// The file dialog and the check of each chosen file; a cancelled dialog gives an empty list.
Result<std::vector<std::string>> pick_uninstall_catalogs(platform::DialogProvider& dialogs);
// The command: the registered dialog provider, or an error when there is none.
Result<std::vector<std::string>> uninstall_select_catalogs(runtime::Runtime& app);

}  // namespace lumora::uninstall
