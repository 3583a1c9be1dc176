/*
 * Checks image model ids and asks the service's model list endpoint two questions. Both queries
 * start with prepare, which needs a stored key and readable settings, and send the same request
 * through models_request with different size caps. Listing needs the whole body and passes it to
 * read_openai_model_list; the key test needs only the status and reads the body just to explain a
 * refusal. Error details are masked with the key before they are returned.
 */
#include "ai_services/openai_models.h"

#include <algorithm>
#include <unordered_set>

#include "ai_services/api_keys.h"
#include "ai_services/service_settings.h"
#include "core/json.h"
#include "core/utf8.h"
#include "platform/http.h"

namespace lumora::ai_services {

namespace {

constexpr std::string_view kModelPrefix = "gpt-image-";
constexpr const char* kNoKey = "Kein OpenAI-API-Schlüssel im Systemschlüsselbund gespeichert";
constexpr std::size_t kListCap = 4u << 20;
// Smaller than the list's cap because a successful key test never looks at the body: a reply
// beyond 64 KiB still counts by its status.
constexpr std::size_t kKeyTestCap = 64u << 10;

// Lower ranks come first. Ids not named here share rank 3, and the stable sort leaves them in the
// order the service sent.
int model_rank(std::string_view id) {
  if (id == "gpt-image-2.5-sunburst") return 0;
  if (id == "gpt-image-2.5-flare") return 1;
  if (id == "gpt-image-2") return 2;
  return 3;
}

// A peer's body as text: invalid UTF-8 is replaced, never a reason to fail.
std::optional<Json> json_of(std::string_view body) {
  // A copy only when something needs replacing: a model list is read on every preferences visit.
  auto parsed = is_valid_utf8(body) ? parse_json(body) : parse_json(to_utf8_lossy(body));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The stored key and the settings, or the reason why nothing can be asked.
struct Prepared {
  std::string key;
  ServiceSettings settings;
};

Result<Prepared> prepare(CatalogState& state) {
  auto key = cached_openai_api_key(state);
  if (!key) return key.error();
  // The outer result fails when the stored item is unusable; an empty inner optional means there
  // is no key to ask with.
  if (!*key) return Error(kNoKey);
  auto settings = service_settings(state);
  if (!settings) return settings.error();
  return Prepared{std::move(**key), std::move(*settings)};
}

// Status and body are left to the caller, since the two queries judge an unread body differently.
platform::HttpResponse models_request(const Prepared& prepared, std::size_t cap) {
  platform::HttpRequest request;
  request.url = prepared.settings.openai_api_origin + "/v1/models";
  request.headers = {"Authorization: Bearer " + prepared.key};
  request.connect_timeout = std::chrono::seconds(10);
  request.total_timeout = std::chrono::seconds(30);
  request.max_response_bytes = cap;
  request.https_only = true;
  request.ca_file = prepared.settings.ca_file;
  return platform::http_request(request);
}

// A redirect status counts as a refusal here.
bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

Result<std::string> openai_image_model(std::string_view text) {
  std::string_view id = trim_unicode_whitespace(text);
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  };
  // Since only ASCII passes, the byte length checked here is also the character count. Upper case
  // is refused, not converted.
  if (id.size() < 10 || id.size() > 128 || !id.starts_with(kModelPrefix) ||
      !std::all_of(id.begin(), id.end(), allowed))
    return Error("Ungültige OpenAI-Bildmodell-ID");
  return std::string(id);
}

Result<std::vector<std::string>> read_openai_model_list(std::string_view body) {
  Error invalid("OpenAI-Modellliste ist ungültig");
  auto reply = json_of(body);
  if (!reply || !reply->is_object()) return invalid;
  auto data = reply->find("data");
  if (data == reply->end() || !data->is_array()) return invalid;
  std::vector<std::string> ids;
  for (const auto& model : *data) {
    // One malformed entry makes the whole list invalid, whereas a well-formed id that is no image
    // model is merely left out.
    if (!model.is_object()) return invalid;
    auto id = model.find("id");
    if (id == model.end() || !id->is_string()) return invalid;
    const std::string& text = id->get_ref<const std::string&>();
    // Kept as the service sent it: the id the retouch trims is the same one.
    if (openai_image_model(text)) ids.push_back(text);
  }
  std::stable_sort(ids.begin(), ids.end(),
                   [](const std::string& a, const std::string& b) { return model_rank(a) < model_rank(b); });
  // Every repeat goes, not only one next to its twin: two among the unranked ids need not meet.
  std::unordered_set<std::string> seen;
  // Runs after the sort and keeps the first of each id. "gpt-image-1", "gpt-image-2",
  // "gpt-image-2.5-flare", "gpt-image-1" ends as flare, 2, 1.
  std::erase_if(ids, [&](const std::string& id) { return !seen.insert(id).second; });
  return ids;
}

std::optional<std::string> openai_error_message(std::string_view body) {
  auto reply = json_of(body);
  if (!reply) return std::nullopt;
  // Points into `reply`, so the text is copied out on return. It stays null when a level on the
  // way is missing or has the wrong type.
  const Json* message = nullptr;
  if (reply->is_object()) {
    auto error = reply->find("error");
    if (error != reply->end() && error->is_object()) {
      auto found = error->find("message");
      if (found != error->end()) message = &*found;
    }
  }
  if (!message || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

std::string openai_key_test_detail(std::string_view body) {
  auto message = openai_error_message(body);
  if (!message) return "OpenAI hat keine auswertbaren Fehlerdetails geliefert.";
  // openai_error_message found an object `error`: its code, when a string, goes with the message.
  const Json reply = *json_of(body);
  // A reference into the local `reply`, which has to outlive it.
  const Json& error = reply.at("error");
  if (auto code = error.find("code"); code != error.end() && code->is_string())
    return *message + " (Code: " + code->get<std::string>() + ")";
  return *message;
}

Result<std::vector<std::string>> list_openai_image_models(CatalogState& state) {
  auto prepared = prepare(state);
  if (!prepared) return prepared.error();
  auto response = models_request(*prepared, kListCap);
  using platform::HttpFailure;
  // Tested before answered(), so that a reply whose body was lost gets its own message and is not
  // reported as a failed connection.
  if (response.failure == HttpFailure::TooLarge || response.failure == HttpFailure::BodyInterrupted)
    return Error("OpenAI-Modellliste konnte nicht gelesen werden");
  if (!response.answered()) return Error("OpenAI-Modellliste konnte nicht geladen werden");
  if (!is_success(response.status)) {
    // A refusal without a readable message still reports its HTTP status.
    std::string detail = openai_error_message(response.body).value_or("Unbekannter Fehler");
    return Error("OpenAI-Modellliste fehlgeschlagen (HTTP " + platform::http_status_text(response.status) +
                 "): " + mask_api_key(detail, prepared->key));
  }
  return read_openai_model_list(response.body);
}

Status test_openai_api_key(CatalogState& state) {
  auto prepared = prepare(state);
  if (!prepared) return prepared.error();
  auto response = models_request(*prepared, kKeyTestCap);
  using platform::HttpFailure;
  // Unlike in the list query, losing the body is no failure by itself: the status decides first,
  // and only a refusal goes on to look for details.
  bool body_lost =
      response.failure == HttpFailure::TooLarge || response.failure == HttpFailure::BodyInterrupted;
  if (!response.answered() && !body_lost)
    return Error("OpenAI konnte nicht erreicht werden: " + mask_api_key(response.error, prepared->key));
  if (is_success(response.status)) return success();
  // A body that could not be read counts as empty.
  std::string detail =
      openai_key_test_detail(body_lost ? std::string_view() : std::string_view(response.body));
  return Error("OpenAI-Prüfung fehlgeschlagen (HTTP " + platform::http_status_text(response.status) +
               "): " + mask_api_key(detail, prepared->key));
}

}  // namespace lumora::ai_services
