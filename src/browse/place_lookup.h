// Candidate places for a typed place name or a pair of coordinates, from the geocoding service, and
// a web map search for coordinates in the user's browser. Neither touches the catalogue.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/reverse_geocoding.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::browse {

// base + "/search?format=jsonv2&q=…&limit=5&addressdetails=1&accept-language=de".
std::string place_search_url(std::string_view base_url, std::string_view query);

// A reverse lookup when both coordinates are given (the query is then ignored), else a search for the
// trimmed query; an empty list without a request when there is neither. Results in the service's
// order, a path that repeats an earlier one dropped. Goes through the process-wide geocoder gate.
Result<std::vector<platform::ResolvedLocation>> resolve_location(const std::string& query,
                                                                 std::optional<double> latitude,
                                                                 std::optional<double> longitude);

// Scheme and host of the web map whose search page takes the coordinates; $LUMORA_MAP_URL when set.
std::string web_map_base_url();

// base + "/maps/search/?api=1&query=" + latitude + "," + longitude, seven digits after the point.
std::string map_search_url(std::string_view base_url, double latitude, double longitude);

// Opens the map search in the default browser (through the runtime's URI opener). Coordinates out of
// range or not finite: "Ungültige Koordinaten".
Status open_map_coordinates(runtime::Runtime& app, double latitude, double longitude);

}  // namespace lumora::browse
