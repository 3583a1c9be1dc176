// A keyword list as the user types it: split at commas, semicolons and line feeds, each piece
// trimmed, empty pieces and repeats (by their lower case) dropped. The list written back as the
// catalogue stores it reads as the same list.
#include <set>

#include "core/unicode_case.h"
#include "core/unicode_text.h"
#include "editing/keywords.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {"Strand, Meer; Urlaub\nFamilie",
          " a ,A, ä ,Ä,,;\n",
          "\u00a0Straße\u2003,STRASSE, straße",
          ",,,",
          "Καλημέρα, ΚΑΛΗΜΈΡΑ",
          std::string("a\0b, c", 6),
          "İstanbul, i̇stanbul, \u3000x\u3000"};
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto text = fuzz::text_of(data, size);
  auto keywords = editing::parse_keyword_list(text);
  std::set<std::string> lower;
  for (const auto& keyword : keywords) {
    if (keyword.empty()) fuzz::fail("an empty keyword");
    if (keyword.find_first_of(",;\n") != std::string::npos) fuzz::fail("a keyword holding a separator");
    if (trim_unicode(keyword) != keyword) fuzz::fail("a keyword not trimmed");
    if (text.find(keyword) == std::string_view::npos) fuzz::fail("a keyword that was not typed");
    if (!lower.insert(unicode_full_lower(keyword)).second) fuzz::fail("a keyword given twice");
  }
  if (editing::parse_keyword_list(join(keywords, ", ")) != keywords)
    fuzz::fail("a stored keyword list that reads differently");
  return 0;
}
