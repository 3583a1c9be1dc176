// Cropping: the pixel work on pictures made in memory, and the command through the real command
// table, which writes "{stem}_crop_{n}.jpg" beside its source and catalogues it right after it.
#include "editing/crop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "browse/catalog_rows.h"
#include "catalog/database.h"
#include "editing/generated_files_fixture.h"
#include "imaging/jpeg_icc.h"
#include "media/image_fixtures.h"
#include "platform/files.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::insert_asset;
using lumora::testing::insert_row;
using media::testing_support::flat_image;
using media::testing_support::photo_like_image;
using vips::VImage;

// Shared by the pixel test and the command test, so both ways in have to report the same text for
// a frame that keeps none of the picture.
constexpr const char* kNoContent = "Der Ausschnittrahmen enthält keinen Bildinhalt";

// Reports a failed result through EXPECT, which lets the test run on, and then yields 0 × 0
// instead of reading an image that does not exist. The caller's comparison with a real size then
// fails as well.
std::pair<int, int> size_of(Result<VImage> image) {
  EXPECT_TRUE(image.ok()) << image.error_message();
  return image ? std::pair{image->width(), image->height()} : std::pair{0, 0};
}

TEST(RenderCrop, FramesOutsideThePictureOrWithoutSizeAreRefused) {
  const VImage picture = flat_image(400, 300, {200, 100, 50});
  struct Case {
    CropFrame frame;
    double angle;
    const char* expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The three unturned frames with a size only touch the picture from outside, because edges are
  // half-open: -200 + 200 ends at column 0, while x = 400 and y = 300 are one past the last column
  // and row. One pixel further in, they would have content. NaN and infinity share the text of an
  // empty frame.
  for (const Case& c : {Case{{0, 0, 0, 100}, 0, "Der Zuschnitt wäre leer oder ungültig"},
                        Case{{0, 0, 100, 0}, 0, "Der Zuschnitt wäre leer oder ungültig"},
                        Case{{0, 0, 100, 100}, nan, "Der Zuschnitt wäre leer oder ungültig"},
                        Case{{0, 0, 100, 100}, inf, "Der Zuschnitt wäre leer oder ungültig"},
                        Case{{-200, 0, 200, 100}, 0, kNoContent}, Case{{400, 0, 50, 50}, 0, kNoContent},
                        Case{{0, 300, 50, 50}, 0, kNoContent},
                        // the turned corner leaves the top-left pixels uncovered
                        Case{{0, 0, 3, 3}, 20, kNoContent}}) {
    // The output of 100 × 100 is valid in itself, so a refusal can only come from the frame or the
    // angle.
    auto out = render_crop(picture, c.frame, 100, 100, false, c.angle);
    ASSERT_FALSE(out.ok()) << c.frame.x << "," << c.frame.y << " " << c.angle;
    EXPECT_EQ(out.error_message(), c.expected);
  }
}

TEST(RenderCrop, TheOutputKeepsTheScaleOfTheRequestedFrameUnlessAnExactSizeCanBeMet) {
  const VImage big = flat_image(4000, 3000, {10, 20, 30});
  struct Case {
    CropFrame frame;
    std::uint32_t ow, oh;
    bool fixed;
    std::pair<int, int> expected;
  };
  // The scale is the output over the requested frame, not over the part that is kept. At the
  // bottom right, 3500 + 1000 passes 4000, so 500 × 500 remain, and 100 / 1000 turns them into 50
  // × 50. For the fitted case the smaller of 300 / 1000 and 300 / 800 counts: 0.3 gives 300 × 240.
  // The last case would be 1 × 0.75 and still has to come out a full pixel high.
  for (const Case& c : {
           // reaching 100 px beyond the left edge: the kept 900 × 800 at the frame's scale, even when fixed
           Case{{-100, 0, 1000, 800}, 1000, 800, false, {900, 800}},
           Case{{-100, 0, 1000, 800}, 1000, 800, true, {900, 800}},
           Case{{-100, 0, 1000, 800}, 500, 400, true, {450, 400}},
           // reaching beyond the bottom right
           Case{{3500, 2500, 1000, 1000}, 100, 100, true, {50, 50}},
           // wholly inside: exact when fixed (cover and centre-crop), fitted otherwise
           Case{{100, 100, 1000, 800}, 300, 300, true, {300, 300}},
           Case{{100, 100, 1000, 800}, 300, 300, false, {300, 240}},
           Case{{0, 0, 4000, 3000}, 16384, 1, true, {16384, 1}},
           Case{{0, 0, 4000, 3000}, 1, 1, false, {1, 1}},
       }) {
    EXPECT_EQ(size_of(render_crop(big, c.frame, c.ow, c.oh, c.fixed, 0)), c.expected)
        << c.frame.x << "," << c.frame.y << " " << c.frame.width << "x" << c.frame.height << " → " << c.ow
        << "x" << c.oh << (c.fixed ? " fixed" : "");
  }
}

TEST(RenderCrop, TheResultIsAlwaysThreeBandsOfEightBits) {
  // Grey, grey with alpha, and RGB with alpha: the grey band has to be repeated and the alpha band
  // dropped to reach three.
  for (const VImage& picture :
       {flat_image(20, 10, {90}), flat_image(20, 10, {90, 255}), flat_image(20, 10, {90, 80, 70, 255})}) {
    // The 7° pass goes through the turning path, where uncovered corners appear. An average of
    // exactly 90 in the first band then also shows that no fill has bled into the result.
    for (double angle : {0.0, 7.0}) {
      auto out = render_crop(picture, {0, 0, 20, 10}, 20, 10, false, angle);
      ASSERT_TRUE(out.ok()) << out.error_message();
      EXPECT_EQ(out->bands(), 3) << picture.bands() << " bands at " << angle;
      EXPECT_EQ(out->format(), VIPS_FORMAT_UCHAR);
      EXPECT_EQ(out->extract_band(0).avg(), 90) << "grey stays grey";
    }
  }
}

TEST(RenderCrop, TheExactCutCentresTheRequestedProportions) {
  // Left half red, right half blue; a square cut of the 200 × 100 frame keeps the middle: both colours.
  VImage picture = flat_image(200, 100, {255, 0, 0}).copy_memory();
  // Drawing changes the pixels in place, which is why the picture was first copied into memory of
  // its own. The rectangle starts at column 100 and is 100 wide, so it fills exactly the right
  // half.
  picture.draw_rect({0, 0, 255}, 100, 0, 100, 100, VImage::option()->set("fill", true));
  auto out = render_crop(picture, {0, 0, 200, 100}, 50, 50, true, 0);
  ASSERT_EQ(size_of(out), (std::pair{50, 50}));
  // Covering 50 × 50 scales the frame by 0.5 to 100 × 50, and the centre cut keeps source columns
  // 50 to 149. The seam at column 100 lands at output column 25, so the outer ten columns on each
  // side are far enough from it to be nearly pure. A cut taken from the left would show no blue at
  // all.
  EXPECT_GT(out->extract_area(0, 0, 10, 50).extract_band(0).avg(), 200);
  EXPECT_GT(out->extract_area(40, 0, 10, 50).extract_band(2).avg(), 200);
}

TEST(RenderCrop, ATurnShrinksTheFrameToWhatThePictureStillCovers) {
  // An all-white picture makes leftover fill visible: one uncovered or half-blended pixel would
  // pull the minimum below 255.
  const VImage white = flat_image(200, 100, {255, 255, 255});
  const CropFrame whole{0, 0, 200, 100};

  auto turned = render_crop(white, whole, 200, 100, false, 5);
  auto [w, h] = size_of(turned);
  EXPECT_LT(w, 200);
  EXPECT_LT(h, 100);
  // Without a lower bound a tiny rectangle would pass the other checks too, so more than 10,000 of
  // the 20,000 pixels must remain.
  EXPECT_GT(w * h, 200 * 100 / 2) << "the largest covered rectangle, not just any";
  EXPECT_EQ(turned->min(), 255) << "no pixel of the transparent fill is left";
  EXPECT_EQ(turned->bands(), 3);
  EXPECT_EQ(size_of(render_crop(white, whole, 200, 100, false, -5)), (std::pair{w, h})) << "symmetric";

  // A fixed size is not forced on a frame the turn shrank: the same scale as the unfixed one.
  EXPECT_EQ(size_of(render_crop(white, whole, 100, 50, true, 5)),
            (std::pair{static_cast<int>(std::lround(w / 2.0)), static_cast<int>(std::lround(h / 2.0))}));

  // Below the machine epsilon there is no turn: the very same pixels as without one.
  const VImage photo = photo_like_image(64, 48);
  auto straight = render_crop(photo, {8, 4, 40, 30}, 40, 30, false, 0);
  // The double epsilon is about 2.2e-16, so 1e-17 lies below it. Sizes are compared first, because
  // the pixel difference below needs two equally large pictures.
  auto tiny = render_crop(photo, {8, 4, 40, 30}, 40, 30, false, 1e-17);
  ASSERT_EQ(size_of(tiny), (std::pair{40, 30}));
  // Subtracting 8-bit images gives a signed result in libvips, so the absolute value catches
  // deviations in both directions, and its maximum covers all pixels and bands.
  EXPECT_EQ((*straight - *tiny).abs().max(), 0);
}

// Pins the sign of the angle, which the size checks cannot do because +5 and -5 give the same
// size. A quarter turn the wrong way would put the bright half at the bottom.
TEST(RenderCrop, TurningIsClockwise) {
  // A picture bright on the left: turned a quarter clockwise, the bright half is on top.
  VImage picture = flat_image(100, 100, {0, 0, 0}).copy_memory();
  picture.draw_rect({255, 255, 255}, 0, 0, 50, 100, VImage::option()->set("fill", true));
  auto out = render_crop(picture, {0, 0, 100, 100}, 100, 100, false, 90);
  ASSERT_TRUE(out.ok()) << out.error_message();
  // Compares only the top and bottom quarters and leaves out the middle, where the seam lies. The
  // areas are derived from the real output size, so the check does not depend on how many pixels
  // the turn keeps at the edges.
  EXPECT_GT(out->extract_area(0, 0, out->width(), out->height() / 4).avg(), 200);
  EXPECT_LT(out->extract_area(0, out->height() * 3 / 4, out->width(), out->height() / 4).avg(), 50);

  // Half a turn about the middle lands every pixel on a pixel: nothing is lost at the edges.
  auto half = render_crop(media::testing_support::quadrant_image(40, 30), {0, 0, 40, 30}, 40, 30, false, 180);
  // Turning 40 × 30 by 180° about its middle maps pixel (0, 0) to (39, 29), so the full size must
  // survive. An axis half a pixel off would cost a row or a column here.
  ASSERT_EQ(size_of(half), (std::pair{40, 30}));
  EXPECT_GT(half->extract_area(20, 15, 20, 15).extract_band(0).avg(), 250)
      << "the red quarter went to the bottom right";
  EXPECT_LT(half->extract_area(0, 0, 20, 15).extract_band(0).avg(), 5);
}

// Runs crop_asset through the dispatcher against a real folder and database. A test makes its
// source with picture(), varies a valid call with args(), and compares files() and row() from
// before and after to see what the command changed.
class CropAssetTest : public GeneratedFilesTest {
 protected:
  std::string at(const std::string& name) const { return (folder / name).string(); }
  // Saves the picture and catalogues it, returning the id that the command takes. The rating of 3
  // is there so that a crop can be seen to inherit it.
  std::int64_t picture(const std::string& name, const VImage& image, vips::VOption* options = nullptr) {
    media::testing_support::save(image, at(name), options);
    return insert_asset(db, {{"path", at(name)}, {"rating", 3}});
  }
  // The defaults form a valid call for the 80 × 60 pictures used here: the frame covers columns 10
  // to 49 and rows 5 to 34, and the output has the same size, so nothing is scaled. The view
  // values differ from one another, so mixed-up columns would show.
  static Json args(std::int64_t id, Json overrides = Json::object()) {
    Json a = {{"assetId", id},         {"cropX", 10},        {"cropY", 5},         {"cropWidth", 40},
              {"cropHeight", 30},      {"outputWidth", 40},  {"outputHeight", 30}, {"cropZoom", 1.5},
              {"cropOffsetX", -12.25}, {"cropOffsetY", 7.5}, {"cropRotation", 0.0}};
    for (auto& [key, value] : overrides.items()) {
      // A null override takes the key out of the call, which is how the missing-key cases are
      // built. An explicit null can therefore not be sent through this helper.
      if (value.is_null())
        a.erase(key);
      else
        a[key] = value;
    }
    return a;
  }
  lumora::testing::Answer crop(const Json& a) {
    return lumora::testing::call(dispatcher, app, "crop_asset", a);
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare as whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Two APP2 segments carrying a profile (its header's colour space `space`) in two chunks.
  static std::string profile_chunks(const std::string& space) {
    // The length is given explicitly because the identifier ends in a zero byte, at which a plain
    // C string would stop. The segment headers below contain a zero byte too and need the same
    // care.
    const std::string icc{"ICC_PROFILE\0", 12};
    // The colour space sits at offset 16 of an ICC header, hence the 16 filler bytes. `space` must
    // have exactly four characters ("RGB " with its blank), or the fixed segment length below no
    // longer fits.
    const std::string first = std::string(16, 'h') + space + "XYZ ";  // 24 bytes
    // A segment length counts its own two bytes but not the marker: 2 + 12 + 2 + 24 = 40 = 0x28
    // for the first chunk, and 2 + 12 + 2 + 1 = 17 = 0x11 for the second. The two bytes after the
    // identifier are the chunk number and the total. Changing the content means changing these
    // lengths.
    return std::string("\xFF\xE2\x00\x28", 4) + icc + "\x01\x02" + first +
           std::string("\xFF\xE2\x00\x11", 4) + icc + "\x02\x02\xCC";
  }
  Json row(std::int64_t id) {
    db::Statement s(
        db,
        "SELECT path, width, height, rating, crop_zoom, crop_offset_x, crop_offset_y, crop_rotation "
        "FROM assets WHERE id=?1");
    s.bind(1, id);
    // A missing row becomes JSON null, while an SQL NULL in a column becomes an empty text or -1.
    // Both therefore show up as a mismatch instead of stopping the test.
    if (!s.step()) return nullptr;
    return Json::array({s.opt_text(0).value_or(""), s.opt_int64(1).value_or(-1), s.opt_int64(2).value_or(-1),
                        s.opt_int64(3).value_or(-1), s.opt_real(4).value_or(-1), s.opt_real(5).value_or(-1),
                        s.opt_real(6).value_or(-1), s.opt_real(7).value_or(-1)});
  }
};

TEST_F(CropAssetTest, ACropIsANewJpegAfterItsSourceWithTheViewValuesAndTheSourcesProfile) {
  auto source = picture("Foto.jpg", photo_like_image(80, 60));
  // The source's RGB colour profile, split over two segments.
  const std::string chunks = profile_chunks("RGB ");
  media::testing_support::insert_after_start(at("Foto.jpg"), chunks);
  auto album = insert_row(db, "nodes", {{"name", "Album"}, {"position", 0}, {"created_at", 0}});
  auto other = insert_asset(db, {{"path", "/F/anderes.jpg"}});
  // The source is at position 0 and the other picture directly behind it at 1. The crop can only
  // take place 1 if the other picture moves on to 2, which the position checks below expect.
  db::execute(
      db,
      "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0), (?1, ?3, 0, 1)",
      album, source, other);
  // The row and the bytes are read after the profile went in and before the first crop, so the
  // later comparison sees only what the command did.
  const Json source_row = row(source);
  const std::string source_bytes = platform::read_file(at("Foto.jpg")).value();

  auto first = crop(args(source, {{"cropX", 0}, {"cropY", 0}, {"cropRotation", 3.0}}));
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["path"], at("Foto_crop_1.jpg"));
  EXPECT_EQ(first.value["source_assets"], 1);
  const auto id = first.value["asset_id"].get<std::int64_t>();
  // The expected size is taken from the written file, not calculated, so the answer, the catalogue
  // row and the file are all held to the same numbers.
  const VImage written = media::testing_support::read_back(at("Foto_crop_1.jpg"));
  EXPECT_EQ(first.value["width"], written.width());
  EXPECT_EQ(first.value["height"], written.height());
  EXPECT_LT(written.width(), 40) << "the turn shrank the frame at the corner";
  EXPECT_EQ(written.bands(), 3);
  const std::string out = platform::read_file(at("Foto_crop_1.jpg")).value();
  // Skips the two bytes of the JPEG start marker; the chunks have to follow byte for byte.
  EXPECT_EQ(out.substr(2, chunks.size()), chunks) << "both profile chunks, in order, right after the start";

  EXPECT_EQ(row(id),
            Json::array({at("Foto_crop_1.jpg"), written.width(), written.height(), 3, 1.5, -12.25, 7.5, 3.0}))
      << "catalogued with its size, the inherited rating and the view values";
  EXPECT_EQ(row(source), source_row) << "the source's row is unchanged";
  EXPECT_EQ(platform::read_file(at("Foto.jpg")).value(), source_bytes) << "and so is its file";
  EXPECT_EQ(db::query_int(db, "SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=?2", album, id),
            1);
  EXPECT_EQ(
      db::query_int(db, "SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=?2", album, other),
      2);

  // The 40 × 30 frame lies inside and is not turned, so the fixed size is met exactly: scaled by
  // 20 / 30 to cover the square, then cut at the sides. The first crop already holds number 1, so
  // this one has to take 2.
  auto second = crop(args(source, {{"outputWidth", 20}, {"outputHeight", 20}, {"fixedOutput", true}}));
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value["path"], at("Foto_crop_2.jpg"));
  EXPECT_EQ(second.value["width"], 20);
  EXPECT_EQ(second.value["height"], 20);
  EXPECT_EQ(files(), (std::vector<std::string>{"Foto.jpg", "Foto_crop_1.jpg", "Foto_crop_2.jpg"}))
      << "no temporary file is left";
}

// The pixels stay the same photo each time and only the colour space named in the profile header
// changes, so that field alone decides whether the profile is copied.
TEST_F(CropAssetTest, OnlyAnRgbProfileIsCopiedOntoTheRgbCrop) {
  for (const char* space : {"CMYK", "GRAY"}) {
    SCOPED_TRACE(space);
    const std::string name = std::string(space) + ".jpg";
    auto source = picture(name, photo_like_image(80, 60));
    media::testing_support::insert_after_start(at(name), profile_chunks(space));
    auto answer = crop(args(source));
    ASSERT_TRUE(answer.ok) << answer.error();
    const std::string out = platform::read_file(answer.value["path"].get<std::string>()).value();
    EXPECT_EQ(imaging::jpeg_icc_segments(out), "")
        << "a profile that does not describe RGB pixels is left out";
  }
}

TEST_F(CropAssetTest, TheFrameRefersToTheUprightPicture) {
  // Stored 80 × 40, shown turned a quarter clockwise: 40 × 80, the red quadrant at the top right.
  VImage stored = media::testing_support::quadrant_image(80, 40).copy();
  // Orientation 6 asks the viewer to turn the stored pixels a quarter clockwise, which moves the
  // top-left quadrant to the top right. The command must apply it before cutting: on the stored
  // pixels the same frame would also take in part of the lower-left quadrant and miss most of the
  // red.
  stored.set("orientation", 6);
  auto source = picture("Hoch.jpg", stored);
  auto answer = crop(args(source, {{"cropX", 20},
                                   {"cropY", 0},
                                   {"cropWidth", 20},
                                   {"cropHeight", 40},
                                   {"outputWidth", 20},
                                   {"outputHeight", 40}}));
  ASSERT_TRUE(answer.ok) << answer.error();
  const VImage written = media::testing_support::read_back(at("Hoch_crop_1.jpg"));
  ASSERT_EQ(written.width(), 20);
  ASSERT_EQ(written.height(), 40);
  EXPECT_GT(written.extract_band(0).avg(), 200) << "the top-right quarter of the upright picture is red";
}

TEST_F(CropAssetTest, BadArgumentsAreRefusedBeforeAnythingIsRead) {
  auto source = picture("Foto.png", photo_like_image(80, 60));
  // Taken after the source is saved and compared once at the end, so a stray file from any of the
  // refused calls would show.
  const auto before = files();
  struct Case {
    const char* what;
    Json overrides;
    const char* expected;  // null: the framework's own text about that key
  };
  // Each entry spoils a call that is otherwise valid. Entries with two bad values fix the order of
  // the checks: frame, then output width, then output height. The value 2147483648 is 2^31, one
  // more than a signed 32-bit integer holds.
  const std::vector<Case> cases = {
      {"frame width 0", {{"cropWidth", 0}}, "Der Zuschnitt wäre leer"},
      {"frame 0 × 100", {{"cropWidth", 0}, {"cropHeight", 100}}, "Der Zuschnitt wäre leer"},
      {"frame before output", {{"cropHeight", 0}, {"outputWidth", 0}}, "Der Zuschnitt wäre leer"},
      {"output width 0", {{"outputWidth", 0}}, "Die Ausgabebreite muss zwischen 1 und 16.384 Pixeln liegen"},
      {"output width 16385",
       {{"outputWidth", 16385}},
       "Die Ausgabebreite muss zwischen 1 und 16.384 Pixeln liegen"},
      {"width before height",
       {{"outputWidth", 16385}, {"outputHeight", 0}},
       "Die Ausgabebreite muss zwischen 1 und 16.384 Pixeln liegen"},
      {"output height 16385",
       {{"outputHeight", 16385}},
       "Die Ausgabehöhe muss zwischen 1 und 16.384 Pixeln liegen"},
      {"frame left of the picture", {{"cropX", -100}, {"cropWidth", 100}}, kNoContent},
      {"a fraction for an integer", {{"cropX", 1.5}}, nullptr},
      {"a negative size", {{"cropWidth", -40}}, nullptr},
      {"beyond 32 bits", {{"cropX", 2147483648LL}}, nullptr},
      {"a text for a number", {{"cropZoom", "1"}}, nullptr},
      {"a missing key", {{"outputHeight", nullptr}}, nullptr},
      {"a missing view value", {{"cropRotation", nullptr}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = crop(args(source, c.overrides));
    ASSERT_FALSE(answer.ok);
    // Wrong types and missing keys fail while the arguments are being parsed, so only the prefix
    // is compared and not the whole wording.
    if (c.expected)
      EXPECT_EQ(answer.error(), c.expected);
    else
      EXPECT_NE(answer.error().find("invalid args"), std::string::npos) << answer.error();
  }
  // The size checks pass at the limit; the unknown asset is found out only afterwards.
  EXPECT_EQ(crop(args(987654, {{"outputWidth", 16384}, {"outputHeight", 1}})).error(),
            "Query returned no rows");
  EXPECT_EQ(files(), before);
  // Only the source's own row may exist: no refused call has catalogued anything.
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets"), 1);
}

}  // namespace
}  // namespace lumora::editing
