// Scaling and sharpening through the real command table: new files beside the source in the right
// format, size and colour profile, upright as the source is shown, catalogued right after it.
#include "editing/image_effects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "browse/catalog_rows.h"
#include "catalog/database.h"
#include "editing/generated_files_fixture.h"
#include "imaging/jpeg_icc.h"
#include "media/heic_decode.h"
#include "media/image_fixtures.h"
#include "platform/files.h"
#include "shell/dispatch_support.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::insert_asset;
using lumora::testing::insert_row;
using media::testing_support::photo_like_image;
using media::testing_support::quadrant_image;
using vips::VImage;

// The library's own profiles, as a decoder reports them when they are embedded in a file.
std::string builtin_profile(const char* name, VImage* converted = nullptr) {
  VImage rgb = photo_like_image(8, 8);
  // input_profile names the source space for an image that carries no profile. The transform
  // attaches the target profile to its result, so the pixels and the profile read from them belong
  // together.
  VImage out = rgb.icc_transform(name, VImage::option()->set("input_profile", "srgb"));
  if (converted) *converted = out;
  return media::icc_profile_of(out).value();
}

// A marker segment: 0xFF, the marker, the big-endian length (counting itself) and the payload.
std::string segment(unsigned char marker, const std::string& payload) {
  // The length counts its own two bytes but not 0xFF and the marker. A payload of 300 bytes gives
  // 302, written as 0x01 0x2E. The field has 16 bits, so a payload may hold at most 65533 bytes.
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         payload;
}

// `profile` in two APP2 chunks, as a camera that splits it writes them.
std::string two_chunks(const std::string& profile) {
  // The explicit length keeps the zero byte that ends the identifier; a plain C string would stop
  // before it.
  const std::string id{"ICC_PROFILE\0", 12};
  // Integer division leaves the odd byte to the second chunk: 5 bytes split into 2 and 3. Behind
  // the identifier each chunk carries its number, counted from 1, and the total of 2.
  const std::size_t half = profile.size() / 2;
  return segment(0xE2, id + "\x01\x02" + profile.substr(0, half)) +
         segment(0xE2, id + "\x02\x02" + profile.substr(half));
}

// Reads the profile back from the file on disk, so a test sees what was really embedded. A file
// without a profile gives nullopt.
std::optional<std::string> embedded_profile(const std::string& path) {
  return media::icc_profile_of(VImage::new_from_file(path.c_str()));
}

bool has_orientation_tag(const std::string& path) {
  VImage image = VImage::new_from_file(path.c_str());
  // The type is 0 when the field is absent, so a missing tag is told apart from a tag of 1, which
  // would also be shown upright.
  return vips_image_get_typeof(image.get_image(), VIPS_META_ORIENTATION) != 0;
}

// Runs both commands through the dispatcher with JSON arguments, on files in the fixture's source
// root.
class ImageEffectsTest : public GeneratedFilesTest {
 protected:
  std::string at(const std::string& name) const { return (folder / name).string(); }
  // Adds the row directly instead of importing the file, so that even a file no decoder can read,
  // such as Text.jpg, gets an id.
  std::int64_t catalogue(const std::string& name) { return insert_asset(db, {{"path", at(name)}}); }
  // The options go on to the save, which is how the WebP source is made lossless.
  std::int64_t picture(const std::string& name, const VImage& image, vips::VOption* options = nullptr) {
    media::testing_support::save(image, at(name), options);
    return catalogue(name);
  }
  // A photo stored 4000 × 3000 and shown turned a quarter clockwise (red quadrant stored top left,
  // shown top right), with an RGB profile over two segments.
  std::int64_t portrait_photo(const std::string& name, std::string* profile) {
    *profile = builtin_profile("srgb");
    // libvips images can be shared and metadata is set in place, so the tag goes onto a copy. With
    // orientation 6 the picture is seen as 3000 by 4000, and the commands have to work with that
    // size.
    VImage stored = quadrant_image(4000, 3000).copy();
    stored.set("orientation", 6);
    media::testing_support::save(stored, at(name));
    // The segments are put into the finished file, so the split is exactly the one two_chunks
    // made. The caller gets the undivided profile to compare with.
    media::testing_support::insert_after_start(at(name), two_chunks(*profile));
    return catalogue(name);
  }
  // Width and height are Json so that a test can also send values the command's own types reject,
  // such as -1.
  lumora::testing::Answer scale(std::int64_t id, Json width, Json height) {
    return lumora::testing::call(dispatcher, app, "scale_image_asset",
                                 {{"assetId", id}, {"width", width}, {"height", height}});
  }
  // The strength is Json for the same reason: one case sends the number 2 instead of a word.
  lumora::testing::Answer sharpen(std::int64_t id, Json strength) {
    return lumora::testing::call(dispatcher, app, "sharpen_image_asset",
                                 {{"assetId", id}, {"strength", strength}});
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Sorting goes by character value, which puts
    // "Foto-scale-1.jpg" before "Foto-scale.jpg", because "-" comes before ".".
    std::sort(names.begin(), names.end());
    return names;
  }
  // Counts the whole catalogue, not just the source root. A failed query gives -1, which no
  // expected count can equal.
  std::int64_t assets() { return db::query_int(db, "SELECT COUNT(*) FROM assets").value_or(-1); }
};

