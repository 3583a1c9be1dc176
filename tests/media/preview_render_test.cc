// Rendering previews of every still format, orientation, large JPEGs, colour conversion and the
// failures of hostile or broken files.
#include "media/preview_render.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "media/heic_decode.h"
#include "media/image_fixtures.h"
#include "testing/temp_dir.h"

namespace lumora::media {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using lumora::testing::TempDir;

// Gives each test its own folder with separate places for sources, previews ("out") and the
// renderer's scratch files ("tmp"), so files left behind can be told apart from input.
class PreviewRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_image_library();
    // HEIC files are decoded in a child process; this sets which executable it is started from,
    // and TearDown takes the setting back.
    set_heic_child_executable(lumora_executable());
    // Scratch folders of the renderer land here, so a test can see that none is left behind.
    scratch_ = dir_.file("tmp");
    fs::create_directories(scratch_);
    // The environment belongs to the whole process, so this must be set before a test renders
    // anything and removed afterwards, as the folder goes away with the fixture.
    setenv("TMPDIR", scratch_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    set_heic_child_executable(std::nullopt);
  }

  // Entries left in the output folder and the scratch folder besides `keep`.
  std::vector<std::string> leftovers(const std::string& keep = "") const {
    std::vector<std::string> names;
    for (const auto& folder : {dir_.file("out"), scratch_}) {
      // The output folder appears with the first call of out(); iterating over a missing folder
      // would throw.
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) {
        // The exception is compared as a full path, while the returned entries are bare file
        // names.
        if (entry.path().string() != keep) names.push_back(entry.path().filename().string());
      }
    }
    return names;
  }

  // Creates the folder on demand, so the renderer gets a target whose parent exists. Repeated
  // calls are harmless.
  std::string out(const std::string& name = "preview.jpg") {
    fs::create_directories(dir_.file("out"));
    return dir_.file("out/" + name);
  }

  TempDir dir_;
  std::string scratch_;
};

TEST_F(PreviewRenderTest, EveryStillFormatRendersToABoundedJpegWithTheSourceSize) {
  VImage photo = photo_like_image(900, 600);
  // The file is made by a function that runs inside the loop, so a failure there is reported under
  // the name of its format.
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
  };
  // The HEIC cases are encoded by a tool that reads a file, so this JPEG must exist before the
  // loop starts.
  std::string jpeg_for_heic = dir_.file("heic-source.jpg");
  save(photo, jpeg_for_heic);
  std::vector<Case> cases = {
      {"a.jpg", [&](const std::string& p) { save(photo, p); }},
      {"a.jpeg", [&](const std::string& p) { save(photo, p); }},
      {"a.png", [&](const std::string& p) { save(photo.bandjoin_const({128}), p); }},
      {"a.webp", [&](const std::string& p) { save(photo, p); }},
      {"a.tif", [&](const std::string& p) { save(photo, p); }},
      {"a.tiff", [&](const std::string& p) { save(photo, p); }},
      {"a.gif", [&](const std::string& p) { save_with_magick(photo, p, "gif"); }},
      {"a.bmp", [&](const std::string& p) { save_with_magick(photo, p, "bmp"); }},
      {"a.psd", [&](const std::string& p) { save_with_magick(photo, p, "psd"); }},
      {"a.pict", [&](const std::string& p) { save_with_magick(photo, p, "pict"); }},
      {"a.pct", [&](const std::string& p) { save_with_magick(photo, p, "pict"); }},
      {"a.avif",
       [&](const std::string& p) {
         photo.heifsave(p.c_str(), VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1));
       }},
      {"a.heic",
       [&](const std::string& p) {
         run_tool("/usr/bin/heif-enc", {"-q", "80", "-o", p, jpeg_for_heic});
       }},
      {"a.heif",
       [&](const std::string& p) {
         run_tool("/usr/bin/heif-enc", {"-q", "80", "-o", p, jpeg_for_heic});
       }},
      // An Affinity document is shown through the raster file saved beside it.
      {"a.af",
       [&](const std::string& p) {
         std::ofstream(p) << "not a raster";
         save(photo, p + ".png");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = dir_.file(c.name);
    // A fatal assertion inside a helper leaves just that helper; this wrapper ends the test too,
    // instead of rendering a file that was never written.
    ASSERT_NO_FATAL_FAILURE(c.make(source));
    std::string target = out(c.name + ".jpg");
    auto size = render_preview_image(source, target, 640, 82, nullptr);
    ASSERT_TRUE(size) << size.error_message();
    // The returned size is that of the source, not of the preview written to the target.
    EXPECT_EQ(*size, (PixelSize{900, 600}));
    VImage result = read_back(target);
    EXPECT_EQ(result.width(), 640);
    // The width is brought down to 640, and the height follows: 600 × 640 / 900 = 426.7, rounded
    // to 427.
    EXPECT_EQ(result.height(), 427);
    // The PNG case has a fourth band of 128, so three bands here also show that alpha was removed.
    EXPECT_EQ(result.bands(), 3);
    // Colours survive every path (no channel swap, no darkening by a wrong depth conversion).
    auto expected = mean_colour(photo.thumbnail_image(640));
    auto actual = mean_colour(result);
    // The allowance of 12 per band covers the loss from encoding; swapped channels or a wrong
    // depth would be expected to miss by far more.
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(actual[b], expected[b], 12) << "band " << b;
  }
  // Nothing is excluded from the count, so each case may leave exactly its own preview. A higher
  // number means that a temporary file stayed.
  EXPECT_TRUE(leftovers().size() == cases.size()) << "scratch or temporary files left";
}

