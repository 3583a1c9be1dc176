// The show folder's text files as written and as read back: golden files, the settings layers and
// their number rules, the order file, and the unique names.
#include "collections/slideshow_folder.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumora::collections {
namespace {

// The comparison is on whole texts, so key order, indentation and number format count as well as
// values: show.json sorts its keys and writes 1.0, where slideconfig.txt writes a bare 1 for the
// same setting.
TEST(SlideshowFolderText, DefaultSettingsAndAShowGiveTheGoldenFiles) {
  SlideshowSettings defaults;
  EXPECT_EQ(slideconfig_text(defaults),
            "Standzeit=6000\nBlendendauer=1000\nScaleStart=1.08\nScaleEnde=1.16\nBewegung=1\nStartbild=300\n"
            "Blendzeit=0\nBildLoop=0\nAudioLoop=1\nAudio=1\n");

  // A song stands between two pictures, so the golden texts show that show.json splits the entries
  // into two lists while slideorder.txt keeps the mixed order. The last entry has a folder name
  // unlike its source, and its ö must come out unescaped.
  std::vector<SlideshowMediaEntry> entries = {
      {"pic/a.jpg", "/F/a.jpg"}, {"mp3/s.mp3", "/F/s.mp3"}, {"pic/ö.2400.jpg", "/F/ö.png"}};
  EXPECT_EQ(show_json_text("Urlaub", defaults, entries), R"({
  "audio": [
    {
      "file": "mp3/s.mp3",
      "sourcePath": "/F/s.mp3"
    }
  ],
  "format": "de.lumora.app.slideshow",
  "name": "Urlaub",
  "settings": {
    "audio": 1,
    "audioLoop": 1,
    "bewegung": 1.0,
    "bildLoop": 0,
    "blendendauer": 1000,
    "blendzeit": 0,
    "scaleEnde": 1.16,
    "scaleStart": 1.08,
    "standzeit": 6000,
    "startbild": 300
  },
  "slides": [
    {
      "file": "pic/a.jpg",
      "sourcePath": "/F/a.jpg"
    },
    {
      "file": "pic/ö.2400.jpg",
      "sourcePath": "/F/ö.png"
    }
  ],
  "version": 1
})");
  // Lines are joined by newlines with none after the last, so an empty list gives an empty text
  // and not a blank line.
  EXPECT_EQ(slideorder_text(entries), "pic/a.jpg\nmp3/s.mp3\npic/ö.2400.jpg");
  EXPECT_EQ(slideorder_text({}), "");
  // Without entries the key stays, with an empty array as its value.
  EXPECT_NE(show_json_text("", defaults, {}).find("\"audio\": [],"), std::string::npos);
}

