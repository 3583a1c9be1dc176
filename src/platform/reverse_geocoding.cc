/*
 * Sends reverse geocoding requests through one shared Gate and turns the JSON answers into place
 * names. A lookup builds its URL, passes geocoder_get, which refuses during a pause, and
 * send_through_gate, which waits its turn, sends and classifies the result. Two mutexes split the
 * work: request_mutex serialises requests, while state_mutex is held only briefly, so settings and
 * status can be read during a slow request. Where both are needed, request_mutex is taken first.
 */
#include "platform/reverse_geocoding.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace lumora::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCatalogUserAgent = "Lumora/1.3 (local photo catalog)";
constexpr std::chrono::milliseconds kCatalogTimeout{10000};
constexpr int kCatalogZoom = 10;

// Runs when the Gate is constructed, so the environment is read once per process; an empty
// variable keeps the built-in address.
GeocoderSettings default_settings() {
  GeocoderSettings settings;
  if (const char* url = std::getenv("LUMORA_GEOCODER_URL"); url && *url) settings.base_url = url;
  return settings;
}

// The one gate every geocoder request of the process passes.
struct Gate {
  std::mutex request_mutex;  // held for the whole of one request: one at a time
  std::mutex state_mutex;    // guards the fields below
  GeocoderSettings settings = default_settings();
  // Empty until a request has been sent in this session, in which case the next one need not wait.
  std::optional<Clock::time_point> last_request_end;
  Clock::time_point paused_until{};
  // Meaningful only while paused_until lies ahead; it decides whether geocoder_try_again may lift
  // the pause.
  bool paused_by_service = false;
  std::optional<std::string> problem;
  // Latitude and longitude keys from coordinate_cell_key.
  std::set<std::pair<std::int64_t, std::int64_t>> failed_cells;
};

Gate& gate() {
  static Gate instance;
  return instance;
}

// Understands only a count of seconds. The date form of the header does not start with a digit, so
// it gives nothing, as do negative or overflowing numbers, and the caller falls back to its
// configured pause.
std::optional<long> retry_after_seconds(const platform::HttpResponse& response) {
  auto value = response.header("Retry-After");
  if (!value) return std::nullopt;
  long seconds = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), seconds);
  if (ec != std::errc() || end == value->data() || seconds < 0) return std::nullopt;
  return seconds;
}

// Waits, without holding the state lock, until the interval since the previous request is over.
void wait_for_turn(Gate& g, const GeocoderSettings& settings) {
  // The caller holds request_mutex, so no other request can start between this copy and the end of
  // the sleep. With an interval of 1100 ms and a last end at 10.0 s, the sleep lasts until 11.1 s;
  // a moment already past returns at once.
  std::optional<Clock::time_point> last;
  {
    std::lock_guard lock(g.state_mutex);
    last = g.last_request_end;
  }
  if (last) std::this_thread::sleep_until(*last + settings.min_interval);
}

void pause_gate(Gate& g, std::chrono::milliseconds length, bool by_service) {
  std::lock_guard lock(g.state_mutex);
  auto until = Clock::now() + length;
  // A pause is only ever lengthened here, and the reason changes together with the deadline, so
  // the two always describe the same pause.
  if (until > g.paused_until) {
    g.paused_until = until;
    g.paused_by_service = by_service;
  }
}

// What the user is told about a request that failed; the service is named by its address.
std::string problem_text(const GeocoderReply& reply, const std::string& base_url) {
  switch (reply.status) {
    case GeocoderStatus::Unreachable:
      return "Keine Verbindung zum Ortsdienst " + base_url + " (" + reply.error + ")";
    case GeocoderStatus::RateLimited:
      return "Der Ortsdienst " + base_url + " bittet um eine Pause (" + reply.error + ")";
    case GeocoderStatus::HttpError:
      return "Der Ortsdienst " + base_url + " lehnt die Anfrage ab (" + reply.error + ")";
    case GeocoderStatus::InvalidAnswer:
      return "Der Ortsdienst " + base_url + " antwortet unverständlich (" + reply.error + ")";
    case GeocoderStatus::Answer:
    case GeocoderStatus::Paused:
      break;
  }
  return reply.error;
}

