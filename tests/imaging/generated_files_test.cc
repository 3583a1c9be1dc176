// Names of generated pictures beside their source, and the colour profile carried from a JPEG
// source into the written JPEG.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/time.h"
#include "imaging/generated_file_names.h"
#include "imaging/jpeg_icc.h"
#include "platform/files.h"
#include "testing/temp_dir.h"

namespace lumora::imaging {
namespace {

namespace fs = std::filesystem;

// The content is irrelevant, since the tests using this care about which names are taken. The file
// is closed on return.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(GeneratedOutputPath, CropsAreNumberedFromOneAndOtherSuffixesStartWithoutANumber) {
  testing::TempDir dir;
  struct Case {
    const char* source;
    const char* suffix;
    std::vector<std::string> taken;  // "/" at the end: a folder
    const char* expected;
    // Cases that leave this out are asked for a jpg.
    const char* extension = "jpg";  // of the format written
  };
  // The lowest free number wins, not the one after the highest: with 1 and 3 taken the answer is
  // 2. The stem ends at the last dot, so Foto.tar.gz gives Foto.tar, and a stem that is not UTF-8
  // becomes Bild. A name is taken only with the extension to be written: Bild-sharp-leicht.jpg
  // does not stand in the way of the png.
  const std::vector<Case> cases = {
      {"Foto.jpg", "_crop", {}, "Foto_crop_1.jpg"},
      {"Foto.jpg", "_crop", {"Foto_crop_1.jpg"}, "Foto_crop_2.jpg"},
      {"Foto.jpg", "_crop", {"Foto_crop_1.jpg/"}, "Foto_crop_2.jpg"},
      {"Foto.png", "_crop", {"Foto_crop_1.jpg", "Foto_crop_3.jpg"}, "Foto_crop_2.jpg"},
      {"\xff\xfe.jpg", "_crop", {}, "Bild_crop_1.jpg"},
      {"Foto.heic", "scale", {}, "Foto-scale.jpg"},
      {"Foto.heic", "scale", {"Foto-scale.jpg"}, "Foto-scale-1.jpg"},
      {"Foto.tar.gz", "sharp-mittel", {}, "Foto.tar-sharp-mittel.jpg"},
      {"Bild.png", "sharp-leicht", {"Bild-sharp-leicht.jpg"}, "Bild-sharp-leicht.png", "png"},
      {"Bild.png", "sharp-leicht", {"Bild-sharp-leicht.png"}, "Bild-sharp-leicht-1.png", "png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.suffix);
    // A fresh folder for every case keeps the names taken in one from counting in the next. The
    // source itself is not created, as the name is worked out from its path.
    testing::TempDir folder;
    for (const auto& name : c.taken) {
      if (name.ends_with('/'))
        fs::create_directory(folder.file(name.substr(0, name.size() - 1)));
      else
        touch(folder.file(name));
    }
    auto path = generated_output_path(folder.file(c.source), c.suffix, c.extension);
    ASSERT_TRUE(path.ok()) << path.error_message();
    EXPECT_EQ(*path, folder.file(c.expected));
    EXPECT_FALSE(platform::exists(*path)) << "probing creates nothing";
  }
  // A bare file name has no folder part to put the output in.
  EXPECT_EQ(generated_output_path("Foto.jpg", "_crop").error_message(), kNoOutputFolder);
}

TEST(GeneratedOutputPath, AFolderFullOfCropsGivesTheTimeStampedName) {
  testing::TempDir dir;
  // Takes every number that is tried, so that the search has to fall back to the time stamp.
  for (int n = 1; n <= 10000; ++n) touch(dir.file("Foto_crop_" + std::to_string(n) + ".jpg"));
  // The clock may tick during the call, so the stamp is held between two readings instead of being
  // compared with one.
  const auto before = now_timestamp();
  auto path = generated_output_path(dir.file("Foto.jpg"), "_crop");
  const auto after = now_timestamp();
  ASSERT_TRUE(path.ok());
  const std::string prefix = dir.file("Foto_crop-");
  ASSERT_TRUE(path->starts_with(prefix) && path->ends_with(".jpg")) << *path;
  // The 4 is the length of ".jpg"; what remains between prefix and extension is the number.
  const auto seconds = std::stoll(path->substr(prefix.size(), path->size() - prefix.size() - 4));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  // The time-stamped name of a WebP output carries its extension too.
  auto names = GeneratedNames::beside(dir.file("Karte.webp"), "sharp-stark", "webp");
  // Asks for the last candidate directly, which saves filling the folder a second time.
  ASSERT_TRUE(names.ok());
  EXPECT_TRUE(names->at(names->count() - 1).ends_with(".webp")) << names->at(names->count() - 1);
}

// A marker segment: 0xFF, the marker, the big-endian length (counting itself) and the payload.
std::string segment(unsigned char marker, const std::string& payload) {
  // The length field has two bytes and includes itself, so a payload of 3 bytes gives 5, written
  // as 00 05. Payloads must stay within 65533 bytes.
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         payload;
}

const std::string kSoi = "\xFF\xD8";
// The explicit length keeps the closing NUL, which belongs to the identifier: 11 letters and signs
// plus the NUL make 12.
const std::string kIcc{"ICC_PROFILE\0", 12};
const std::string kScanAndEnd = segment(0xDA, std::string("\x00\x01\x02", 3)) + "Bilddaten\xFF\xD9";

TEST(JpegIccSegments, ProfileChunksAreCollectedWholeAndInOrder) {
  // The two bytes after the identifier are the chunk's number and the number of chunks. They stand
  // in a literal of their own because a hex escape would swallow the "e" of the text behind it.
  const std::string chunk1 = segment(0xE2, kIcc + "\x01\x02" + "erster Teil");
  // The fill byte is part of chunk2, so the expected result below contains it as well.
  const std::string chunk2 = "\xFF" + segment(0xE2, kIcc + "\x02\x02" + "zweiter Teil");  // with a fill byte
  const std::string bare = segment(0xE2, kIcc);
  const std::string app0 = segment(0xE0, std::string("JFIF\0\x01\x01", 7));
  // Longer than the 12 bytes of the ICC identifier, so it must be told apart by content and not by
  // length.
  const std::string other_app2 = segment(0xE2, std::string("FPXR\0\0\0\0\0\0\0\0\0", 13));
  const std::string short_icc = segment(0xE2, kIcc.substr(0, 11));
  struct Case {
    const char* what;
    std::string jpeg;
    std::string expected;
  };
  // Damage costs what lies behind it, while chunk1, found before, is kept. The length 7F FF claims
  // 32767 bytes where 12 follow. Stand-alone markers have no length field: reading one after FF D3
  // would take the FF E2 of chunk1 as 65506 and lose the chunk.
  const std::vector<Case> cases = {
      {"two chunks around other segments", kSoi + app0 + chunk1 + other_app2 + chunk2 + kScanAndEnd,
       chunk1 + chunk2},
      {"a payload of exactly the identifier", kSoi + bare + kScanAndEnd, bare},
      {"another APP2 identifier, a payload one short", kSoi + other_app2 + short_icc + kScanAndEnd, ""},
      {"nothing after the scan starts", kSoi + kScanAndEnd + chunk1, ""},
      {"stand-alone markers are stepped over", kSoi + "\xFF\x01" + "\xFF\xD3" + chunk1 + kScanAndEnd, chunk1},
      {"a segment longer than the file ends the scan", kSoi + chunk1 + "\xFF\xE2\x7F\xFF" + kIcc, chunk1},
      {"a length below 2 ends the scan", kSoi + chunk1 + "\xFF\xE2\x00\x01" + chunk2, chunk1},
      {"a byte that is no marker ends the scan", kSoi + chunk1 + "X" + chunk2, chunk1},
      {"no start-of-image marker", app0 + chunk1, ""},
      {"too short", "\xFF", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(jpeg_icc_segments(c.jpeg), c.expected) << c.what;
}

TEST(PreserveJpegIccProfile, SegmentsGoRightAfterTheTargetsStartAndNothingElseChanges) {
  testing::TempDir dir;
  const std::string chunk1 = segment(0xE2, kIcc + "\x01\x02" + "erster Teil");
  const std::string chunk2 = segment(0xE2, kIcc + "\x02\x02" + "zweiter Teil");
  const std::string own_app0 = segment(0xE0, std::string("JFIF\0\x01\x01", 7));
  // The output already has a profile chunk of its own. It is still there in the expected bytes,
  // because segments are inserted and not exchanged.
  const std::string output = kSoi + own_app0 + chunk2 + kScanAndEnd;
  struct Case {
    const char* what;
    std::string source;
    std::string output;
    std::string expected;
  };
  // The PNG source contains the bytes of a profile segment, yet without a JPEG start nothing is
  // taken from it. Having nothing to carry over, or no JPEG to put it in, counts as success with
  // the output unchanged.
  const std::vector<Case> cases = {
      {"JPEG source with two chunks", kSoi + chunk1 + chunk2 + kScanAndEnd, output,
       kSoi + chunk1 + chunk2 + own_app0 + chunk2 + kScanAndEnd},
      {"PNG source", "\x89PNG\r\n\x1a\n" + chunk1, output, output},
      {"JPEG source without a profile", kSoi + own_app0 + kScanAndEnd, output, output},
      {"output that is no JPEG", kSoi + chunk1 + kScanAndEnd, "GIF89a", "GIF89a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The source's name has no extension, so its kind can be told only from its bytes.
    ASSERT_TRUE(platform::write_file_atomically(dir.file("quelle"), c.source).ok());
    ASSERT_TRUE(platform::write_file_atomically(dir.file("ziel.jpg"), c.output).ok());
    auto done = preserve_jpeg_icc_profile(dir.file("quelle"), dir.file("ziel.jpg"));
    ASSERT_TRUE(done.ok()) << done.error_message();
    EXPECT_EQ(platform::read_file(dir.file("ziel.jpg")).value(), c.expected);
  }
  // ziel.jpg is still there from the last case, so the failure comes from the missing source.
  EXPECT_FALSE(preserve_jpeg_icc_profile(dir.file("fehlt"), dir.file("ziel.jpg")).ok());
}

}  // namespace
}  // namespace lumora::imaging
