/*
 * Builds the settings value by laying the keys found in a JSON text over the defaults that
 * ServiceSettings already carries. The state gives the path, the file is read, and its text goes
 * through the parser, which stops at the first bad key and returns an error instead of partly
 * filled settings. Nothing is cached between calls.
 */
#include "ai_services/service_settings.h"

#include "core/json.h"
#include "core/json_errors.h"
#include "platform/files.h"
#include "platform/http.h"

namespace lumora::ai_services {

namespace {

constexpr std::string_view kFileName = "ai-services.json";

}  // namespace

std::string service_settings_path(const CatalogState& state) {
  return platform::parent_folder(state.db_path) + "/" + std::string(kFileName);
}

Result<ServiceSettings> parse_service_settings(std::string_view text) {
  auto failed = [](const std::string& why) { return Error(std::string(kFileName) + ": " + why); };
  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return failed(parsed.error_message());
  if (!parsed->is_object()) return failed(json_type_error(*parsed, "struct ServiceSettings"));
  ServiceSettings settings;
  // Pairing each key with a pointer to its field lets one loop check all three origins the same
  // way. A key that is absent leaves its default standing, but a key set to null is no string and
  // fails.
  for (auto [key, field] : {std::pair{"openai_api_origin", &settings.openai_api_origin},
                            std::pair{"openai_platform_origin", &settings.openai_platform_origin},
                            std::pair{"topaz_api_origin", &settings.topaz_api_origin}}) {
    auto it = parsed->find(key);
    if (it == parsed->end()) continue;
    if (!it->is_string()) return failed(std::string(key) + ": " + json_type_error(*it, "a string"));
    auto origin = platform::normalized_https_origin(it->get<std::string>());
    if (!origin)
      return failed(std::string(key) +
                    " muss die Form https://host oder https://host:port haben: " + it->get<std::string>());
    *field = std::move(*origin);
  }
  if (auto it = parsed->find("ca_file"); it != parsed->end()) {
    if (!it->is_string()) return failed("ca_file: " + json_type_error(*it, "a string"));
    std::string file = it->get<std::string>();
    // A relative file would mean a different one with every working directory.
    if (!file.empty() && !file.starts_with('/')) return failed("ca_file muss ein absoluter Pfad sein");
    settings.ca_file = std::move(file);
  }
  return settings;
}

Result<ServiceSettings> service_settings(const CatalogState& state) {
  auto text = platform::read_file_if_present(service_settings_path(state));
  if (!text) return Error(std::string(kFileName) + ": " + text.error_message());
  // The result has two layers: the outer one fails when reading failed, the inner one is empty
  // when there is no file. A file that exists but has no text still goes to the parser.
  if (!*text) return ServiceSettings{};
  return parse_service_settings(**text);
}

}  // namespace lumora::ai_services