// The stored image for an upright picture under each EXIF orientation: applying the orientation to
// it must give the upright picture back.
VImage stored_for(const VImage& upright, int orientation) {
  // Each case is the inverse of what the tag asks for. Orientation 6 tells a viewer to turn by 90°
  // clockwise, so the stored picture is the upright one turned by 270°: 120 × 80 is stored as 80 ×
  // 120.
  switch (orientation) {
    case 2:
      return upright.flip(VIPS_DIRECTION_HORIZONTAL);
    case 3:
      return upright.rot(VIPS_ANGLE_D180);
    case 4:
      return upright.flip(VIPS_DIRECTION_VERTICAL);
    case 5:
      // The mirroring has to come first. Pixel (x, y) moves to (W-1-x, y) and then to (y, x), a
      // plain transposition, which is its own inverse.
      return upright.flip(VIPS_DIRECTION_HORIZONTAL).rot(VIPS_ANGLE_D270);
    case 6:
      return upright.rot(VIPS_ANGLE_D270);
    case 7:
      // Pixel (x, y) ends at (H-1-y, W-1-x), the transposition along the other diagonal, again its
      // own inverse.
      return upright.flip(VIPS_DIRECTION_HORIZONTAL).rot(VIPS_ANGLE_D90);
    case 8:
      return upright.rot(VIPS_ANGLE_D90);
    // Covers 1, which means upright, and the values 0 and 9, which lie outside the range 1 to 8
    // and must not turn anything.
    default:
      return upright;
  }
}

TEST_F(PreviewRenderTest, EveryExifOrientationComesOutUpright) {
  VImage upright = quadrant_image(120, 80);
  for (int orientation = 0; orientation <= 9; ++orientation) {
    SCOPED_TRACE(orientation);
    std::string source = dir_.file("o" + std::to_string(orientation) + ".jpg");
    // VImage handles share one underlying image, and for orientations 1 and 9 the helper returns
    // the upright picture itself. Without copy() the tag would be set on that shared picture and
    // reach later uses of it.
    VImage stored = stored_for(upright, orientation).copy();
    if (orientation > 0) stored.set("orientation", orientation);  // written as the EXIF tag
    save(stored, source);
    auto size = render_preview_image(source, out(), 60, 90, nullptr);
    ASSERT_TRUE(size) << size.error_message();
    // The size is reported after turning; for orientations 5 to 8 the file itself holds 80 × 120.
    EXPECT_EQ(*size, (PixelSize{120, 80}));
    VImage result = read_back(out());
    ASSERT_EQ(result.width(), 60);
    ASSERT_EQ(result.height(), 40);
    // The preview is 60 × 40, so a quadrant measures 30 × 20. Both patches keep away from the
    // quadrant borders, where JPEG blurs neighbouring colours into each other.
    auto top_left = mean_colour(result, 2, 2, 10, 10);
    auto bottom_right = mean_colour(result, 45, 25, 10, 10);
    EXPECT_GT(top_left[0], 200);
    EXPECT_LT(top_left[2], 60);
    EXPECT_GT(bottom_right[2], 200);
    // No orientation tag survives in the preview, or a viewer would turn it a second time.
    EXPECT_FALSE(result.get_typeof("orientation") != 0 && result.get_int("orientation") != 1);
  }
}

