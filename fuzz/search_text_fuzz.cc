// The search field's language: any text gives conditions whose placeholders match their values, or
// a German refusal, with and without the indexes of names and folders; so do the candidates' statement
// the indexes give.
#include <algorithm>

#include "browse/search_text.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      "urlaub 2023",
      "strand | see * ort:berlin kamera: canon",
      "* Breite >100 <2000 höhe>=1080",
      "* laufzeit >1:30 dauer<=1:02:03 duration: =90",
      "* codec h264 container:mp4 tempo.120 bpm.>90",
      "a*b*c **** | | |",
      "* title: \"x\" artist: kuenstler: künstler komponist: genre: album: titel:",
      "100% _unter_ strich\\ %_",
      "* breite",
      "* hoehe >",
      "* Breite >=-5 <99999999999999999999",
      "urlaub 2024/strand | //a/bcd/ | x/y",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto text = fuzz::text_of(data, size);
  auto check = [](const browse::SqlFragment& fragment) {
    auto placeholders = static_cast<std::size_t>(std::count(fragment.sql.begin(), fragment.sql.end(), '?'));
    if (placeholders != fragment.params.size()) fuzz::fail("placeholders and values differ in number");
  };
  for (bool indexed : {false, true}) {
    auto conditions = browse::search_conditions(text, indexed);
    if (!conditions) {
      if (conditions.error_message().empty()) fuzz::fail("a refusal without a message");
      return 0;
    }
    for (const auto& fragment : *conditions) check(fragment);
  }
  if (auto candidates = browse::name_word_candidates(text)) {
    check(browse::name_word_candidate_ids(*candidates, false));
    check(browse::name_word_candidate_ids(*candidates, true));
  }
  return 0;
}
