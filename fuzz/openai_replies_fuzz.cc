// A reply of the OpenAI model list as the list and the key test read it, and the image services'
// settings file: the list holds only valid image ids, each once, preferred ones first; the key
// test's detail is never empty; the settings' origins are https and have no path.
#include <set>

#include "ai_services/api_keys.h"
#include "ai_services/openai_models.h"
#include "ai_services/service_settings.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      R"({"object":"list","data":[{"id":"gpt-image-1"},{"id":"gpt-image-2"},{"id":"dall-e-3"},)"
      R"({"id":"gpt-image-2.5-sunburst"},{"id":"gpt-4o"},{"id":"gpt-image-1"}]})",
      R"({"data":[{"object":"model"}]})",
      R"({"data":[{"id":" gpt-image-2.5-flare "},{"id":"GPT-IMAGE-1"},{"id":"gpt-image"}]})",
      R"({"error":{"message":"Incorrect API key provided: sk-abc","code":"invalid_api_key"}})",
      R"({"error":{"message":"quota","code":null}})",
      R"({"error":{"message":"key sk-FUZZKEYsk-FUZZKEY","code":"sk-FUZZKEY"}})",
      R"({"error":"plain"})",
      R"(<html><body>502 Bad Gateway</body></html>)",
      R"({"openai_api_origin":"https://127.0.0.1:8443","ca_file":"/etc/ca.pem","ca_file":"/x"})",
      R"({"topaz_api_origin":"HTTPS://[::1]:9/","openai_platform_origin":"https://a.b"})",
  };
}

}  // namespace lumora::fuzz

namespace {

int rank(std::string_view id) {
  if (id == "gpt-image-2.5-sunburst") return 0;
  if (id == "gpt-image-2.5-flare") return 1;
  if (id == "gpt-image-2") return 2;
  return 3;
}

void check_origin(const std::string& origin) {
  if (!origin.starts_with("https://") || origin.find('/', 8) != std::string::npos)
    lumora::fuzz::fail("an origin that is not https://host[:port]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  std::string_view body = fuzz::text_of(data, size);
  if (auto ids = ai_services::read_openai_model_list(body)) {
    std::set<std::string> seen;
    int last_rank = 0;
    for (const auto& id : *ids) {
      if (!ai_services::openai_image_model(id)) fuzz::fail("a listed id the retouch would refuse");
      if (!seen.insert(id).second) fuzz::fail("an id listed twice");
      if (rank(id) < last_rank) fuzz::fail("a preferred id after a less preferred one");
      last_rank = rank(id);
    }
  } else if (ids.error_message() != "OpenAI-Modellliste ist ungültig") {
    fuzz::fail("another refusal than the invalid list");
  }
  (void)ai_services::openai_error_message(body);
  std::string detail = ai_services::openai_key_test_detail(body);
  if (detail.empty()) fuzz::fail("an empty key test detail");
  // No "[" or "]" in the key: an occurrence after masking can only be one the mask missed.
  constexpr std::string_view kKey = "sk-FUZZKEY";
  if (ai_services::mask_api_key(detail, kKey).find(kKey) != std::string::npos)
    fuzz::fail("the key survived the mask");
  if (auto settings = ai_services::parse_service_settings(body)) {
    check_origin(settings->openai_api_origin);
    check_origin(settings->openai_platform_origin);
    check_origin(settings->topaz_api_origin);
  }
  return 0;
}