TEST_F(PreviewRenderTest, LargeJpegIsReducedWhileDecodingAndReportsItsHeaderSize) {
  // 8000 × 4100 = 32.8 million pixels, stored sideways (orientation 6).
  std::string source = dir_.file("large.jpg");
  VImage big = photo_like_image(8000, 4100).copy();
  big.set("orientation", 6);
  save(big, source, VImage::option()->set("Q", 60));
  auto header = large_jpeg_dimensions(source);
  ASSERT_TRUE(header);
  // This function reports the size as stored, before any orientation; the renderer below reports
  // the same picture turned, as 4100 × 8000.
  EXPECT_EQ(*header, (PixelSize{8000, 4100}));

  auto size = render_preview_image(source, out(), 640, 82, nullptr);
  ASSERT_TRUE(size) << size.error_message();
  EXPECT_EQ(*size, (PixelSize{4100, 8000}));
  VImage result = read_back(out());
  // After turning, the height is the longer side and is the one limited to 640; the width becomes
  // 4100 × 640 / 8000 = 328.
  EXPECT_EQ(result.height(), 640);
  EXPECT_EQ(result.width(), 328);

  // A JPEG of 30 million pixels is not "large"; and neither is any other format.
  std::string medium = dir_.file("medium.jpg");
  // 6000 × 5000 is exactly 30 million pixels, so this also pins the boundary case.
  save(photo_like_image(6000, 5000), medium, VImage::option()->set("Q", 50));
  EXPECT_FALSE(large_jpeg_dimensions(medium));
  std::string png = dir_.file("large.png");
  // Has the same pixel count as the large JPEG above, so the format alone makes the difference.
  save(flat_image(8000, 4100, {10, 20, 30}), png);
  EXPECT_FALSE(large_jpeg_dimensions(png));
}

TEST_F(PreviewRenderTest, CmykJpegsLookLikeTheirRgbOriginal) {
  VImage rgb = quadrant_image(200, 100);
  std::string source = dir_.file("cmyk.jpg");
  save(rgb.colourspace(VIPS_INTERPRETATION_CMYK), source);
  // Makes sure the file really was stored as CMYK; otherwise the test could pass without any
  // colour conversion.
  ASSERT_EQ(VImage::new_from_file(source.c_str()).interpretation(), VIPS_INTERPRETATION_CMYK);
  auto size = render_preview_image(source, out(), 100, 90, nullptr);
  ASSERT_TRUE(size) << size.error_message();
  VImage result = read_back(out());
  // The preview is 100 × 50 with quadrants of 50 × 25. This patch spans x 5 to 34 and y 5 to 19,
  // well inside the top left one.
  auto red = mean_colour(result, 5, 5, 30, 15);
  auto blue = mean_colour(result, 60, 30, 30, 15);
  EXPECT_GT(red[0], 170);
  EXPECT_LT(red[2], 90);
  EXPECT_GT(blue[2], 120);  // pure sRGB blue lies outside the CMYK gamut and comes back duller
  EXPECT_LT(blue[0], 90);
}

TEST_F(PreviewRenderTest, TransparentPixelsKeepTheirColourWithoutAlpha) {
  // Fully transparent red: dropping alpha shows red; compositing would show black or white.
  std::string source = dir_.file("clear.png");
  save(flat_image(40, 40, {255, 0, 0, 0}), source);
  auto size = render_preview_image(source, out(), 640, 82, nullptr);
  ASSERT_TRUE(size) << size.error_message();
  EXPECT_EQ(*size, (PixelSize{40, 40}));
  VImage result = read_back(out());
  EXPECT_EQ(result.bands(), 3);
  auto colour = mean_colour(result);
  // The two bounds rule out both kinds of compositing: on black, red would fall to about 0; on
  // white, green would rise to about 255.
  EXPECT_GT(colour[0], 240);
  EXPECT_LT(colour[1], 20);
}