TEST_F(ImageEffectsTest, AScaledCopyHasTheSizeOfTheUprightPictureTheProfileAndItsPlaceAfterTheSource) {
  std::string profile;
  auto source = portrait_photo("Foto.jpg", &profile);
  // Place and capture time are set on the source alone, so finding them on the new row later shows
  // that they were inherited.
  db::execute(db,
              "UPDATE assets SET gps_latitude=52.5, gps_longitude=13.4, captured_at=1700000000 WHERE id=?1",
              source);
  // This neighbour and the next exist as rows only; no file is needed to hold a place in the
  // album.
  auto before = insert_asset(db, {{"path", "/F/davor.jpg"}});
  auto after = insert_asset(db, {{"path", "/F/danach.jpg"}});
  auto album = insert_row(db, "nodes", {{"name", "Album"}, {"position", 0}, {"created_at", 0}});
  db::execute(db, "INSERT INTO slideshow_projects(collection_id, created_at, updated_at) VALUES(?1, 0, 0)",
              album);
  int position = 0;
  for (auto member : {before, source, after}) {
    db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)",
                album, member, position);
    db::execute(db,
                "INSERT INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(?1, ?2, ?3)",
                album, member, position);
    ++position;
  }
  // Content and modification time are taken before the first command, to show at the end that two
  // runs left the source untouched.
  const std::string source_bytes = platform::read_file(at("Foto.jpg")).value();
  const auto source_mtime = platform::file_status(at("Foto.jpg"))->modified;

  // The size is meant as the picture is seen: 1500 by 2000 is half of the upright 3000 by 4000,
  // not of the stored 4000 by 3000.
  auto answer = scale(source, 1500, 2000);
  ASSERT_TRUE(answer.ok) << answer.error();
  const auto id = answer.value["asset_id"].get<std::int64_t>();
  EXPECT_EQ(answer.value.dump(), Json({{"path", at("Foto-scale.jpg")},
                                       {"asset_id", id},
                                       {"source_assets", 1},
                                       {"width", 1500},
                                       {"height", 2000}})
                                     .dump())
      << "the keys in this order";
  const VImage written = media::testing_support::read_back(at("Foto-scale.jpg"));
  ASSERT_EQ(std::pair(written.width(), written.height()), std::pair(1500, 2000)) << "as stored";
  // In a picture 1500 wide and 2000 high the top right quadrant begins at x 750 and ends above y
  // 1000. The area from 1000,100 to 1399,499 lies well inside it, so band 0, red, is high here and
  // low in the matching area on the left.
  EXPECT_GT(written.extract_area(1000, 100, 400, 400).extract_band(0).avg(), 200)
      << "the stored top left is shown top right";
  EXPECT_LT(written.extract_area(100, 100, 400, 400).extract_band(0).avg(), 50);
  EXPECT_EQ(embedded_profile(at("Foto-scale.jpg")), profile) << "the source's profile, whole";
  // The pixels are already turned, so a tag copied along would make a viewer turn them a second
  // time.
  EXPECT_FALSE(has_orientation_tag(at("Foto-scale.jpg")));

  // The source is at 1, so the copy takes 2 and the member that was there moves to 3, in the
  // collection and in the show alike.
  EXPECT_EQ(lumora::testing::member_positions(db, "node_assets", "node_id", album),
            (std::map<std::int64_t, std::int64_t>{{before, 0}, {source, 1}, {id, 2}, {after, 3}}));
  EXPECT_EQ(lumora::testing::member_positions(db, "slideshow_project_assets", "collection_id", album),
            (std::map<std::int64_t, std::int64_t>{{before, 0}, {source, 1}, {id, 2}, {after, 3}}));
  EXPECT_EQ(db::query_text(db, "SELECT gps_latitude || ',' || gps_longitude FROM assets WHERE id=?1", id),
            "52.5,13.4");
  EXPECT_EQ(db::query_int(db, "SELECT captured_at FROM assets WHERE id=?1", id), 1700000000);

  // The first copy already holds the plain name, so the second gets a number and overwrites
  // nothing.
  auto again = scale(source, 1500, 2000);
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["path"], at("Foto-scale-1.jpg"));
  EXPECT_EQ(platform::read_file(at("Foto.jpg")).value(), source_bytes);
  // Nanoseconds are compared too, so a rewrite with the same bytes would still be noticed.
  const auto mtime = platform::file_status(at("Foto.jpg"))->modified;
  EXPECT_EQ(std::pair(mtime.tv_sec, mtime.tv_nsec), std::pair(source_mtime.tv_sec, source_mtime.tv_nsec));
  EXPECT_EQ(files(), (std::vector<std::string>{"Foto-scale-1.jpg", "Foto-scale.jpg", "Foto.jpg"}))
      << "no temporary file is left";
}