void note_outcome(Gate& g, const GeocoderReply& reply, const std::string& base_url) {
  std::lock_guard lock(g.state_mutex);
  if (reply.status == GeocoderStatus::Answer) {
    g.problem.reset();
  } else if (reply.status != GeocoderStatus::Paused) {
    g.problem = problem_text(reply, base_url);
  }
}

// The result is a view into the caller's bytes and must not outlive them.
std::string_view trim_white(std::string_view text) {
  // The range from tab to carriage return also covers newline, vertical tab and form feed.
  auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // Non-breaking and other Unicode spaces as the service may send them in UTF-8.
  for (std::string_view space : {"\u00a0", "\u2009", "\u202f", "\u3000"}) {
    while (text.starts_with(space)) text.remove_prefix(space.size());
    while (text.ends_with(space)) text.remove_suffix(space.size());
  }
  return text;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters from b as a has. The
  // casts matter since std::tolower is undefined for negative values, which UTF-8 bytes can be in
  // a plain char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

GeocoderSettings geocoder_settings() {
  Gate& g = gate();
  std::lock_guard lock(g.state_mutex);
  return g.settings;
}

// Does not take request_mutex, so it never waits for a request under way; that one carries on with
// the settings it copied at its start. Clearing last_request_end lets the next request go out
// without the interval.
void set_geocoder_settings(GeocoderSettings settings) {
  Gate& g = gate();
  std::lock_guard lock(g.state_mutex);
  g.settings = std::move(settings);
  g.paused_until = {};
  g.paused_by_service = false;
  g.problem.reset();
  g.last_request_end.reset();
  g.failed_cells.clear();
}

std::optional<std::string> geocoder_problem() {
  Gate& g = gate();
  std::lock_guard lock(g.state_mutex);
  return g.problem;
}

void geocoder_try_again() {
  Gate& g = gate();
  std::lock_guard lock(g.state_mutex);
  // The failed cells are forgotten even when a service pause stays; asking for them then yields
  // Deferred until that pause ends.
  if (!g.paused_by_service) g.paused_until = {};
  g.failed_cells.clear();
}

std::optional<std::chrono::milliseconds> geocoder_pause_remaining() {
  Gate& g = gate();
  std::lock_guard lock(g.state_mutex);
  auto now = Clock::now();
  if (now >= g.paused_until) return std::nullopt;
  // Rounded up so that a pause with less than a millisecond left is not reported as zero.
  return std::chrono::ceil<std::chrono::milliseconds>(g.paused_until - now);
}

namespace {

// Expects request_mutex to be held and state_mutex to be free: the helpers called here lock the
// latter, and std::mutex is not recursive.
GeocoderReply send_through_gate(Gate& g, const GeocoderSettings& settings, const std::string& url,
                                const std::string& user_agent, std::chrono::milliseconds total_timeout) {
  GeocoderReply reply;
  // Nothing is sent for such an address, so neither the interval nor a pause starts.
  if (!platform::is_http_url(url)) {
    reply.status = GeocoderStatus::Unreachable;
    reply.error = "Ungültige Adresse des Ortsdienstes: " + url;
    return reply;
  }
  // This wait is not part of total_timeout, which is handed to the request afterwards.
  wait_for_turn(g, settings);
  platform::HttpRequest request;
  request.url = url;
  request.user_agent = user_agent;
  request.connect_timeout = settings.connect_timeout;
  request.total_timeout = total_timeout;
  request.max_response_bytes = settings.max_response_bytes;
  platform::HttpResponse http = platform::http_request(request);
  {
    std::lock_guard lock(g.state_mutex);
    // Stamped whatever the result, so failed requests are spaced out as well.
    g.last_request_end = Clock::now();
  }
  reply.http_status = http.status;
  // Tested ahead of answered(), so an oversized answer counts as InvalidAnswer and does not pause
  // the gate.
  if (http.failure == platform::HttpFailure::TooLarge) {
    reply.status = GeocoderStatus::InvalidAnswer;
    reply.error =
        "Antwort des Ortsdienstes ist größer als " + std::to_string(settings.max_response_bytes) + " Bytes";
    return reply;
  }
  if (!http.answered()) {
    reply.status = GeocoderStatus::Unreachable;
    reply.error = http.error;
    // Marked as not asked for by the service, which lets geocoder_try_again end it early.
    pause_gate(g, settings.unreachable_pause, false);
    return reply;
  }
  // Must precede the general status test, which would report 429 as HttpError and start no pause.
  if (http.status == 429) {
    reply.status = GeocoderStatus::RateLimited;
    reply.error = "HTTP-Status 429 (zu viele Anfragen)";
    auto pause = settings.rate_limit_pause;
    if (auto asked = retry_after_seconds(http)) {
      // A service asking for more than an hour is treated as asking for an hour.
      long seconds = std::min(*asked, 3600L);
      // The minimum interval is the lower bound: with the default settings, Retry-After 0 gives
      // 1100 ms, 120 gives 120 s and 7200 gives 3600 s.
      pause = std::max(std::chrono::milliseconds(std::chrono::seconds(seconds)), settings.min_interval);
    }
    pause_gate(g, pause, true);
    return reply;
  }
  // A refusal of this kind does not pause the gate, so the next request is still sent.
  if (http.status < 200 || http.status > 299) {
    reply.status = GeocoderStatus::HttpError;
    reply.error = "HTTP-Status " + std::to_string(http.status);
    return reply;
  }
  auto parsed = parse_json(http.body);
  if (parsed) {
    reply.answer = std::move(*parsed);
    reply.status = GeocoderStatus::Answer;
  } else {
    reply.status = GeocoderStatus::InvalidAnswer;
    reply.error = parsed.error_message();
  }
  return reply;
}

}  // namespace

GeocoderReply geocoder_get(const std::string& url, const std::string& user_agent,
                           std::chrono::milliseconds total_timeout) {
  Gate& g = gate();
  // Taken before the pause is checked: a caller queued behind a request that ends in a pause then
  // sees that pause and returns, instead of sending one more.
  std::lock_guard one_at_a_time(g.request_mutex);
  GeocoderSettings settings;
  {
    std::lock_guard lock(g.state_mutex);
    // One copy serves the whole request, so a change of settings meanwhile cannot mix old and new
    // limits.
    settings = g.settings;
    auto now = Clock::now();
    if (now < g.paused_until) {
      GeocoderReply reply;
      // Rounded up to whole seconds: 59.2 s left is shown as 60 s.
      auto left = std::chrono::ceil<std::chrono::seconds>(g.paused_until - now).count();
      reply.status = GeocoderStatus::Paused;
      reply.error = "Ortsdienst pausiert noch " + std::to_string(left) + " s";
      reply.paused_by_service = g.paused_by_service;
      return reply;
    }
  }
  GeocoderReply reply = send_through_gate(g, settings, url, user_agent, total_timeout);
  note_outcome(g, reply, settings.base_url);
  return reply;
}

std::string format_coordinate(double degrees) {
  // Fixed notation of the largest double takes 309 digits before the point; with sign, point and
  // six decimals that is 317 characters, so every value fits.
  std::array<char, 400> buffer{};
  auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), degrees, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return "nan";
  return std::string(buffer.data(), result.ptr);
}