TEST(SlideshowFolderText, DecimalsAreShortestWithoutExponent) {
  // 0.1 + 0.2 is not the double nearest to 0.3, so the shortest digits that read back to it run to
  // seventeen. 1e-7 and 1e21 must be written out with their zeros.
  const std::vector<std::pair<double, const char*>> cases = {{1.08, "1.08"},
                                                             {1.0, "1"},
                                                             {0.0, "0"},
                                                             {-0.5, "-0.5"},
                                                             {1e-7, "0.0000001"},
                                                             {1e21, "1000000000000000000000"},
                                                             {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(shortest_decimal(value), text) << value;
}

TEST(SlideshowFolderText, SlideconfigLinesFollowTheirRules) {
  struct Case {
    const char* line;
    std::int64_t standzeit;
  };
  // Durations below 100 (and above 0) are seconds.
  for (const Case& c : std::vector<Case>{{"Standzeit=6", 6000},
                                         {"Standzeit=6000", 6000},
                                         {"Standzeit=0.25", 250},
                                         {"Standzeit=100", 100},
                                         {"Standzeit=0", 0},
                                         {"Standzeit=-5", -5},
                                         {"Standzeit=+7", 7000},
                                         {"standzeit = 2.5e1 ", 25000},
                                         {"Standzeit=1e30", kMaxExactSetting},
                                         {"Standzeit=-1e30", -kMaxExactSetting},
                                         {"Standzeit=inf", 6000},
                                         {"Standzeit=nan", 6000},
                                         {"Standzeit=1e400", 6000},
                                         {"Standzeit=++1", 6000},
                                         {"Standzeit=0x10", 6000},
                                         {"Standzeit=", 6000},
                                         {"Standzeit 5", 6000}}) {
    // Fresh settings for each line, so a refused line shows as the default 6000. "Standzeit=6"
    // gives that same number by conversion, 6 * 1000; the lines with 0.25, +7 and 2.5e1 are the
    // ones that tell conversion from refusal.
    SlideshowSettings s;
    // A finite value too large for the setting is held at the limit, as with 1e30, but 1e400 does
    // not fit a double and is dropped like inf. -5 is not above 0, so it is not taken as seconds.
    apply_slideconfig(c.line, s);
    EXPECT_EQ(s.standzeit, c.standzeit) << c.line;
  }

  SlideshowSettings s;
  // One text mixes line endings, spaces, key spellings, an unknown key and a value that is no
  // number; a bad line must not stop the lines after it. Bewegung=2 ends at 1.0, which is also the
  // default.
  apply_slideconfig(
      "Startbild=2\r\nBewegung=2\nBildLoop=1\n audio = 0 \nScaleStart=abc\nScaleEnde=0.5\nBlendzeit=50\n"
      "Blendendauer=3\nUnbekannt=4\nStartbild=2.5\n",
      s);
  EXPECT_EQ(s.startbild, 3) << "no seconds for Startbild; the later line wins; halves away from zero";
  EXPECT_EQ(s.bewegung, 1.0);
  EXPECT_TRUE(s.bild_loop);
  EXPECT_FALSE(s.audio);
  EXPECT_EQ(s.scale_start, 1.08);
  EXPECT_EQ(s.scale_ende, 0.5);
  // 50 is below 100 and so counts as seconds here, 50 * 1000. The same number in show.json would
  // stay 50.
  EXPECT_EQ(s.blendzeit, 50000);
  EXPECT_EQ(s.blendendauer, 3000);
}

TEST(SlideshowFolderText, ShowDescriptionsAreOursOrNothing) {
  // Another format marker, JSON cut off before its end, an array at the root and bytes that are
  // not UTF-8 all give an empty result instead of an exception.
  EXPECT_FALSE(read_show_description(R"({"format":"de.lumora.app.collection","name":"x"})"));
  EXPECT_FALSE(read_show_description(R"({"format":"de.lumora.app.slideshow" )"));
  EXPECT_FALSE(read_show_description(R"(["de.lumora.app.slideshow"])"));
  EXPECT_FALSE(read_show_description("\xff\xfe"));

  // Unusable entries are skipped one by one: a blank path, a missing one, a plain string, a
  // number. The rest still count.
  auto show = read_show_description(
      R"({"format":"de.lumora.app.slideshow","name":7,"slides":[{"sourcePath":" /a.jpg"},{"sourcePath":"  "},)"
      R"({"file":"pic/b.jpg"},"x",{"sourcePath":5}],"audio":[{"sourcePath":"/c.mp3"}],)"
      R"("settings":{"standzeit":6,"bildLoop":true,"audioLoop":0,"bewegung":-1,"scaleStart":"2","blendzeit":50.5}})");
  ASSERT_TRUE(show);
  EXPECT_FALSE(show->name) << "a name that is no string is no name";
  // Slides come before audio in one list. The blank test ignores spaces, but a path that passes
  // keeps its leading space.
  EXPECT_EQ(show->source_paths, (std::vector<std::string>{" /a.jpg", "/c.mp3"}));
  SlideshowSettings s;
  // The description hands its settings on as JSON, and applying them touches just the keys with a
  // usable value, so they can be laid over settings read earlier.
  apply_show_settings(show->settings, s);
  EXPECT_EQ(s.standzeit, 6) << "no seconds conversion in show.json";
  EXPECT_FALSE(s.bild_loop) << "true is not a number";
  EXPECT_FALSE(s.audio_loop);
  // -1 is held at the lower bound; the default is 1.0, so this is not a skipped value.
  EXPECT_EQ(s.bewegung, 0.0);
  EXPECT_EQ(s.scale_start, 1.08);
  EXPECT_EQ(s.blendzeit, 51);

  SlideshowSettings numbers;
  apply_show_settings(Json::parse(R"({"bildLoop":1})"), numbers);
  EXPECT_TRUE(numbers.bild_loop);
}

TEST(SlideshowFolderText, OrderNamesAreFinalComponentsOfRealLines) {
  // Blank lines and lines starting with # give no name, also when spaces stand before the #. A
  // line whose last component is empty or .. is dropped too, as it names no file.
  EXPECT_EQ(slideorder_names("\n# Kommentar\npic/a.jpg\n"), (std::vector<std::string>{"a.jpg"}));
  EXPECT_EQ(slideorder_names("  b.jpg \r\nx/..\n../\n #nicht\nmp3/c.mp3"),
            (std::vector<std::string>{"b.jpg", "c.mp3"}));
}

TEST(SlideshowFolderText, NamesAreUniqueWithoutCaseOverBothFolders) {
  // The set carries over from call to call: each name given out is entered, so the order of these
  // calls decides the numbers.
  std::unordered_set<std::string> used;
  EXPECT_EQ(unique_show_file_name("a.jpg", used, 5), "a.jpg");
  EXPECT_EQ(unique_show_file_name("A.jpg", used, 5), "A-1.jpg");
  // a.jpg and a-1.jpg are taken when case is ignored, so the next number is 2. The caller's
  // spelling of stem and extension is kept.
  EXPECT_EQ(unique_show_file_name("a.JPG", used, 5), "a-2.JPG");
  EXPECT_EQ(unique_show_file_name("README", used, 5), "README");
  EXPECT_EQ(unique_show_file_name("readme", used, 5), "readme-1");
  // A leading dot does not start an extension, so the number goes after the whole name.
  EXPECT_EQ(unique_show_file_name(".hidden", used, 5), ".hidden");
  EXPECT_EQ(unique_show_file_name(".hidden", used, 5), ".hidden-1");
  // Names are put in directly in lower case, the form they are compared in. With x.mp3 and the
  // suffixes 1 to 9999 taken, the last argument becomes the suffix.
  for (int n = 1; n <= 9999; ++n) used.insert("x-" + std::to_string(n) + ".mp3");
  used.insert("x.mp3");
  EXPECT_EQ(unique_show_file_name("X.mp3", used, 1700000000), "X-1700000000.mp3");
}

}  // namespace
}  // namespace lumora::collections
