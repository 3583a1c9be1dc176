#include "collections/trackloom_sync.h"

#include <chrono>

#include "core/json.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/regular_file.h"
#include "platform/secrets.h"

namespace lumora::collections {

namespace {

constexpr std::string_view kSecretName = kTrackLoomSecretName;
constexpr std::string_view kSecretLabel = "Lumora: TrackLoom-Geräte-Token";
constexpr std::string_view kSyncFailed = "TrackLoom-Synchronisation fehlgeschlagen";
// A playlist state of a few hundred playlists with thousands of tracks is some megabytes; anything
// far beyond is no answer of the service.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

// A token travels as a header value: only printable ASCII without blanks, of a sane length, so a
// reply cannot smuggle CR LF and header lines of its own into every later request.
constexpr std::size_t kMaxTokenBytes = 1024;
bool is_sendable_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  for (char c : token)
    if (c < '!' || c > '~') return false;
  return true;
}

// POSTs `request` to the endpoint; the body of whatever answer arrived, or the transport's message.
Result<std::string> post(const TrackLoomSettings& settings, const std::string* token,
                         const SyncJson& request) {
  platform::HttpRequest http;
  http.method = "POST";
  http.url = settings.origin + "/music/sync.php";
  http.user_agent = "Lumora";
  http.headers.push_back("Content-Type: application/json");
  // A large push is sent at once instead of after a second's wait for "100 Continue".
  http.headers.push_back("Expect:");
  if (token) {
    if (!is_sendable_token(*token))
      return Error("Gespeichertes TrackLoom-Token ist ungültig; bitte neu koppeln");
    http.headers.push_back("X-Sync-Token: " + *token);
  }
  try {
    http.body = request.dump();
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  http.connect_timeout = std::chrono::seconds(10);
  http.total_timeout = std::chrono::seconds(60);
  http.max_response_bytes = kMaxReplyBytes;
  // The token must reach the sync server only: https, no redirect (the client follows none).
  http.https_only = true;
  http.ca_file = settings.ca_file;
  platform::HttpResponse response = platform::http_request(http);
  if (response.failure == platform::HttpFailure::TooLarge)
    return Error("Ungültige TrackLoom-Antwort: " + response.error);
  if (!response.answered()) return Error("TrackLoom nicht erreichbar: " + response.error);
  return std::move(response.body);
}

Status store_token(const CatalogState& state, const std::string& token) {
  if (platform::secret_service_available()) {
    if (auto stored = platform::secret_store(kSecretName, kSecretLabel, token); !stored) return stored;
    // No copy of the token stays in the clear once the keyring holds it.
    return platform::remove_file_if_present(state.trackloom_sync_path);
  }
  Json file = Json::object();
  file["token"] = token;
  // A new file of its own with owner-only bits, renamed over the old one: an existing file never keeps
  // wider bits, and an interrupted write leaves the old token whole.
  return platform::write_file_atomically(state.trackloom_sync_path, file.dump(), 0600);
}

Status remove_token(const CatalogState& state) {
  if (platform::secret_service_available()) {
    if (auto cleared = platform::secret_clear(kSecretName); !cleared) return cleared;
  }
  return platform::remove_file_if_present(state.trackloom_sync_path);
}

}  // namespace

void to_json(Json& out, const TrackLoomSyncStatus& status) {
  out = Json::object();
  out["connected"] = status.connected;
}

std::string trackloom_sync_config(const std::string& path) {
  auto text = platform::read_regular_file(path, platform::kSettingsFileLimit);
  if (!text) return {};
  auto read = parse_sorted_json(*text);
  if (!read || !read->is_object()) return {};
  SyncJson& parsed = *read;
  auto it = parsed.find("token");
  if (it == parsed.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string stored_trackloom_token(const CatalogState& state) {
  if (platform::secret_service_available()) {
    auto found = platform::secret_lookup(kSecretName);
    if (found && *found && !(*found)->empty()) return **found;
  }
  return trackloom_sync_config(state.trackloom_sync_path);
}

Result<SyncJson> trackloom_sync_request(const TrackLoomSettings& settings, const std::string& token,
                                        const SyncJson& request) {
  auto body = post(settings, &token, request);
  if (!body) return body.error();
  return read_trackloom_reply(*body, kSyncFailed);
}

Result<TrackLoomSyncStatus> trackloom_pair(const CatalogState& state, const std::string& code) {
  auto settings = trackloom_settings(state);
  if (!settings) return settings.error();
  SyncJson request = {
      {"action", "pair_claim"}, {"code", std::string(trim_ascii_whitespace(code))}, {"deviceName", "Lumora"}};
  std::string old_token = stored_trackloom_token(state);
  auto body = post(*settings, nullptr, request);
  if (!body) return body.error();
  auto reply = read_trackloom_reply(*body, "Kopplung fehlgeschlagen");
  if (!reply) return reply.error();
  auto token = reply->find("token");
  if (token == reply->end() || !token->is_string() || token->get<std::string>().empty())
    return Error("TrackLoom lieferte kein Geräte-Token");
  if (!is_sendable_token(token->get<std::string>()))
    return Error("TrackLoom lieferte ein ungültiges Geräte-Token");
  if (auto stored = store_token(state, token->get<std::string>()); !stored) return stored.error();
  // The replaced token would stay valid on the server; revoke it now that the new one is safe. Its
  // outcome changes nothing here.
  if (!old_token.empty() && old_token != token->get<std::string>())
    (void)trackloom_sync_request(*settings, old_token, SyncJson{{"action", "revoke_current"}});
  return TrackLoomSyncStatus{true};
}

Result<TrackLoomSyncStatus> trackloom_unpair(const CatalogState& state) {
  std::string token = stored_trackloom_token(state);
  if (token.empty()) return TrackLoomSyncStatus{false};
  auto settings = trackloom_settings(state);
  if (!settings) return settings.error();
  auto revoked = trackloom_sync_request(*settings, token, SyncJson{{"action", "revoke_current"}});
  if (!revoked) return revoked.error();
  if (auto removed = remove_token(state); !removed) return removed.error();
  return TrackLoomSyncStatus{false};
}

TrackLoomSyncStatus trackloom_sync_status(const CatalogState& state) {
  return TrackLoomSyncStatus{!stored_trackloom_token(state).empty()};
}

}  // namespace lumora::collections
