/*
 * Reads, saves and removes the keys of both services through one set of helpers, each driven by a
 * KeyService record that says which cache, keyring item and texts to use. The public key functions
 * only pick kOpenAi or kTopaz. Reads go through the cache in CatalogState, whose loader asks the
 * keyring. Saving and removing touch the keyring first and the cache only after that succeeded, so
 * a failed write leaves the cached key as it was.
 */
#include "ai_services/api_keys.h"

#include "ai_services/service_settings.h"
#include "core/utf8.h"
#include "platform/opener.h"
#include "platform/secrets.h"

namespace lumora::ai_services {

namespace {

// The fixed facts and texts of one service's key.
struct KeyService {
  // A pointer to member, so the same helper code reaches either cache through
  // `state.*service.cache`.
  ApiKeyCache CatalogState::*cache;
  const char* item_name;
  const char* item_label;
  // Compared in bytes after trimming; the 1 for Topaz refuses just the empty key.
  std::size_t min_bytes;
  const char* invalid_stored;
  const char* refused;
  const char* store_failed;
  const char* remove_failed;
};

constexpr KeyService kOpenAi{&CatalogState::openai_api_key,
                             "de.lumora.app.openai",
                             "Lumora: OpenAI-API-Schlüssel",
                             20,
                             "Der gespeicherte OpenAI-API-Schlüssel ist ungültig",
                             "Bitte einen gültigen OpenAI-API-Schlüssel eingeben",
                             "OpenAI-API-Schlüssel konnte nicht im Schlüsselbund gespeichert werden: ",
                             "OpenAI-API-Schlüssel konnte nicht aus dem Schlüsselbund entfernt werden: "};

constexpr KeyService kTopaz{&CatalogState::topaz_api_key,
                            "de.lumora.app.topaz",
                            "Lumora: Topaz-API-Schlüssel",
                            1,
                            "Der gespeicherte Topaz-API-Schlüssel ist ungültig",
                            "Bitte einen gültigen Topaz-API-Schlüssel eingeben",
                            "Topaz-API-Schlüssel konnte nicht im Schlüsselbund gespeichert werden: ",
                            "Topaz-API-Schlüssel konnte nicht aus dem Schlüsselbund entfernt werden: "};

// libsecret's own words, without the keyring module's prefix: the message names the keyring itself.
std::string keyring_text(const Error& error) {
  std::string_view text = error.message();
  if (text.starts_with(platform::kSecretErrorPrefix)) text.remove_prefix(platform::kSecretErrorPrefix.size());
  return std::string(text);
}

// Walks the text one decoded step at a time. Bytes that do not decode are stepped over and do not
// count as white space.
bool has_white_space(std::string_view text) {
  while (!text.empty()) {
    Utf8Step step = decode_utf8(text);
    if (step.valid && is_unicode_white_space(step.code_point)) return true;
    text.remove_prefix(step.length);
  }
  return false;
}

Result<std::optional<std::string>> cached_key(CatalogState& state, const KeyService& service) {
  // The lambda is the loader handed to the cache. "No key" is a successful result holding an empty
  // optional, not an Error, so callers have to check both levels.
  return (state.*service.cache).get([&]() -> Result<std::optional<std::string>> {
    auto found = platform::secret_lookup_bytes(service.item_name);
    // No keyring, a locked one the user would not open, or no item: all mean no key.
    if (!found || !*found) return std::optional<std::string>();
    if (!is_valid_utf8(**found)) return Error(service.invalid_stored);
    return found;
  });
}

Status save_key(CatalogState& state, const KeyService& service, const std::string& api_key) {
  // Trimmed before the length check, so padding cannot lift a short key over the minimum. `key` is
  // a view into `api_key`; the cache gets its own copy.
  std::string_view key = trim_unicode_whitespace(api_key);
  if (key.size() < service.min_bytes || has_white_space(key)) return Error(service.refused);
  if (auto stored = platform::secret_store(service.item_name, service.item_label, key); !stored)
    return Error(service.store_failed + keyring_text(stored.error()));
  (state.*service.cache).set(std::string(key));
  return success();
}

Status remove_key(CatalogState& state, const KeyService& service) {
  // Asked through the cache first: when no key is known, the keyring is not told to clear
  // anything, and the cache is still set to "none" below.
  auto known = cached_key(state, service);
  if (!known) return known.error();
  if (*known) {
    if (auto cleared = platform::secret_clear(service.item_name); !cleared)
      return Error(service.remove_failed + keyring_text(cleared.error()));
  }
  (state.*service.cache).set(std::nullopt);
  return success();
}

Result<bool> key_configured(CatalogState& state, const KeyService& service) {
  auto known = cached_key(state, service);
  if (!known) return known.error();
  // No key is the answer false; only a failed read is an error.
  return known->has_value();
}

}  // namespace

Result<std::optional<std::string>> cached_openai_api_key(CatalogState& state) {
  return cached_key(state, kOpenAi);
}
Result<std::optional<std::string>> cached_topaz_api_key(CatalogState& state) {
  return cached_key(state, kTopaz);
}

Status save_openai_api_key(CatalogState& state, const std::string& api_key) {
  return save_key(state, kOpenAi, api_key);
}
Status save_topaz_api_key(CatalogState& state, const std::string& api_key) {
  return save_key(state, kTopaz, api_key);
}

Status remove_openai_api_key(CatalogState& state) { return remove_key(state, kOpenAi); }
Status remove_topaz_api_key(CatalogState& state) { return remove_key(state, kTopaz); }

Result<bool> openai_api_key_configured(CatalogState& state) { return key_configured(state, kOpenAi); }
Result<bool> topaz_api_key_configured(CatalogState& state) { return key_configured(state, kTopaz); }

Status open_openai_credit_grants(runtime::Runtime& app, CatalogState& state) {
  auto settings = service_settings(state);
  if (!settings) return settings.error();
  std::string url = settings->openai_platform_origin + "/settings/organization/billing/credit-grants";
  // An opener registered in the app's state takes precedence; the GIO one is built only when there
  // is none.
  if (auto opener = app.try_state<platform::UriOpener>()) return opener->open_in_browser(url);
  platform::GioUriOpener gio;
  return gio.open_in_browser(url);
}

std::string mask_api_key(std::string_view text, std::string_view key) {
  // An empty key would be found at every position without `at` moving on, and the loop would not
  // end.
  if (key.empty()) return std::string(text);
  std::string out;
  for (std::size_t at = 0;;) {
    std::size_t found = text.find(key, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at));
    out.append("[API-Schlüssel ausgeblendet]");
    // Goes on behind the match in the source text, so the inserted marker is not searched itself.
    // With the key "abc", "x abc y" becomes "x [API-Schlüssel ausgeblendet] y".
    at = found + key.size();
  }
}

}  // namespace lumora::ai_services
