// The music player's settings file beside its token: read whole, or refused with a reason behind
// the file's name; a music root that was read is an absolute path.
#include "collections/trackloom_settings.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {R"({"music_root":"/srv/music"})",
          R"({"music_root":"relative/music","other":1})",
          R"({"music_root":"/a","music_root":"/b"})",
          R"({"music_root":null})",
          "{}",
          "[]",
          "{\"music_root\":\"/\\u0000x\"}"};
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto settings = collections::parse_trackloom_settings(fuzz::text_of(data, size));
  if (!settings) {
    if (!settings.error_message().starts_with("trackloom-settings.json: ") ||
        settings.error_message().size() <= 25)
      fuzz::fail("a refusal without the file's name and a reason");
    return 0;
  }
  if (!settings->music_root.starts_with('/')) fuzz::fail("a music root that is not absolute");
  return 0;
}
