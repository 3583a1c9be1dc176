// The pending-relocations file of the editor-data root, which anything that writes the root can
// leave in any state: every input reads as a list or as none, matching takes only the elements with
// both paths as strings, and what is written back reads back as the same list.
#include <unordered_set>

#include "editor/relocations.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      R"([{"replacement":"/B/x.mov","source":"/A/x.mov"}])",
      R"([{"source":"/A/x.mov","replacement":"/B/x.mov","extra":1},{"source":2},"x",null,[],{}])",
      R"([{"replacement":"/B/\u00fc\u0000.mov","source":"/A/\ud83d\ude00"},{"source":"/A/y","source":"/A/z"}])",
      R"({"source":"/A/x.mov","replacement":"/B/x.mov"})",
      "[",
      "",
      "[1e999999,-0,\"\\u12\"]",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  using namespace lumora::editor;
  auto list = read_pending_list(fuzz::text_of(data, size));
  if (!list) return 0;
  if (!list->is_array()) fuzz::fail("a list that is no array");

  auto pairs = pending_pairs(*list);
  if (pairs.size() > list->size()) fuzz::fail("more pairs than elements");
  std::unordered_set<std::string> sources;
  for (const auto& [source, replacement] : pairs) {
    Json entry = pending_entry(source, replacement);
    Json grown = *list;
    grown.push_back(entry);
    if (!holds_entry(grown, entry)) fuzz::fail("an appended entry not found again");
    if (sources.size() % 2 == 0) sources.insert(source);
  }

  Json kept = entries_still_pending(*list, sources);
  if (kept.size() > list->size()) fuzz::fail("more kept than there were");
  for (const auto& element : kept) {
    auto source = element.find("source");
    if (source == element.end() || !source->is_string() || !sources.count(source->get<std::string>()))
      fuzz::fail("an element kept whose old package is not listed");
  }
  // The rewrite reads back as what was written.
  auto again = read_pending_list(kept.dump());
  if (!again || *again != kept) fuzz::fail("a rewritten list that does not read back");
  return 0;
}