TEST_F(ImageEffectsTest, SizesOutsideTheRangeAreRefusedBeforeTheCatalogueIsRead) {
  auto source = picture("Foto.png", photo_like_image(40, 30));
  const char* refused = "Breite und Höhe müssen zwischen 1 und 16.384 Pixeln liegen";
  // An id the catalogue does not know: the size is checked first.
  for (auto [width, height] :
       {std::pair{0, 10}, std::pair{10, 0}, std::pair{16385, 10}, std::pair{10, 16385}}) {
    SCOPED_TRACE(std::to_string(width) + " × " + std::to_string(height));
    // Each pair misses the range by one on one side only: 0 lies just below 1 and 16385 just above
    // 16384.
    EXPECT_EQ(scale(987654, width, height).error(), refused);
  }
  // A negative number already fails while the arguments are read, so the framework's text appears
  // instead of the command's own.
  EXPECT_NE(scale(source, -1, 10).error().find("invalid args"), std::string::npos);
  // With a size inside the range the same unknown id now fails in the catalogue, which shows the
  // order of the two checks.
  EXPECT_EQ(scale(987654, 16384, 1).error(), "Query returned no rows");
  EXPECT_EQ(files(), std::vector<std::string>{"Foto.png"});

  // Both limits are themselves allowed, and the proportions need not be kept: 40 by 30 becomes
  // 16384 by 1.
  auto widest = scale(source, 16384, 1);
  ASSERT_TRUE(widest.ok) << widest.error();
  const VImage written = media::testing_support::read_back(widest.value["path"].get<std::string>());
  EXPECT_EQ(std::pair(written.width(), written.height()), std::pair(16384, 1));
}

TEST_F(ImageEffectsTest, OnlyAnRgbProfileThatDescribesThePixelsIsEmbedded) {
  // PSD and HEIC come through the fallback decoders, which report no profile.
  VImage photo = photo_like_image(60, 40);
  media::testing_support::save_with_magick(photo, at("Ebene.psd"), "PSD");
  auto psd = catalogue("Ebene.psd");
  // The setting is made through a free function and not through the fixture, so the test has to
  // take it back itself on its last line.
  media::set_heic_child_executable(media::testing_support::lumora_executable());
  // This PNG is only the input for heif-enc and gets no catalogue row.
  media::testing_support::save(photo, at("heic-quelle.png"));
  media::testing_support::run_tool("/usr/bin/heif-enc",
                                   {"-q", "80", "-o", at("Handy.heic"), at("heic-quelle.png")});
  auto heic = catalogue("Handy.heic");
  VImage cmyk;
  // One call yields the profile and, through the second argument, the pixels it describes, so
  // Druck.jpg is a consistent CMYK file.
  const std::string cmyk_profile = builtin_profile("cmyk", &cmyk);
  media::testing_support::save(cmyk, at("Druck.jpg"));
  // Without a profile in the source, its absence from the scaled copy would prove nothing.
  ASSERT_EQ(embedded_profile(at("Druck.jpg")), cmyk_profile) << "the fixture carries its CMYK profile";
  auto print = catalogue("Druck.jpg");

  for (auto [id, name] : {std::pair{psd, "Ebene-scale.jpg"}, std::pair{heic, "Handy-scale.jpg"},
                          std::pair{print, "Druck-scale.jpg"}}) {
    SCOPED_TRACE(name);
    auto answer = scale(id, 30, 20);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["path"], at(name));
    const VImage written = media::testing_support::read_back(at(name));
    // Three bands also rule out that the four CMYK bands were passed through unchanged.
    EXPECT_EQ(std::tuple(written.width(), written.height(), written.bands()), std::tuple(30, 20, 3));
    EXPECT_EQ(written.interpretation(), VIPS_INTERPRETATION_sRGB);
    EXPECT_EQ(embedded_profile(at(name)), std::nullopt);
  }
  // Converted from CMYK, not reinterpreted: the photo's colours survive.
  const auto mean =
      media::testing_support::mean_colour(media::testing_support::read_back(at("Druck-scale.jpg")));
  const auto expected = media::testing_support::mean_colour(photo);
  // The tolerance of 25 leaves room for what CMYK, JPEG and scaling each change, while inks read
  // as RGB values would shift the means.
  for (int band = 0; band < 3; ++band) EXPECT_NEAR(mean[band], expected[band], 25) << band;
  media::set_heic_child_executable(std::nullopt);
}

