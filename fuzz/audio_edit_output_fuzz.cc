// What ffprobe and ffmpeg print for the audio editor: the bare duration number and the length check
// of a listening sample.
#include <cmath>

#include "audio_edit/duration.h"
#include "audio_edit/preview_samples.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {"123.456\n",
          " 7 ",
          "N/A\n",
          "",
          "1\n2\n",
          "0.000000",
          "-3",
          "inf",
          "nan",
          "1e308\n",
          "\xef\xbb\xbf"
          "5",
          "\xff 3 \xfe"};
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  std::string_view text = fuzz::text_of(data, size);
  if (auto seconds = audio_edit::duration_from_output(text);
      seconds && !(std::isfinite(*seconds) && *seconds > 0)) {
    fuzz::fail("a duration that is no length of time");
  }
  bool accepted = audio_edit::check_preview_block(text).ok();
  if (accepted != (size <= audio_edit::kPreviewBytes && size % 4 == 0)) fuzz::fail("a wrong length check");
  return 0;
}
