// What the analysis clean-up reads from outside: the fingerprint of a package's "source.json" and a
// file server's reply to the "cleanup" request. A fingerprint gives a size and a second that write
// back to the same numbers; a reply of any shape gives items of that server that serialise.
#include <limits>
#include <string>

#include "core/json.h"
#include "editor/cleanup.h"
#include "editor/package_store.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      "editor-v1\n/A/x.mov\n1048576\n1700000000500000000",
      "editor-v1\n/a\nb\n+18446744073709551615\n340282366920938463463374607431768211455",
      "\n\n",
      "18446744073709551616\n0",
      R"({"items":[{"key":"k1","source":"/srv/A/x.mov","replacement":"/srv/B/x.mov","bytes":123}],"deleted":[]})",
      R"({"items":[{"key":1,"bytes":-5},{"bytes":1.5},"x",null],"deleted":{"key":"k"},"errors":["x"]})",
      R"({"items":[{"key":"\u00fc","bytes":18446744073709551615}],"deleted":[{"bytes":18446744073709551616}]})",
      "[]",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  using namespace lumora::editor;
  std::string_view text = fuzz::text_of(data, size);

  if (auto stamp = parse_package_fingerprint(text)) {
    // A second the store can write names the same stamp again, whatever nanosecond it is given.
    if (stamp->seconds <=
        static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000)) {
      auto again = parse_package_fingerprint(editor_data::fingerprint_text(
          text, stamp->size, static_cast<std::int64_t>(stamp->seconds), 999'999'999));
      if (!again || !(*again == *stamp)) fuzz::fail("a stamp that does not read back");
    }
  }

  if (auto reply = parse_json(text)) {
    AnalysisCleanupResult result;
    add_server_reply(*reply, "srv", result);
    for (const auto* list : {&result.items, &result.deleted})
      for (const auto& item : *list)
        if (item.location != "srv") fuzz::fail("an item of another server");
    Json out = result;
    (void)out.dump();
  }
  (void)is_package_file_name(text);
  return 0;
}