TEST_F(ImageEffectsTest, SourcesThatCannotBeScaledAreRefusedWithoutWritingAnything) {
  // This row points to a file that is never written.
  auto missing = insert_asset(db, {{"path", at("Weg.jpg")}});
  // A JPEG whose header claims 20000 × 20000 pixels.
  media::testing_support::save(photo_like_image(16, 16), at("Riese.jpg"));
  std::string bytes = platform::read_file(at("Riese.jpg")).value();
  const auto sof = bytes.find("\xFF\xC0");
  // A missed search must stop the test here: npos + 5 wraps round to 4, so the replacement would
  // overwrite bytes near the start of the file.
  ASSERT_NE(sof, std::string::npos);
  // Behind the two marker bytes come two for the segment length and one for the sample precision,
  // so height and width start at offset 5. Each has two bytes, high byte first, and 0x4E20 is
  // 20000.
  bytes.replace(sof + 5, 4, std::string("\x4E\x20\x4E\x20", 4));
  ASSERT_TRUE(platform::write_file_atomically(at("Riese.jpg"), bytes).ok());
  auto huge = catalogue("Riese.jpg");
  { std::ofstream(at("Text.jpg")) << "kein Bild"; }
  auto text = catalogue("Text.jpg");
  // Taken once all the sources exist, so anything a refused command leaves behind shows as a
  // difference, temporary files included.
  const auto before = files();

  EXPECT_EQ(scale(missing, 10, 10).error(), "Originaldatei nicht gefunden: " + at("Weg.jpg"));
  EXPECT_EQ(sharpen(missing, "light").error(), "Originaldatei nicht gefunden: " + at("Weg.jpg"));
  // The file holds data for only 16 by 16 pixels, so the 20000 in the message can come from
  // nowhere but the header.
  EXPECT_TRUE(scale(huge, 10, 10).error().starts_with("Bild ist zu groß: 20000 × 20000 Pixel"))
      << scale(huge, 10, 10).error();
  EXPECT_TRUE(sharpen(huge, "light").error().starts_with("Bild ist zu groß: 20000 × 20000 Pixel"));
  // Only the failure is checked for undecodable content, not the wording of the error.
  EXPECT_FALSE(scale(text, 10, 10).ok);
  EXPECT_FALSE(sharpen(text, "light").ok);
  EXPECT_EQ(files(), before);
  // These are the rows for missing, huge and text; a refused command adds none.
  EXPECT_EQ(assets(), 3);
}

