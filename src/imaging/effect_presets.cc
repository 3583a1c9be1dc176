/*
 * Loads and saves the user's effect presets as one JSON file in the app's data folder. Loading
 * reads, parses, sorts and then checks the list; saving checks it before touching the disk, so a
 * refused list leaves the stored file as it was.
 */
#include "imaging/effect_presets.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/regular_file.h"

namespace lumora::imaging {

namespace fs = std::filesystem;

namespace {

// An empty list passes. The order of the tests matters: a key is read only once the preset is
// known to be an object that contains it.
Status validate(const Json& presets) {
  if (!presets.is_array()) return Error("Effekt-Einstellungen sind keine Liste");
  for (const auto& preset : presets) {
    bool named = preset.is_object() && preset.contains("id") && preset["id"].is_string() &&
                 preset.contains("name") && preset["name"].is_string();
    if (!named) return Error("Effekt-Einstellung ohne Name oder Kennung");
  }
  return success();
}

// The stored form: the members of every object, at every depth, in byte order of their keys.
Json sorted_by_key(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(sorted_by_key(element));
    return out;
  }
  if (!value.is_object()) return value;
  // Only object members are reordered; arrays keep their order. An object with name before id is
  // written with id first.
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& key : keys) out[key] = sorted_by_key(value.at(key));
  return out;
}

fs::path presets_path(runtime::Runtime& app) {
  return fs::path(app.paths().app_data_dir) / kEffectPresetsFile;
}

}  // namespace

Result<Json> load_user_effect_presets(runtime::Runtime& app) {
  fs::path path = presets_path(app);
  auto text = platform::read_regular_file_if_present(path, platform::kSettingsFileLimit);
  if (!text) return text.error();
  // No file yet is not an error: the answer is JSON null, which differs from a saved empty list.
  if (!*text) return Json(nullptr);
  auto parsed = parse_json(**text);
  if (!parsed) return parsed.error();
  Json presets = sorted_by_key(*parsed);
  if (auto ok = validate(presets); !ok) return ok.error();
  return presets;
}

Status save_user_effect_presets(runtime::Runtime& app, const Json& presets) {
  if (auto ok = validate(presets); !ok) return ok.error();
  fs::path target = presets_path(app);
  // With an empty data folder the target would be a bare file name, relative to the working
  // directory.
  if (app.paths().app_data_dir.empty() || !target.has_parent_path()) return Error("Benutzerordner fehlt");
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Error(ec.message());
  // Owner-only: a preset may hold a prompt.
  return platform::write_file_atomically(target, sorted_by_key(presets).dump(2), 0600);
}

}  // namespace lumora::imaging
