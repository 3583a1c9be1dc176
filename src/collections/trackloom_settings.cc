/*
 * Turns an optional JSON file beside the token file into a complete TrackLoomSettings value.
 * trackloom_settings reads the file and hands its text to parse_trackloom_settings, which starts
 * from defaults() and overwrites a field only once its key has passed the checks. Nothing is
 * cached, so each call reads the file again.
 */
#include "collections/trackloom_settings.h"

#include "core/json_errors.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/regular_file.h"
#include "platform/user_dirs.h"

namespace lumora::collections {

namespace {

constexpr std::string_view kFileName = "trackloom-settings.json";

// Only music_root is computed here; origin and ca_file keep the initialisers of the struct.
TrackLoomSettings defaults() {
  TrackLoomSettings settings;
  auto dirs = platform::user_dirs_from_environment();
  settings.music_root = dirs.music.value_or("/");
  return settings;
}

}  // namespace

Result<std::string> normalized_sync_origin(std::string_view origin) {
  if (auto normalized = platform::normalized_https_origin(origin)) return std::move(*normalized);
  return Error("Die Adresse des TrackLoom-Servers muss die Form https://host oder https://host:port haben: " +
               std::string(origin));
}

std::string trackloom_settings_path(const CatalogState& state) {
  return platform::parent_folder(state.trackloom_sync_path) + "/" + std::string(kFileName);
}

// Keys other than the three looked up are ignored. A key that is present must be a string, so an
// explicit null fails instead of taking the default, and the first failure returns without partial
// settings.
Result<TrackLoomSettings> parse_trackloom_settings(std::string_view text) {
  auto parsed = parse_json_unique_keys(text);
  auto failed = [](const std::string& why) { return Error(std::string(kFileName) + ": " + why); };
  if (!parsed) return failed(parsed.error_message());
  if (!parsed->is_object()) return failed(json_type_error(*parsed, "struct TrackLoomSettings"));
  TrackLoomSettings settings = defaults();
  if (auto it = parsed->find("music_root"); it != parsed->end()) {
    if (!it->is_string()) return failed(json_type_error(*it, "a string"));
    std::string root = it->get<std::string>();
    // A relative root would mean a different folder with every working directory.
    if (!root.starts_with('/')) return failed("music_root muss ein absoluter Pfad sein");
    settings.music_root = std::move(root);
  }
  if (auto it = parsed->find("origin"); it != parsed->end()) {
    if (!it->is_string()) return failed(json_type_error(*it, "a string"));
    auto origin = normalized_sync_origin(it->get<std::string>());
    if (!origin) return failed(origin.error_message());
    settings.origin = std::move(*origin);
  }
  if (auto it = parsed->find("ca_file"); it != parsed->end()) {
    if (!it->is_string()) return failed(json_type_error(*it, "a string"));
    std::string file = it->get<std::string>();
    // Empty is let through here, unlike for music_root, because it selects the system store.
    if (!file.empty() && !file.starts_with('/')) return failed("ca_file muss ein absoluter Pfad sein");
    settings.ca_file = std::move(file);
  }
  return settings;
}

Result<TrackLoomSettings> trackloom_settings(const CatalogState& state) {
  auto text =
      platform::read_regular_file_if_present(trackloom_settings_path(state), platform::kSettingsFileLimit);
  if (!text) return Error(std::string(kFileName) + ": " + text.error_message());
  // The outer result reports a failed read, the inner value an absent file: only absence gives the
  // defaults, while an empty file still goes to the parser.
  if (!*text) return defaults();
  return parse_trackloom_settings(**text);
}

}  // namespace lumora::collections
