// The music player's settings of this installation, kept in `trackloom-settings.json` beside the
// player's token file: the folder the player's server serves (the server music root), the origin of
// its sync service and, for a service with a certificate of its own authority, the file of that
// authority. Every key is optional; an absent file or key takes its default.
#pragma once

#include <string>

#include "catalog/catalog_state.h"
#include "core/result.h"

namespace lumora::collections {

struct TrackLoomSettings {
  // Every catalogue file the player plays lies below it. Default: the user's music folder.
  std::string music_root;
  // "https://host" or "https://host:port", no path: the sync endpoint is below it.
  std::string origin = "https://trackloom.local";
  // PEM certificates trusted for the sync service in place of the system store; empty: the store.
  std::string ca_file;
};

// The origin as the settings keep it ("https://", a host, an optional port, no trailing "/"), or the
// German reason it is none. Only https: the device token must never travel in the clear.
Result<std::string> normalized_sync_origin(std::string_view origin);

// The settings file: `trackloom-settings.json` in the folder of the token file.
std::string trackloom_settings_path(const CatalogState& state);

// The settings; a file that is not JSON, or a key of the wrong type, fails with the reader's text
// behind the file's name.
Result<TrackLoomSettings> trackloom_settings(const CatalogState& state);

// The same from the file's text (for the reader's own tests and its fuzzing).
Result<TrackLoomSettings> parse_trackloom_settings(std::string_view text);

}  // namespace lumora::collections