TEST_F(ImageEffectsTest, SharpenedCopiesKeepTheSourcesFormatAndPixelFormat) {
  const std::string chunks = two_chunks(builtin_profile("srgb"));
  // The upper-case extension must still be recognised as JPEG, and the copy is expected with
  // ".jpg" in lower case.
  media::testing_support::save(photo_like_image(40, 30), at("Foto.JPG"));
  media::testing_support::insert_after_start(at("Foto.JPG"), chunks);
  auto jpeg = catalogue("Foto.JPG");
  // Multiplying by 257 spreads 8-bit values over the full 16 bits: 255 becomes 65535 and the alpha
  // of 200 becomes 51400. libvips multiplies in floating point, hence the second cast, and the
  // interpretation marks the result as 16-bit RGB.
  VImage deep = (photo_like_image(40, 30).bandjoin_const({200}).cast(VIPS_FORMAT_USHORT) * 257)
                    .cast(VIPS_FORMAT_USHORT)
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  auto png = picture("Bild.png", deep);
  auto webp = picture("Karte.webp", photo_like_image(40, 30), VImage::option()->set("lossless", true));
  // A single band marked as black and white makes a grey source, whose copy must not grow to three
  // bands.
  VImage grey = photo_like_image(40, 30).extract_band(1).copy(
      VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  auto grey_png = picture("Grau.png", grey);

  struct Case {
    std::int64_t id;
    const char* strength;
    const char* output;
    int bands;
    VipsBandFormat format;
  };
  // The bands and the format are those of the source: 4 for the PNG is RGB plus alpha at 16 bits.
  // The strengths appear in the file names as leicht, mittel and stark.
  for (const Case& c : {Case{jpeg, "light", "Foto-sharp-leicht.jpg", 3, VIPS_FORMAT_UCHAR},
                        Case{png, "light", "Bild-sharp-leicht.png", 4, VIPS_FORMAT_USHORT},
                        Case{webp, "strong", "Karte-sharp-stark.webp", 3, VIPS_FORMAT_UCHAR},
                        Case{grey_png, "medium", "Grau-sharp-mittel.png", 1, VIPS_FORMAT_UCHAR}}) {
    SCOPED_TRACE(c.output);
    auto answer = sharpen(c.id, c.strength);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["path"], at(c.output));
    EXPECT_EQ(answer.value["width"], 40);
    EXPECT_EQ(answer.value["height"], 30);
    const VImage written = media::testing_support::read_back(at(c.output));
    EXPECT_EQ(written.bands(), c.bands);
    EXPECT_EQ(written.format(), c.format);
  }
  const std::string sharpened = platform::read_file(at("Foto-sharp-leicht.jpg")).value();
  // Position 2 skips the start marker. Both chunks must follow byte for byte, so a profile merged
  // into one segment would fail here.
  EXPECT_EQ(sharpened.substr(2, chunks.size()), chunks) << "the source's segments right after the start";
  // A WebP file names its image data "VP8L" when lossless and "VP8 ", with a blank, when lossy.
  const std::string lossless = platform::read_file(at("Karte-sharp-stark.webp")).value();
  EXPECT_NE(lossless.find("VP8L"), std::string::npos) << "lossless";
  EXPECT_EQ(lossless.find("VP8 "), std::string::npos) << "no lossy image data";
}

TEST_F(ImageEffectsTest, TheFormatIsCheckedBeforeTheStrength) {
  auto tiff = picture("Foto.tif", photo_like_image(20, 20));
  auto jpeg = picture("Foto.jpg", photo_like_image(20, 20));
  // A PNG without an extension counts as an unknown format.
  media::testing_support::save(photo_like_image(20, 20), at("Foto.png"));
  // The content stays a valid PNG and only the name loses its extension, so a refusal shows that
  // the format is taken from the name.
  fs::rename(at("Foto.png"), at("Foto"));
  auto bare = catalogue("Foto");
  const char* format = "Bildschärfe unterstützt derzeit JPEG, PNG und WebP";
  const char* strength = "Unbekannte Stärke für lokale Bildschärfung";
  struct Case {
    std::int64_t id;
    Json strength;
    const char* expected;  // null: the framework's own text about the key
  };
  // The TIFF with "Medium" breaks both rules and gets the format's message, so the format comes
  // first. "Medium" and " light" on a JPEG show that a strength must match exactly, without
  // changes of case or trimming.
  for (const Case& c : {Case{tiff, "Medium", format}, Case{tiff, "light", format},
                        Case{jpeg, "Medium", strength}, Case{bare, "light", format}, Case{jpeg, "", strength},
                        Case{jpeg, " light", strength}, Case{jpeg, 2, nullptr}}) {
    SCOPED_TRACE(c.strength.dump());
    auto answer = sharpen(c.id, c.strength);
    ASSERT_FALSE(answer.ok);
    if (c.expected)
      EXPECT_EQ(answer.error(), c.expected);
    else
      EXPECT_NE(answer.error().find("invalid args"), std::string::npos) << answer.error();
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"Foto", "Foto.jpg", "Foto.tif"}));
}

