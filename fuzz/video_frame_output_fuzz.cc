// What ffprobe prints for frame stepping and the frame rate: picture-time lines and the average
// rate ("30000/1001"), and the signature check of the page's snapshot bytes.
#include <cmath>

#include "fuzz.h"
#include "video_edit/frame_step.h"
#include "video_edit/snapshot.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {"0.000000\n0.040000\n0.080000\n",
          "1.08,\n 1.0 \nN/A\n\n1.04,side\n",
          "30000/1001\n",
          "25/1",
          "0/0",
          "",
          "-1e308\n1e308,\n",
          "\xff\xfe\n0.5",
          "\x89PNG\r\n\x1A\n",
          "\xFF\xD8\xFF\xE0"};
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  std::string_view text = fuzz::text_of(data, size);
  auto times = video_edit::frame_times_from_output(text, 0.5);
  // Both bounds are needed: a NaN is not below 0 and would slip through the second test alone.
  // Equal neighbours are allowed, only a falling time is not.
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (!std::isfinite(times[i]) || times[i] < 0) fuzz::fail("a picture time before the start");
    if (i > 0 && times[i] < times[i - 1]) fuzz::fail("picture times out of order");
  }
  // An empty list has no middle element to start from. With three times the start is index 1, so
  // 0.04 in the first seed; the step must land strictly later or strictly earlier, and finding no
  // neighbour is accepted.
  if (!times.empty()) {
    for (int direction : {-1, 1}) {
      if (auto next = video_edit::neighbour_time(times, times[times.size() / 2], direction);
          next && (direction > 0 ? *next <= times[times.size() / 2] : *next >= times[times.size() / 2]))
        fuzz::fail("a step that went the wrong way");
    }
  }
  // Having no rate is a valid answer, as "0/0" has none to give; only a returned rate must be
  // finite and positive.
  if (auto rate = video_edit::frame_rate_from_output(text); rate && !(std::isfinite(*rate) && *rate > 0))
    fuzz::fail("a frame rate that is no rate");
  (void)video_edit::image_format_of(text);
  return 0;
}
