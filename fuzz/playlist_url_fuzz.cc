// A player url as a playlist or the player's service hands it back: it maps to a path below the
// music root's audio folder, never above it, or to nothing; the url of a mapped path maps to it again.
#include "collections/playlist_file.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      "audio/%C3%84%20b%20%281%29.mp3",
      " https://player.example:8443/music/audio/a%20b.mp3 ",
      "///audio/x.mp3",
      "audio/100%25.mp3",
      "audio/a%2",
      "audio/%2E%2E/%2e%2e/etc/passwd",
      "audio/x%2F..%2Fy",
      "audio/a%00b",
      "/music/video/x.mp4",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::collections;
  const std::string root = "/srv/music";
  auto text = lumora::fuzz::text_of(data, size);
  auto path = trackloom_asset_path(text, root);
  if (path) {
    if (!path->starts_with("/srv/music/audio/")) lumora::fuzz::fail("a url mapped outside the audio folder");
    std::string_view rest(*path);
    rest.remove_prefix(root.size() + 1);
    for (std::size_t at = 0;;) {
      auto slash = rest.find('/', at);
      if (rest.substr(at, slash == std::string_view::npos ? slash : slash - at) == "..")
        lumora::fuzz::fail("a url mapped to a path that climbs out");
      if (slash == std::string_view::npos) break;
      at = slash + 1;
    }
    if (path->find('\0') != std::string::npos) lumora::fuzz::fail("a url mapped to a path with a NUL");
    // There and back again: the url of the path maps to the same path (unless the path holds the
    // "/music/" that the way back skips to, or a backslash, which the way there writes as "/").
    auto url = playlist_url_for_relative_path(rest);
    bool comparable =
        rest.find("/music/") == std::string_view::npos && rest.find('\\') == std::string_view::npos;
    if (comparable && trackloom_asset_path(url, root) != path)
      lumora::fuzz::fail("the url of a mapped path maps elsewhere");
  }
  return 0;
}
