// The API keys of the two image services, kept only in the user's keyring (the Secret Service, one
// item per service) and cached in CatalogState after the first read. No command hands a key back to
// the page; a key is sent only in a request's Authorization header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::ai_services {

// The stored key (a copy), or nothing when none is stored or the keyring cannot be asked. An item
// whose bytes are not UTF-8 fails, and is asked for again by the next reader.
Result<std::optional<std::string>> cached_openai_api_key(CatalogState& state);
Result<std::optional<std::string>> cached_topaz_api_key(CatalogState& state);

// Store the key trimmed of white space at both ends, replacing an earlier one. A key with white
// space inside, an empty Topaz key or an OpenAI key shorter than 20 bytes is refused unwritten.
Status save_openai_api_key(CatalogState& state, const std::string& api_key);
Status save_topaz_api_key(CatalogState& state, const std::string& api_key);

// Delete the stored key; none stored is no error and deletes nothing.
Status remove_openai_api_key(CatalogState& state);
Status remove_topaz_api_key(CatalogState& state);

// Whether a key is stored (not whether the service accepts it).
Result<bool> openai_api_key_configured(CatalogState& state);
Result<bool> topaz_api_key_configured(CatalogState& state);

// Opens the OpenAI account's credit page on the platform host of the settings in the browser.
Status open_openai_credit_grants(runtime::Runtime& app, CatalogState& state);

// The text with every occurrence of the key replaced by "[API-Schlüssel ausgeblendet]": every text a
// peer sends back passes through it before it is shown.
std::string mask_api_key(std::string_view text, std::string_view key);

}  // namespace lumora::ai_services
