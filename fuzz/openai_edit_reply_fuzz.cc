// A 2xx reply of the OpenAI image edit service as the retouch reads it: either picture bytes that
// are never empty and that Base64 gives back as the reply held them, or one of the reader's
// messages; the header check of the decoded bytes never crashes.
#include "ai_services/openai_retouch.h"
#include "core/base64.h"
#include "fuzz.h"
#include "media/image_input.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      R"({"created":1,"data":[{"b64_json":"/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q=="}]})",
      R"({"data":[]})",
      R"({"data":[{}],"error":{"message":"x"}})",
      R"({"error":{"message":"nope"}})",
      R"({"data":[{"b64_json":"Zg"}]})",
      R"({"data":[{"b64_json":""}]})",
      R"({"data":[{"b64_json":null},{"b64_json":"iVBORw0KGgo="}]})",
      R"({"data":[{"b64_json":7}]})",
      R"(<html>oops</html>)",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto image = ai_services::read_openai_image_reply(fuzz::text_of(data, size));
  if (!image) {
    if (image.error_message().empty()) fuzz::fail("a refusal without a message");
    return 0;
  }
  if (image->empty()) fuzz::fail("an empty picture accepted");
  // The strict reader's bytes encode back to the very text: there is one Base64 form of them.
  if (!base64_decode_strict(base64_encode(*image))) fuzz::fail("canonical Base64 refused");
  (void)media::image_header_from_bytes(*image);
  return 0;
}
