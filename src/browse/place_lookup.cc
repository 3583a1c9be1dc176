/*
 * Looks up places through the geocoding service and opens coordinates on a web map. A lookup
 * chooses between reverse and text search, sends one request, turns a failed status into a German
 * message and reduces the JSON answer to distinct place paths. The map side is independent of it:
 * it checks the coordinates, builds the address and passes it to a URI opener.
 */
#include "browse/place_lookup.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/unicode_text.h"
#include "platform/http.h"
#include "platform/opener.h"
#include "runtime/runtime.h"

namespace lumora::browse {
namespace {

constexpr const char* kLookupUserAgent = "Lumora/9.1 (local photo catalog; user-triggered place lookup)";
constexpr std::chrono::milliseconds kLookupTimeout{20000};

// Lets a base be configured with or without a final slash; the paths appended to it bring their
// own.
std::string_view without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

// std::to_chars ignores the locale, so the decimal sign is always a point and cannot be confused
// with the comma between the coordinates. The largest double has 309 digits before the point,
// which fits the buffer with sign and decimals.
std::string fixed(double value, int digits) {
  std::array<char, 400> buffer{};
  auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, digits);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::string place_search_url(std::string_view base_url, std::string_view query) {
  std::string url(without_trailing_slashes(base_url));
  // The query is encoded because a typed "&" or "#" would otherwise end the parameter early.
  url += "/search?format=jsonv2&q=" + platform::form_url_encode(query) +
         "&limit=5&addressdetails=1&accept-language=de";
  return url;
}

Result<std::vector<platform::ResolvedLocation>> resolve_location(const std::string& query,
                                                                 std::optional<double> latitude,
                                                                 std::optional<double> longitude) {
  std::string_view trimmed = trim_unicode(query);
  // Tests presence, not value: 0.0 is a valid coordinate, while a latitude without a longitude
  // falls back to the text search.
  bool reverse = latitude && longitude;
  if (trimmed.empty() && !reverse) return std::vector<platform::ResolvedLocation>{};
  std::string base = platform::geocoder_settings().base_url;
  std::string url = reverse ? platform::reverse_geocoding_url(base, *latitude, *longitude, 18)
                            : place_search_url(base, trimmed);
  platform::GeocoderReply reply = platform::geocoder_get(url, kLookupUserAgent, kLookupTimeout);
  // Every status but Answer returns here, so the code below reads `answer` only after a successful
  // reply.
  switch (reply.status) {
    case platform::GeocoderStatus::Answer:
      break;
    case platform::GeocoderStatus::Unreachable:
    case platform::GeocoderStatus::Paused:
      return Error("Ortsdienst nicht erreichbar: " + reply.error);
    case platform::GeocoderStatus::HttpError:
    case platform::GeocoderStatus::RateLimited:
      return Error("Ortsdienst antwortet nicht: " + reply.error);
    case platform::GeocoderStatus::InvalidAnswer:
      return Error("Ortsantwort ist ungültig: " + reply.error);
  }
  std::vector<platform::ResolvedLocation> out;
  // Entries that yield no path are skipped; of equal paths the first one stays.
  auto take = [&](const Json& entry) {
    auto location = platform::hierarchical_location_path(entry);
    if (!location) return;
    bool repeat =
        std::any_of(out.begin(), out.end(), [&](const auto& r) { return r.path == location->path; });
    if (!repeat) out.push_back(std::move(*location));
  };
  // A list is taken entry by entry, a single object as one candidate.
  if (reply.answer.is_array()) {
    for (const auto& entry : reply.answer) take(entry);
  } else {
    take(reply.answer);
  }
  return out;
}

std::string web_map_base_url() {
  // A variable that is set but empty counts as not set.
  if (const char* url = std::getenv("LUMORA_MAP_URL"); url && *url) return url;
  return "https://www.google.com";
}

std::string map_search_url(std::string_view base_url, double latitude, double longitude) {
  // Latitude 46.948 and longitude 7.4474 end the address with "46.9480000,7.4474000".
  return std::string(without_trailing_slashes(base_url)) + "/maps/search/?api=1&query=" + fixed(latitude, 7) +
         "," + fixed(longitude, 7);
}

Status open_map_coordinates(runtime::Runtime& app, double latitude, double longitude) {
  // The finite test is needed for NaN, which compares false with any limit and would pass the
  // range checks. The limits themselves, 90 and 180, are accepted.
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90.0 ||
      std::fabs(longitude) > 180.0) {
    return Error("Ungültige Koordinaten");
  }
  std::string url = map_search_url(web_map_base_url(), latitude, longitude);
  // An opener registered in the runtime takes precedence; the GIO one is created just for this
  // call when there is none.
  if (auto opener = app.try_state<platform::UriOpener>()) return opener->open_uri(url);
  platform::GioUriOpener gio;
  return gio.open_uri(url);
}

}  // namespace lumora::browse
