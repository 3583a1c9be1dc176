// The music player's sync service: one HTTPS endpoint, "<origin>/music/sync.php", one JSON request per
// action, the device token in the header "X-Sync-Token". The token lives in the Secret Service when
// one answers on the session bus, otherwise in `trackloom-sync.json` (owner-only); it is never logged
// or shown.
#pragma once

#include <string>
#include <string_view>

#include "catalog/catalog_state.h"
#include "collections/trackloom_settings.h"
#include "collections/trackloom_state.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::collections {

struct TrackLoomSyncStatus {
  bool connected = false;
};
void to_json(Json& out, const TrackLoomSyncStatus& status);

// The token held in the token file: its `token` string, or empty for a missing or unreadable file,
// text that is not JSON, or a missing or non-string `token`.
std::string trackloom_sync_config(const std::string& path);

// The stored device token (Secret Service first, then the token file); empty when not paired.
std::string stored_trackloom_token(const CatalogState& state);

// Sends `request` with the token header and answers the whole reply on success.
Result<SyncJson> trackloom_sync_request(const TrackLoomSettings& settings, const std::string& token,
                                        const SyncJson& request);

// The commands.
Result<TrackLoomSyncStatus> trackloom_pair(const CatalogState& state, const std::string& code);
Result<TrackLoomSyncStatus> trackloom_unpair(const CatalogState& state);
TrackLoomSyncStatus trackloom_sync_status(const CatalogState& state);

// The name of the device token's item in the Secret Service.
inline constexpr std::string_view kTrackLoomSecretName = "trackloom-sync-token";

inline constexpr std::string_view kNotPairedMessage = "TrackLoom zuerst in den Einstellungen koppeln";

}  // namespace lumora::collections
