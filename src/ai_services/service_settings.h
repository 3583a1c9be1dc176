// Where the image web services are reached: `ai-services.json` in the app-data folder names the
// origins of the OpenAI API, the OpenAI platform web site and the Topaz API and, for a peer with a
// certificate of its own authority, the file of that authority. Every key is optional; an absent
// file or key takes its default. Read anew at each request, so an edit takes effect at once.
#pragma once

#include <string>
#include <string_view>

#include "catalog/catalog_state.h"
#include "core/result.h"

namespace lumora::ai_services {

struct ServiceSettings {
  // Each "https://host" or "https://host:port", no path: the API's paths are ours to add.
  std::string openai_api_origin = "https://api.openai.com";
  std::string openai_platform_origin = "https://platform.openai.com";
  std::string topaz_api_origin = "https://api.topazlabs.com";
  // PEM certificates trusted in place of the system store; empty: the store.
  std::string ca_file;
};

// `ai-services.json` beside the catalogue.
std::string service_settings_path(const CatalogState& state);

// The settings. A file that is not JSON, a key given twice, a value of the wrong type or an origin
// that is not https://host[:port] fails with the reader's text behind the file's name.
Result<ServiceSettings> service_settings(const CatalogState& state);

// The same from the file's text.
Result<ServiceSettings> parse_service_settings(std::string_view text);

}  // namespace lumora::ai_services
