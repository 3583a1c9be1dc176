// The show folder's description files as a folder brought in may hold them: `show.json`,
// `slideconfig.txt` and `slideorder.txt` are read without a throw, and what they give keeps its bounds.
#include <cmath>

#include "collections/slideshow_folder.h"
#include "fuzz.h"

namespace lumora::fuzz {

// The last seed has an explicit length of 13 because it holds a NUL, at which the plain
// constructor would stop. Its literal is split so that `\0` and `5` are not read as the one octal
// escape `\05`.
std::vector<std::string> seeds() {
  return {
      R"({"audio":[{"file":"mp3/b.mp3","sourcePath":"/m/b.mp3"}],"format":"de.lumora.app.slideshow","name":" Urlaub ",)"
      R"("settings":{"audio":1,"audioLoop":0,"bewegung":2.5,"bildLoop":true,"blendendauer":1000,"blendzeit":50,)"
      R"("scaleEnde":1.16,"scaleStart":1.08,"standzeit":6,"startbild":1e300},"slides":[{"sourcePath":"  "},7,)"
      R"({"file":"pic/a.jpg","sourcePath":"/p/a.jpg"}],"version":1})",
      R"({"format":"de.lumora.app.collection","slides":[{"sourcePath":"/x"}]})",
      R"({"format":"de.lumora.app.slideshow","slides":{},"audio":null,"settings":[]})",
      "Standzeit=6\nBlendendauer = 0.25\r\nScaleStart=+1.5e0\nBewegung=-3\nStartbild=1e400\nBildLoop=inf\n"
      "audio = 0\nAudioLoop=nan\nBlendzeit=50\nScaleEnde=abc\nkein Gleichheitszeichen\n=1\n",
      "\n# Kommentar\npic/a.jpg\n../..\nmp3/\n/abs/b.mp3\n  c.jpg  \n",
      std::string("Standzeit=\0"
                  "5\n",
                  13),
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::collections;
  auto text = lumora::fuzz::text_of(data, size);
  SlideshowSettings settings;
  apply_slideconfig(text, settings);
  // Both readers write into the same settings object, so the checks below hold for whatever either
  // of them leaves there, including untouched defaults when the text is no show description.
  if (auto show = read_show_description(text)) apply_show_settings(show->settings, settings);
  // The range is tested in negated form because a comparison with NaN is false: NaN fails here
  // just as the seeds' 2.5 and -3 would if kept unchanged.
  if (!(settings.bewegung >= 0.0 && settings.bewegung <= 1.0)) lumora::fuzz::fail("bewegung outside 0 … 1");
  if (!std::isfinite(settings.scale_start) || !std::isfinite(settings.scale_ende))
    lumora::fuzz::fail("a scale that is not finite");
  // A name must stay inside one folder, so a separator or `..` is a failure.
  for (const auto& name : slideorder_names(text)) {
    if (name.empty() || name.find('/') != std::string::npos || name == "..")
      lumora::fuzz::fail("a slide order name that is no file name");
  }
  return 0;
}
