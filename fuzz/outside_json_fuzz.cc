// The one reader of JSON text from outside: any bytes are refused with a German reason or parsed
// into a document no deeper than the limit, which the three entry points agree on and whose own
// text is read again.
#include "core/json.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      R"({"b":1,"a":[true,null,-1,1.5,18446744073709551615,"x\u00e9"]})",
      R"({"a":1,"a":{"a":2}})",
      std::string(300, '[') + std::string(300, ']'),
      std::string(R"({"a":1})") + '\0' + "tail",
      R"({"a":1} x)",
      "\"\\ud800\"",
  };
}

namespace {

std::size_t depth_of(const Json& value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
  return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace
}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto text = fuzz::text_of(data, size);
  auto parsed = parse_json(text);
  auto unique = parse_json_unique_keys(text);
  auto sorted = parse_sorted_json(text);
  if (!parsed) {
    const std::string why = parsed.error_message();
    if (!why.starts_with("Kein gültiges JSON (Zeile ") && !why.starts_with("JSON ist zu tief verschachtelt"))
      fuzz::fail("a refusal without its German reason");
    if (unique || sorted) fuzz::fail("the entry points disagree on refusing");
    return 0;
  }
  if (!sorted) fuzz::fail("the sorted reader refused what the ordered one read");
  if (fuzz::depth_of(*parsed) > kMaxJsonDepth) fuzz::fail("a document deeper than the limit");
  if (unique && *unique != *parsed) fuzz::fail("the unique-key reader built another document");
  if (!unique && !unique.error_message().starts_with("duplicate field `"))
    fuzz::fail("the unique-key reader refused a readable document for another reason");
  // (Not compared: a number past the double range reads as infinity and is written as null.)
  if (!parse_json(parsed->dump())) fuzz::fail("a document's own text is refused");
  return 0;
}