// A PNG whose header claims 100,000 × 100,000 pixels, with a few bytes of data.
std::string png_bomb() {
  // Computes the CRC-32 that PNG requires for each chunk. The checksums have to be right, or a
  // decoder could refuse the file for damage before its claimed size matters.
  auto crc = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      // The subtraction gives all ones if the lowest bit is set and zero otherwise, so the
      // polynomial is applied without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  // PNG stores numbers with the highest byte first: 100000 is 0x000186A0 and becomes 00 01 86 A0.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    // The length counts the data alone, while the checksum covers type and data but not the
    // length.
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  // Width, height and five single bytes make the required 13. The braces build a string from a
  // list of characters: 8 bits per sample, greyscale, and zero for compression, filter and
  // interlace.
  std::string ihdr = be32(100000) + be32(100000) + std::string{8, 0, 0, 0, 0};
  // The length is given because the bytes contain zeros, at which a plain literal would be cut
  // off.
  std::string idat("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);  // an empty zlib stream
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

std::string from_hex(std::string_view hex) {
  std::string out;
  // Two digits make one byte, so "0aff" gives 0A and FF. The condition needs a full pair, so an
  // unpaired last digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST_F(PreviewRenderTest, BrokenAndHostileFilesFailWithTheirMessageAndWriteNothing) {
  std::string good = dir_.file("good.jpg");
  save(photo_like_image(300, 200), good);
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});

  struct Case {
    std::string name;
    std::string content;
    std::string message_part;
  };
  // An empty message part stands for failures whose wording is not fixed here; a search for empty
  // text succeeds in any message. The second bomb has a JPEG name over PNG content, so the size
  // check must not depend on the extension.
  std::vector<Case> cases = {
      {"truncated.jpg", bytes.substr(0, bytes.size() / 2), ""},
      {"empty.jpg", "", ""},
      {"text.jpg", "Dies ist kein Bild, nur Text.\n", ""},
      {"bomb.png", png_bomb(), "Bild ist zu groß"},
      {"bomb-named.jpg", png_bomb(), "Bild ist zu groß"},
      // A small TIFF whose 6,656 samples per pixel pass the pixel budget but fill gigabytes per row.
      {"bands.tif",
       from_hex(
           "49492a00260000008018c01030040a090681c220b0485c1e190a8843e250e8a426271682404010000001030001000000"
           "058000000101030001000000110000000201030001000000080000000301030001000000050000000601030001000000"
           "010000001101040001000000080000001201030001000000010000001501030001000000001a01050001000001000000"
           "8000000017010400010000001e0000001a01050001000000ec0000001b01050001000000f40000001c000d4948445200"
           "00000c00000009080200000089da5a030000000970485973000003e8000003e801b58181818181818181000100000002"
           "000000530103000100000001000000000000000a000000010000000a00000001000000"),
       "Bild ist zu groß für den Arbeitsspeicher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = dir_.write(c.name, c.content);
    auto size = render_preview_image(source, out(), 640, 82, nullptr);
    ASSERT_FALSE(size);
    EXPECT_FALSE(size.error_message().empty());
    EXPECT_NE(size.error_message().find(c.message_part), std::string::npos) << size.error_message();
    // The broken sources lie outside both folders examined here, so an empty list means that
    // neither a preview nor a scratch file was written.
    EXPECT_TRUE(leftovers().empty());
  }

  // A FIFO would block a reader for ever: refused without opening it for a blocking read.
  std::string fifo = dir_.file("fifo.jpg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto size = render_preview_image(fifo, out(), 640, 82, nullptr);
  ASSERT_FALSE(size);
  EXPECT_NE(size.error_message().find("Keine reguläre Datei"), std::string::npos) << size.error_message();
}

TEST_F(PreviewRenderTest, ASetCancelFlagStopsBeforeAnyWork) {
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  std::string source = dir_.file("a.mp4");  // does not even exist
  auto size = render_preview_image(source, out(), 640, 82, cancel);
  ASSERT_FALSE(size);
  // The source is missing, yet the message is the one for cancelling, so the flag is looked at
  // before the file.
  EXPECT_EQ(size.error_message(), "Vorschauerzeugung abgebrochen");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PreviewRenderTest, HeicIsDecodedInTheChildAndTurnedByItsExifOrientationOnce) {
  VImage upright = quadrant_image(120, 80);
  std::string jpeg = dir_.file("portrait.jpg");
  // As above, the copy keeps the tag from being set on an image that other handles may share.
  VImage stored = stored_for(upright, 6).copy();
  stored.set("orientation", 6);
  save(stored, jpeg);
  std::string heic = dir_.file("portrait.heic");
  ASSERT_NO_FATAL_FAILURE(run_tool("/usr/bin/heif-enc", {"-q", "90", "-o", heic, jpeg}));

  // A limit of 0 keeps the full size, as the 120 × 80 result below shows.
  auto size = render_preview_image(heic, out(), 0, 90, nullptr);
  ASSERT_TRUE(size) << size.error_message();
  VImage result = read_back(out());
  // The encoded picture is stored as 80 × 120. One turn gives 120 × 80; no turn, or a second one
  // on top, would give 80 × 120 again.
  ASSERT_EQ(result.width(), 120);
  ASSERT_EQ(result.height(), 80);
  EXPECT_GT(mean_colour(result, 5, 5, 20, 20)[0], 200);  // red stays top left
  // The wanted preview is excluded by its path, so whatever remains would be a file from the
  // decoding in between.
  EXPECT_TRUE(leftovers(out()).empty());

  // A file that is no HEIC fails in the child and is reported by the parent's text.
  std::string fake = dir_.write("fake.heic", "no image");
  auto failed = render_preview_image(fake, out("fake.jpg"), 640, 82, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error_message(), "HEIC-Original konnte nicht als SDR/sRGB decodiert werden");
}

TEST_F(PreviewRenderTest, PsdPairAndItsHeaderChecks) {
  std::string psd = dir_.file("layered.psd");
  save_with_magick(photo_like_image(3000, 1500), psd, "psd");
  std::string thumb = out("thumb.jpg"), viewer = out("viewer.jpg");
  // One call writes both previews from the same document; the widths of 640 and 2400 are checked
  // separately below.
  auto size = psd_previews_with_ffmpeg(psd, thumb, viewer, nullptr);
  ASSERT_TRUE(size) << size.error_message();
  EXPECT_EQ(*size, (PixelSize{3000, 1500}));
  EXPECT_EQ(read_back(thumb).width(), 640);
  EXPECT_EQ(read_back(viewer).width(), 2400);

  std::ifstream in(psd, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::string large_document = bytes;
  // The version is a two-byte number after the four signature bytes, highest byte first, so index
  // 5 holds its low byte.
  large_document[5] = 2;  // version 2: the large-document format
  std::string no_size = bytes;
  // Bytes 14 to 17 hold the height in a PSD header. Signature and version stay valid, so the
  // failure has to come from the size check.
  for (int i = 14; i < 18; ++i) no_size[static_cast<std::size_t>(i)] = 0;
  struct Case {
    std::string content;
    std::string message;
  };
  // The middle case has a correct signature but ends there; a header too short to read gets the
  // same message as a wrong version.
  for (const auto& c : std::vector<Case>{{large_document, "Kein gültiger PSD-Dateikopf"},
                                         {"8BPS", "Kein gültiger PSD-Dateikopf"},
                                         {no_size, "PSD enthält keine gültigen Bildabmessungen"}}) {
    std::string bad = dir_.write("bad.psd", c.content);
    auto failed = psd_previews_with_ffmpeg(bad, out("t2.jpg"), out("v2.jpg"), nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error_message(), c.message);
    EXPECT_FALSE(fs::exists(out("t2.jpg")));
  }

  // A PSD that ffmpeg cannot read fails with the format's label.
  std::string broken = dir_.write("broken.psd", bytes.substr(0, 40));
  auto failed = render_preview_image(broken, out("b.jpg"), 640, 82, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error_message(),
            "PSD (zusammengefügtes Bild)-Vorschau konnte mit FFmpeg nicht erzeugt werden");
}

TEST_F(PreviewRenderTest, AffinityDocumentPrefersTheRasterNamedAfterTheWholeFile) {
  std::string doc = dir_.write("poster.af", "affinity");
  save(flat_image(50, 40, {0, 255, 0}), doc + ".png");             // poster.af.png
  save(flat_image(30, 30, {255, 0, 0}), dir_.file("poster.png"));  // poster.png
  // The two rasters differ in name alone as far as this call is concerned: "poster.af.png" wins
  // over "poster.png". Removing them one by one then brings out the next candidate.
  EXPECT_EQ(preview_source_format(doc), doc + ".png");
  fs::remove(doc + ".png");
  EXPECT_EQ(preview_source_format(doc), dir_.file("poster.png"));
  fs::remove(dir_.file("poster.png"));
  // Without a raster beside it, the document has no source to show, and the answer is empty.
  EXPECT_FALSE(preview_source_format(doc));
  EXPECT_FALSE(preview_source_format(dir_.file("photo.jpg")));
}

TEST_F(PreviewRenderTest, AffinityDocumentIsShownByItsNewestSnapshotFirst) {
  std::string doc = dir_.write("abc.af", "affinity");
  // The three candidates have different sizes, so the size reported by the renderer reveals which
  // one was used.
  save(flat_image(50, 40, {0, 255, 0}), doc + ".png");
  save(flat_image(20, 20, {255, 0, 0}), dir_.file("abc_1.af.jpg"));
  save(flat_image(60, 30, {0, 0, 255}), dir_.file("abc_2.af.jpg"));
  // The snapshot abc_2 beats both the earlier abc_1 and the raster named after the whole document.
  EXPECT_EQ(preview_source_format(doc), dir_.file("abc_2.af.jpg"));
  auto rendered = render_preview_image(doc, out("abc.jpg"), 640, 82, nullptr);
  ASSERT_TRUE(rendered) << rendered.error_message();
  // 60 × 30 belongs to abc_2 alone; the other rasters measure 50 × 40 and 20 × 20. The renderer
  // thus follows the same choice as the lookup.
  EXPECT_EQ(rendered->width, 60u);
  EXPECT_EQ(rendered->height, 30u);
}

TEST_F(PreviewRenderTest, PictIsRecognisedByItsVersionTwoOpcodeAndFrame) {
  // 526 bytes are the 512-byte preamble of a PICT file, a two-byte size, the eight-byte frame and
  // the four bytes of the version opcode, so the check needs exactly this much.
  std::string header(526, '\0');
  auto with_frame = [&](std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right) {
    std::string h = header;
    // Stores a 16-bit number with the high byte first, as PICT does: 20 becomes 00 14.
    auto put = [&](std::size_t at, std::int16_t v) {
      h[at] = static_cast<char>((v >> 8) & 0xFF);
      h[at + 1] = static_cast<char>(v & 0xFF);
    };
    // The frame is stored as top, left, bottom, right, so the calls below name the vertical bound
    // before the horizontal one: (0, 0, 10, 20) is 20 wide and 10 high.
    put(514, top), put(516, left), put(518, bottom), put(520, right);
    h[522] = 0x00, h[523] = 0x11, h[524] = 0x02, h[525] = static_cast<char>(0xFF);
    return h;
  };
  EXPECT_TRUE(is_pict_file(dir_.write("a.pict", with_frame(0, 0, 10, 20))));
  EXPECT_FALSE(is_pict_file(dir_.write("b.pict", with_frame(10, 0, 10, 20))));  // empty frame
  // One byte short: the frame is whole, but the opcode lacks its last byte, so the file must be
  // refused without reading past the end.
  EXPECT_FALSE(is_pict_file(dir_.write("c.pict", with_frame(0, 0, 10, 20).substr(0, 525))));
  // Long enough, but all zeros: it has neither the opcode nor a frame with any area.
  EXPECT_FALSE(is_pict_file(dir_.write("d.pict", header)));
}

}  // namespace
}  // namespace lumora::media
