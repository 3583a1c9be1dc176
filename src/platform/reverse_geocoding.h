// Reverse geocoding against a Nominatim-compatible service (JSON format version 2).
//
// Every request of the process goes through one gate: one request at a time, at least
// `min_interval` between the end of one and the start of the next, and a pause after the service
// refused us (HTTP 429) or could not be reached, during which requests fail at once instead of
// waiting. The service's usage policy asks for exactly that, and an offline import must not wait
// for a time-out once per photo.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace lumora::platform {

struct GeocoderSettings {
  // Scheme and host of the service; the request paths are appended. http and https only.
  std::string base_url = "https://nominatim.openstreetmap.org";
  std::chrono::milliseconds min_interval{1100};
  std::chrono::milliseconds connect_timeout{5000};
  // Pause after HTTP 429 when the answer names no Retry-After, and after a failed connection.
  std::chrono::milliseconds rate_limit_pause{60000};
  std::chrono::milliseconds unreachable_pause{60000};
  std::size_t max_response_bytes = 1u << 20;
};

// The settings in force. The base URL defaults to $LUMORA_GEOCODER_URL when that is set.
GeocoderSettings geocoder_settings();
// Replaces the settings and starts a new session: the pause and the remembered failures are reset.
void set_geocoder_settings(GeocoderSettings settings);

enum class GeocoderStatus {
  Answer,         // a 2xx answer whose body is JSON
  Unreachable,    // no answer: connection, TLS or time-out failure (`error` is the client's text)
  HttpError,      // an answer with another status than 2xx (other than 429)
  InvalidAnswer,  // a 2xx answer that is not JSON or is larger than the size cap
  RateLimited,    // HTTP 429: the gate pauses; the lookup has not failed, it was not answered
  Paused,         // not sent, because the gate is pausing after a refusal or a failed connection
};

struct GeocoderReply {
  GeocoderStatus status = GeocoderStatus::Unreachable;
  long http_status = 0;
  Json answer;        // the parsed body, for Answer
  std::string error;  // what went wrong, for every other status
  // For Paused: the pause is the one the service asked for (HTTP 429), not one after a failed
  // connection.
  bool paused_by_service = false;
};

// How long the gate still refuses requests after a refusal or a failed connection; nothing when it
// lets them through.
std::optional<std::chrono::milliseconds> geocoder_pause_remaining();

// Why the newest request that was sent failed, worded for the user ("Keine Verbindung zum
// Ortsdienst …"); nothing once a request was answered, or before any was sent.
std::optional<std::string> geocoder_problem();

// The user asks to try again now: the pause after a failed connection and the cells whose lookup
// failed this session are forgotten. A pause the service asked for stays.
void geocoder_try_again();

// One GET through the process-wide gate. `total_timeout` bounds the whole request.
GeocoderReply geocoder_get(const std::string& url, const std::string& user_agent,
                           std::chrono::milliseconds total_timeout);

// Degrees written with exactly six digits after the point, independent of the locale.
std::string format_coordinate(double degrees);

// base + "/reverse?format=jsonv2&lat=…&lon=…&zoom=…&addressdetails=1&accept-language=de".
std::string reverse_geocoding_url(std::string_view base_url, double latitude, double longitude, int zoom);

// The cache cell of a coordinate: degrees × 1000 rounded half away from zero. Non-finite degrees
// (and values beyond the integer range) have no cell.
std::optional<std::int64_t> coordinate_cell_key(double degrees);

// The coarse place name of a reverse answer: the distinct string values of the address's city,
// town, village, municipality, county, state and country, in that order, joined by ", "; without
// any of them the answer's display_name; nothing when the answer has no address object.
std::optional<std::string> coarse_place_name(const Json& answer);

// One candidate place of an answer entry: address parts from the largest to the smallest.
struct ResolvedLocation {
  std::string path;   // parts joined by " › "
  std::string label;  // the entry's display_name, or the path when it has none
  bool operator==(const ResolvedLocation&) const = default;
};
void to_json(Json& out, const ResolvedLocation& location);

// The hierarchical place path of one answer entry (country, state, state_district, county, city,
// town, village, municipality, hamlet, island; trimmed, repeats dropped ignoring ASCII case), or
// nothing when the entry has no address or no such part.
std::optional<ResolvedLocation> hierarchical_location_path(const Json& entry);

// The outcome of resolving a place name for the catalogue's coarse place column.
struct PlaceLookup {
  enum class Outcome {
    Named,     // the service gave a name
    NoName,    // the service answered, but nothing that makes a name
    Failed,    // the request failed; the cell is remembered and not asked again this session
    Deferred,  // not asked: the gate is pausing (refusal or no connection), or the cell failed before
  };
  Outcome outcome = Outcome::Deferred;
  std::optional<std::string> name;
};

// Asks the service for the coarse place name at a coordinate (zoom 10, ten-second limit, the
// catalogue's user agent). Cells whose lookup failed earlier in this session are not asked again.
PlaceLookup lookup_coarse_place_name(double latitude, double longitude);

}  // namespace lumora::platform