// Trailing slashes of the base are dropped so that the path does not begin with a double slash.
// The numbers need no escaping in a query.
std::string reverse_geocoding_url(std::string_view base_url, double latitude, double longitude, int zoom) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  url += "/reverse?format=jsonv2&lat=";
  url += format_coordinate(latitude);
  url += "&lon=";
  url += format_coordinate(longitude);
  url += "&zoom=" + std::to_string(zoom) + "&addressdetails=1&accept-language=de";
  return url;
}

std::optional<std::int64_t> coordinate_cell_key(double degrees) {
  if (!std::isfinite(degrees)) return std::nullopt;
  double scaled = std::round(degrees * 1000.0);  // halves away from zero
  // 2^63 as a double: anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // Converting a double outside the integer's range is undefined, so it is ruled out before the
  // cast. The lower bound itself, -2^63, does fit.
  if (!std::isfinite(scaled) || scaled >= kLimit || scaled < -kLimit) return std::nullopt;
  return static_cast<std::int64_t>(scaled);
}

std::optional<std::string> coarse_place_name(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto address = answer.find("address");
  if (address == answer.end() || !address->is_object()) return std::nullopt;
  std::vector<std::string> parts;
  for (const char* key : {"city", "town", "village", "municipality", "county", "state", "country"}) {
    auto value = address->find(key);
    if (value == address->end() || !value->is_string()) continue;
    const auto& text = value->get_ref<const std::string&>();
    // Exact repeats are dropped wherever they occur: city Berlin, state Berlin and country
    // Deutschland give "Berlin, Deutschland".
    if (std::find(parts.begin(), parts.end(), text) == parts.end()) parts.push_back(text);
  }
  // display_name stands in only when an address object exists but holds none of these parts.
  if (parts.empty()) {
    auto display = answer.find("display_name");
    if (display != answer.end() && display->is_string()) return display->get<std::string>();
    return std::nullopt;
  }
  std::string name = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) name += ", " + parts[i];
  return name;
}

