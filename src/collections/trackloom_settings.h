// The music player's settings of this installation, kept in `trackloom-settings.json` beside the
// player's token file: the folder the player's server serves (the server music root). Every key is
// optional; an absent file or key takes its default.
#pragma once

#include <string>

#include "catalog/catalog_state.h"
#include "core/result.h"

namespace lumora::collections {

struct TrackLoomSettings {
  // Every catalogue file the player plays lies below it. Default: the user's music folder.
  std::string music_root;
};

// The settings file: `trackloom-settings.json` in the folder of the token file.
std::string trackloom_settings_path(const CatalogState& state);

// The settings; a file that is not JSON, or a key of the wrong type, fails with the reader's text
// behind the file's name.
Result<TrackLoomSettings> trackloom_settings(const CatalogState& state);

// The same from the file's text (for the reader's own tests and its fuzzing).
Result<TrackLoomSettings> parse_trackloom_settings(std::string_view text);

}  // namespace lumora::collections
