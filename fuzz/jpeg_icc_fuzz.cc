// The colour-profile scan of a JPEG source, which reads any file of the user's: whatever the bytes,
// it collects only whole APP2 profile segments that lie in the input, in their order, and the
// profile set into another JPEG lands right after its start marker with the rest unchanged; the
// profile joined from the chunks is never longer than the segments that carry it.
#include <string>

#include "fuzz.h"
#include "imaging/jpeg_icc.h"

namespace lumora::fuzz {

namespace {

std::string segment(char marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', marker, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
         payload;
}

const std::string kIcc{"ICC_PROFILE\0", 12};
const std::string kTarget = std::string("\xFF\xD8", 2) + segment('\xE0', std::string("JFIF\0\x01\x01", 7)) +
                            segment('\xDA', std::string("\x00\x01\x02", 3)) + "data\xFF\xD9";

}  // namespace

std::vector<std::string> seeds() {
  const std::string soi("\xFF\xD8", 2);
  const std::string chunk1 = segment('\xE2', kIcc + "\x01\x02" + "profile part one");
  const std::string chunk2 = segment('\xE2', kIcc + "\x02\x02" + "profile part two");
  return {
      kTarget,
      soi + chunk1 + "\xFF\xFF" + chunk2 + kTarget.substr(2),
      soi + segment('\xE2', kIcc) + segment('\xE2', "FPXR\0\0\0\0\0\0\0\0\0"),
      soi + "\xFF\x01\xFF\xD0" + chunk1 + std::string("\xFF\xE2\x00\x01", 4) + chunk2,
      soi + chunk1 + std::string("\xFF\xE2\x7F\xFF", 4) + kIcc,
      soi + std::string(64, '\xFF'),
      "\x89PNG\r\n\x1a\n",
      "",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::imaging;
  const std::string_view input = lumora::fuzz::text_of(data, size);
  const std::string segments = jpeg_icc_segments(input);
  // The joining reads whatever it is given, not only what the scan collected.
  if (icc_profile_of_segments(input).size() > input.size())
    lumora::fuzz::fail("a profile longer than its input");
  if (icc_profile_of_segments(segments).size() > segments.size())
    lumora::fuzz::fail("a profile longer than its segments");
  if (segments.empty()) {
    if (with_icc_segments(lumora::fuzz::kTarget, segments)) lumora::fuzz::fail("an empty profile inserted");
    return 0;
  }
  if (segments.size() > input.size()) lumora::fuzz::fail("more bytes collected than read");
  if (segments[0] != '\xFF') lumora::fuzz::fail("a collected segment that does not start at a marker");
  // Every collected segment lies in the input, after the start marker, in order.
  std::size_t at = 2, from = 0;
  while (from < segments.size()) {
    std::size_t marker = from;
    while (marker < segments.size() && segments[marker] == '\xFF') ++marker;
    if (marker + 2 >= segments.size() || segments[marker] != '\xE2')
      lumora::fuzz::fail("not an APP2 segment");
    const std::size_t length =
        (static_cast<std::size_t>(static_cast<unsigned char>(segments[marker + 1])) << 8) |
        static_cast<unsigned char>(segments[marker + 2]);
    const std::size_t end = marker + 1 + length;
    if (end > segments.size() || length < 14) lumora::fuzz::fail("a segment cut short or without a profile");
    const std::string_view one = std::string_view(segments).substr(from, end - from);
    const std::size_t found = input.find(one, at);
    if (found == std::string_view::npos) lumora::fuzz::fail("a segment that is not in the input");
    at = found + one.size();
    from = end;
  }
  auto with = with_icc_segments(lumora::fuzz::kTarget, segments);
  if (!with || *with != lumora::fuzz::kTarget.substr(0, 2) + segments + lumora::fuzz::kTarget.substr(2))
    lumora::fuzz::fail("the profile not right after the start marker");
  if (with_icc_segments(input.substr(0, 1), segments)) lumora::fuzz::fail("inserted into what is no JPEG");
  return 0;
}