std::optional<ResolvedLocation> hierarchical_location_path(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto address = entry.find("address");
  if (address == entry.end() || !address->is_object()) return std::nullopt;
  std::vector<std::string> parts;
  for (const char* key : {"country", "state", "state_district", "county", "city", "town", "village",
                          "municipality", "hamlet", "island"}) {
    auto value = address->find(key);
    if (value == address->end() || !value->is_string()) continue;
    std::string_view text = trim_white(value->get_ref<const std::string&>());
    if (text.empty()) continue;
    // Compares with every part taken so far, not just the previous one. The larger place comes
    // first, so its spelling is the one kept: state "Berlin" followed by city "berlin" adds
    // nothing.
    bool repeat = std::any_of(parts.begin(), parts.end(), [&](const std::string& taken) {
      return equal_ignoring_ascii_case(taken, text);
    });
    if (!repeat) parts.emplace_back(text);
  }
  if (parts.empty()) return std::nullopt;
  ResolvedLocation location;
  // No part is empty, so an empty path reliably marks the first part, which gets no separator.
  for (const auto& part : parts) location.path += (location.path.empty() ? "" : " \u203a ") + part;
  auto display = entry.find("display_name");
  location.label =
      display != entry.end() && display->is_string() ? display->get<std::string>() : location.path;
  return location;
}

PlaceLookup lookup_coarse_place_name(double latitude, double longitude) {
  PlaceLookup lookup;
  auto lat_key = coordinate_cell_key(latitude), lon_key = coordinate_cell_key(longitude);
  // Coordinates without a cell return the default outcome, Deferred, and no request is made.
  if (!lat_key || !lon_key) return lookup;
  const std::pair cell(*lat_key, *lon_key);
  Gate& g = gate();
  std::string base;
  {
    // The lock must be released before geocoder_get, which takes the same mutex.
    std::lock_guard lock(g.state_mutex);
    if (g.failed_cells.count(cell)) return lookup;
    base = g.settings.base_url;
  }
  // The exact coordinates are sent, not the cell's, yet a failure blocks the whole cell: every
  // coordinate that rounds to the same pair of keys.
  GeocoderReply reply = geocoder_get(reverse_geocoding_url(base, latitude, longitude, kCatalogZoom),
                                     kCatalogUserAgent, kCatalogTimeout);
  switch (reply.status) {
    case GeocoderStatus::Answer:
      lookup.name = coarse_place_name(reply.answer);
      // An answer without a name is not remembered here, so a later call for the same cell asks
      // again.
      lookup.outcome = lookup.name ? PlaceLookup::Outcome::Named : PlaceLookup::Outcome::NoName;
      break;
    case GeocoderStatus::Unreachable:
    case GeocoderStatus::HttpError:
    case GeocoderStatus::InvalidAnswer: {
      std::lock_guard lock(g.state_mutex);
      g.failed_cells.insert(cell);
      lookup.outcome = PlaceLookup::Outcome::Failed;
      break;
    }
    case GeocoderStatus::RateLimited:
    case GeocoderStatus::Paused:
      // The cell is not marked as failed, so it can be asked again once the pause is over.
      lookup.outcome = PlaceLookup::Outcome::Deferred;
      break;
  }
  return lookup;
}

LUMORA_JSON_FIELDS(ResolvedLocation, path, label)

}  // namespace lumora::platform
