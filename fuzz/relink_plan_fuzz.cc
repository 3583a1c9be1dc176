// The relink plan as it comes back from the page: read strictly, and a plan that was read is written
// and read again to the same plan.
#include "fuzz.h"
#include "import/relink.h"

namespace lumora::fuzz {

// The inputs mix keyed objects with positional arrays and add near misses: an unknown `extra` key,
// an absent list of matches, a match of three elements, a repeated `database` key. Numbers sit at
// the 64-bit edges, 18446744073709551615 being the largest unsigned value.
std::vector<std::string> seeds() {
  return {
      R"({"database":"/home/a/.local/share/de.lumora.app/catalog.sqlite3","catalog_id":"3f2a","folder":"/media/a/Fotos","search_folder":"/media/b/Fotos","missing":3,"ambiguous":1,"not_found":1,"unavailable":0,"unreadable_entries":0,"matches":[{"asset_id":12,"old_path":"/media/a/Fotos/x.jpg","new_path":"/media/b/Fotos/x.jpg","file_size":2048}]})",
      R"(["/d","c","/f","/s",0,0,0,0,0,[[1,"/f/a","/s/a",3],{"asset_id":-9223372036854775808,"old_path":"","new_path":"","file_size":9223372036854775807}]])",
      R"({"database":"","catalog_id":"","folder":"","search_folder":"","missing":18446744073709551615,"ambiguous":0,"not_found":0,"unavailable":0,"unreadable_entries":0,"matches":[],"extra":true})",
      R"(["/d","c","/f","/s",0,0,0,0,0])",
      R"(["/d","c","/f","/s",0,0,0,0,0,[[1,"/f/a","/s/a"]],"extra"])",
      R"({"database":1})",
      R"({"database":"a","database":"b"})",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::import::relink;
  auto plan = parse_plan(lumora::fuzz::text_of(data, size));
  if (!plan) {
    // Refusing is a normal outcome and ends the run; just the empty reason is a failure.
    if (plan.error_message().empty()) lumora::fuzz::fail("a refused plan without a reason");
    return 0;
  }
  lumora::Json written;
  to_json(written, *plan);
  auto again = parse_plan(written.dump());
  // Plans are compared, not texts, because an array input need not be written as an array. A
  // refusal also fails, and testing it first keeps `*again` from being read without a plan.
  if (!again || !(*again == *plan)) lumora::fuzz::fail("a plan read back differs from the plan written");
  return 0;
}
