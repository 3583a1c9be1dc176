// The folder watch's events: the bytes an inotify descriptor gives, split into records, and each
// entry's path then classed as the watch of a folder classes it (recursive or its own files).
#include <sys/inotify.h>

#include <cstring>

#include "fuzz.h"
#include "import/folder_watch.h"
#include "platform/fs_watch.h"

namespace lumora::fuzz {
namespace {

// Lays out one record as inotify_event has it: the fixed header, then a name field of padded
// bytes. The header's len counts the whole field, not the name, so "IMG_0001.JPG" with 16 declares
// 16 for twelve characters and four zeros.
std::string record(int wd, std::uint32_t mask, std::string_view name, std::size_t padded) {
  inotify_event head{};
  head.wd = wd;
  head.mask = mask;
  head.len = static_cast<std::uint32_t>(padded);
  std::string out(reinterpret_cast<const char*>(&head), sizeof head);
  std::string field(name);
  // Pads or cuts: with padded at 4, "kein-ende" becomes "kein", a full field without a closing
  // zero.
  field.resize(padded, '\0');
  return out + field;
}

}  // namespace

std::vector<std::string> seeds() {
  // The last seed declares a name field of 1 MiB but keeps 64 bytes, the 16-byte header and 48 of
  // the field, so its length runs past the input.
  return {
      record(1, IN_CREATE, "IMG_0001.JPG", 16) + record(1, IN_CLOSE_WRITE, "IMG_0001.JPG", 16),
      record(2, IN_CREATE | IN_ISDIR, "Urlaub", 16) + record(2, IN_MOVED_FROM, "a.mov", 8) +
          record(2, IN_MOVED_TO, "b.mov", 8),
      record(1, IN_DELETE_SELF, "", 0) + record(1, IN_IGNORED, "", 0),
      record(-1, IN_Q_OVERFLOW, "", 0),
      record(3, IN_ATTRIB, ".versteckt/x.jpg", 32) + record(3, IN_MODIFY, "über.heic", 16),
      record(1, IN_CREATE, "kein-ende", 4),
      record(1, IN_CREATE, "x.png", 1u << 20).substr(0, 64),
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  std::string_view bytes = fuzz::text_of(data, size);
  const std::string root = "/nonexistent/watched";
  for (const auto& event : platform::split_inotify_records(bytes)) {
    // Names must be views into bytes, not copies, which is why their addresses can be held against
    // its two ends.
    if (event.name.data() < bytes.data() ||
        event.name.data() + event.name.size() > bytes.data() + bytes.size())
      fuzz::fail("a name outside the bytes read");
    if (event.name.find('\0') != std::string_view::npos) fuzz::fail("a name with its padding");
    // An event without a name concerns the watched folder itself, so it is classed under the
    // root's own path.
    std::string path = event.name.empty() ? root : root + "/" + std::string(event.name);
    (void)import::folder_watch::eligible_scope(path, root, true);
    (void)import::folder_watch::eligible_scope(path, root, false);
    (void)import::folder_watch::eligible_direct_child(path, root);
  }
  return 0;
}
