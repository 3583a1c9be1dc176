// ffprobe's packet table as the keyframe scan reads it, fed in pieces of varying size, and the
// package file "cutpoints.bin" as it is read back.
//
// The first byte picks the piece size and the duration; the rest is the tool's output.
#include <cmath>

#include "fuzz.h"
#include "video_edit/keyframes.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  std::string file = "LMCUTS01";
  file += std::string("\0\0\0\0\0\0\0\0", 8);
  file += std::string("\0\0\0\0\0\0\x28\x40", 8);  // 12.0
  return {
      "\x07"
      "0.000000,K__\n0.040000,___\n2.000000,K__\n",
      "\x13-0.0000005,K__\n0.0000004,K_\n0.0000008,K\n11.9999995,K__\n12.000000,K__\n",
      "\x01N/A,K__\n,K\nK\n2.5,__,K\r\n+4.5,K__",
      "\x42inf,K\nnan,K\n1e308,K\n-1e308,K\n",
      "\x05\xff,K\n1,K\n",
      "\x00",
      "\x30" + file,
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  using namespace lumora::video_edit;
  if (size == 0) return 0;
  const std::size_t piece = 1 + (data[0] & 0x0f) * 7;
  const double durations[] = {12.0, 1e-7, 0.5, 3e6};
  const double duration = durations[(data[0] >> 4) & 3];
  const double start = (data[0] & 0x40) ? 1.4 : 0.0;
  std::string_view text = fuzz::text_of(data + 1, size - 1);

  PacketReader reader(duration, start);
  bool stopped = false;
  for (std::size_t at = 0; at < text.size() && !stopped; at += piece) {
    stopped = !reader.feed(text.substr(at, piece)).ok();
  }
  if (!stopped) {
    if (auto scan = reader.finish(); scan && !scan->keyframes.empty()) {
      if (scan->keyframes.size() > kMaxKeyframes) fuzz::fail("more keyframes than the cap");
      for (double t : scan->keyframes) {
        if (!(t >= 0 && t < duration)) fuzz::fail("a keyframe outside the video");
      }
      CutPoints points = cut_points_from_keyframes(scan->keyframes, duration);
      if (points.front() != 0.0 || points.back() != duration) fuzz::fail("a list without its ends");
      for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        if (!(points[i] - points[i - 1] >= kCutPointSpacing)) fuzz::fail("cut points too close");
      }
      // What the scan stores must read back as valid, or every request would scan again.
      if (decode_cutpoints(encode_cutpoints(points), duration) != points)
        fuzz::fail("a list that fails its own file");
    }
  }

  for (double d : {duration, 12.0}) {
    if (auto points = decode_cutpoints(text, d)) {
      if (points->size() < 2 || points->front() != 0.0 || points->back() != d)
        fuzz::fail("an invalid file taken");
      if (encode_cutpoints(*points) != text) fuzz::fail("a file that does not write back to its bytes");
    }
  }
  return 0;
}
