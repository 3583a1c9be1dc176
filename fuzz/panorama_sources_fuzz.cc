// The source list a panorama's row keeps, as read from a catalogue that may come from anywhere:
// refused with the reader's text, or a list that is written back in the stored form and reads as
// the same list again.
#include "fuzz.h"
#include "imaging/panorama.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      R"([{"asset_id":1,"asset_uuid":"0b6c1f52-6a5e-4c2e-9d3f-1a2b3c4d5e6f","filename":"IMG_2.jpg","path":"/Bilder/IMG_2.jpg"},)"
      R"({"asset_id":2,"asset_uuid":null,"filename":"IMG_10.jpg","path":"/Bilder/IMG_10.jpg"}])",
      R"([{"path":"/a","filename":"a","asset_id":-9223372036854775808}])",
      R"([{"asset_id":18446744073709551615,"filename":"a","path":"/a"}])",
      R"([{"asset_id":1.5,"asset_uuid":7,"filename":["x"],"path":{"p":1}}])",
      R"([{"asset_id":1,"path":"/a","filename":"a","path":"/b"}])",
      R"([{"asset_id":1,"asset_uuid":"","filename":"\u00e4\ud83d\ude00","path":"/\u0000"}])",
      "[[[[[[[[[[]]]]]]]]]]",
      "[null,true,\"x\",3]",
      "{}",
      "",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::imaging::panorama;
  auto sources = parse_sources(lumora::fuzz::text_of(data, size));
  if (!sources.ok()) {
    if (sources.error_message().empty()) lumora::fuzz::fail("a refusal without a text");
    return 0;
  }
  auto again = parse_sources(sources_json(*sources));
  if (!again.ok()) lumora::fuzz::fail("a written list that cannot be read back");
  if (*again != *sources) lumora::fuzz::fail("a written list that reads differently");
  return 0;
}