TEST_F(ImageEffectsTest, EveryValueIsPushedAwayFromTheLibrarysBlurPastTheThreshold) {
  // Hard edges in every band, alpha included, and values near both ends of the range.
  VImage left = media::testing_support::flat_image(6, 12, {20, 250, 3, 255});
  // Across the edge red rises from 20 to 240 while green falls from 250 to 1, so values are pushed
  // both ways and some reach the ends of the range.
  VImage right = media::testing_support::flat_image(6, 12, {240, 1, 128, 90});
  // copy_memory gives the joined image pixels of its own, which draw_rect needs because it paints
  // in place.
  VImage edge = left.join(right, VIPS_DIRECTION_HORIZONTAL)
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                    .copy_memory();
  // The patch covers x 2 to 5 and y 3 to 4 in the left half, adding horizontal edges to the
  // vertical one.
  edge.draw_rect({130, 131, 133, 200}, 2, 3, 4, 2, VImage::option()->set("fill", true));
  auto source = picture("Kante.png", edge);
  // The expected values start from the file as stored, the same pixels the command reads.
  const VImage stored = media::testing_support::read_back(at("Kante.png"));
  for (auto [strength, sigma, threshold, name] : {std::tuple{"strong", 5.0, 0, "Kante-sharp-stark.png"},
                                                  std::tuple{"light", 2.0, 2, "Kante-sharp-leicht.png"}}) {
    SCOPED_TRACE(strength);
    auto answer = sharpen(source, strength);
    ASSERT_TRUE(answer.ok) << answer.error();
    const VImage written = media::testing_support::read_back(at(name));
    // Blurs once into memory; otherwise each getpoint below could compute the blur again.
    const VImage blurred = stored.gaussblur(sigma).copy_memory();
    ASSERT_EQ(std::tuple(written.width(), written.height(), written.bands()), std::tuple(12, 12, 4));
    int pushed = 0, kept = 0;
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) {
        const auto c = stored.getpoint(x, y), b = blurred.getpoint(x, y), out = written.getpoint(x, y);
        for (int band = 0; band < 4; ++band) {
          const double difference = c[band] - b[band];
          // A value moves away from the blur by their difference if that exceeds the threshold. At
          // threshold 2, 100 over a blur of 90 becomes 110, but over 98 it stays 100. 250 over 230
          // would give 270 and is cut to 255.
          const double expected =
              std::abs(difference) > threshold ? std::clamp(c[band] + difference, 0.0, 255.0) : c[band];
          // The blur of an 8-bit image is 8-bit as well, so the expected values are whole numbers
          // and can be compared exactly.
          ASSERT_EQ(out[band], expected) << x << "," << y << " band " << band;
          // A value cut back to where it began counts as kept: 255 over 250 would give 260 and
          // ends at 255.
          ++(expected == c[band] ? kept : pushed);
        }
      }
    }
    // Rules out that the comparison passed merely because no pixel had to change.
    EXPECT_GT(pushed, 0);
    // At threshold 0 no small difference is held back, so only the light case must show kept
    // values.
    if (threshold > 0) {
      EXPECT_GT(kept, 0) << "small differences stay as they were";
    }
  }
}

TEST_F(ImageEffectsTest, SharpenedCopiesAndMapsStandUprightWithoutAnOrientationTag) {
  std::string profile;
  auto source = portrait_photo("Foto.jpg", &profile);
  auto answer = sharpen(source, "light");
  ASSERT_TRUE(answer.ok) << answer.error();
  const std::string path = at("Foto-sharp-leicht.jpg");
  const VImage written = media::testing_support::read_back(path);
  EXPECT_EQ(std::pair(written.width(), written.height()), std::pair(3000, 4000));
  // The right half begins at x 1500 and the lower half at y 2000, so this area lies wholly in the
  // top right quadrant.
  EXPECT_GT(written.extract_area(2000, 200, 600, 600).extract_band(0).avg(), 200) << "red at the top right";
  EXPECT_FALSE(has_orientation_tag(path));
  EXPECT_EQ(embedded_profile(path), profile);

  for (const char* command : {"generate_normal_maps", "generate_specular_maps"}) {
    SCOPED_TRACE(command);
    // The map commands take a list of ids and answer with a list of records, unlike the two
    // commands above.
    auto maps = lumora::testing::call(dispatcher, app, command, {{"assetIds", {source}}});
    ASSERT_TRUE(maps.ok) << maps.error();
    for (const auto& map : maps.value) {
      EXPECT_EQ(std::pair(map["width"].get<int>(), map["height"].get<int>()), std::pair(3000, 4000));
      const VImage image = VImage::new_from_file(map["path"].get<std::string>().c_str());
      // new_from_file does not apply an orientation tag by default, so this is the size as stored;
      // it has to agree with the size in the record.
      EXPECT_EQ(std::pair(image.width(), image.height()), std::pair(3000, 4000));
    }
  }
}

}  // namespace
}  // namespace lumora::editing
