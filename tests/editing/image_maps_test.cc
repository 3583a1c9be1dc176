// Normal and specular maps: the pixel maths on tiny pictures, and the commands through the real
// command table, which write PNGs beside their source under free names and catalogue them after it.
#include "editing/image_maps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browse/catalog_rows.h"
#include "catalog/database.h"
#include "editing/generated_files_fixture.h"
#include "media/image_fixtures.h"
#include "platform/files.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::insert_asset;
using lumora::testing::insert_row;
using vips::VImage;

using Pixels = std::vector<std::uint8_t>;

// A picture of `w` × `h` pixels, each the same RGBA value.
Pixels uniform(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Pixels out;
  for (std::uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), rgba.begin(), rgba.end());
  return out;
}

// Rows lie one after another with four bytes to a pixel: in a picture 3 wide, (1, 1) starts at
// byte (1 * 3 + 1) * 4 = 16. The indexing is unchecked, so x and y must lie inside the picture.
// The bytes come back as int, which a failed expectation prints as numbers rather than characters.
std::array<int, 4> pixel(const Pixels& p, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {p[at], p[at + 1], p[at + 2], p[at + 3]};
}

// Without any brightness difference the normal is (0, 0, 1), stored as 128, 128, 255 whatever the
// colour or strength. Alpha is no part of the normal and must come through as it was, here 255, 0
// and 77.
TEST(NormalMapPixels, FlatPicturesPointStraightUpAndKeepTheirAlpha) {
  struct Case {
    std::uint32_t w, h;
    std::array<std::uint8_t, 4> colour;
  };
  // The sizes are mostly edge: 1 × 1 has no neighbours at all, and 2 × 4 and 3 × 1 have no pixel
  // with neighbours on every side. A border treated as black would show up here as a slope.
  for (const Case& c : {Case{1, 1, {255, 255, 255, 255}}, Case{5, 3, {40, 200, 90, 255}},
                        Case{2, 4, {10, 10, 10, 0}}, Case{3, 1, {128, 128, 128, 77}}}) {
    for (unsigned s : kNormalMapStrengths) {
      auto map = normal_map_pixels(uniform(c.w, c.h, c.colour), c.w, c.h, s);
      EXPECT_EQ(map, uniform(c.w, c.h, {128, 128, 255, c.colour[3]})) << c.w << "x" << c.h << " N" << s;
    }
  }
}

TEST(NormalMapPixels, TheGradientTiltsTheNormal) {
  // 3 × 3 black with a white bottom-left pixel: at the centre gx = -1 and gy = 1.
  auto corner = uniform(3, 3, {0, 0, 0, 255});
  // Pixel 6 of a picture 3 wide is x = 0, y = 2. Filling three bytes from 6 * 4 turns its red,
  // green and blue white and leaves the alpha at 255.
  std::fill_n(corner.begin() + 6 * 4, 3, 255);
  // Read back as byte / 255 * 2 - 1, the expected bytes are about (0.62, 0.62, 0.49), a vector of
  // length 1. It leans to positive x and y alike, away from the dark side's flat 128, 128, 255.
  EXPECT_EQ(pixel(normal_map_pixels(corner, 3, 3, 5), 3, 1, 1), (std::array<int, 4>{206, 206, 190, 255}));
  // The top-right pixel has neighbours in columns 1 to 2 and rows 0 to 1, and the white pixel sits
  // in column 0, row 2. Even the strongest map must therefore leave it flat.
  EXPECT_EQ(pixel(normal_map_pixels(corner, 3, 3, 20), 3, 2, 0), (std::array<int, 4>{128, 128, 255, 255}))
      << "a pixel whose neighbours do not reach the white one stays flat";

  // Brighter to the right: the normal leans to negative x; brighter downwards: to positive y.
  Pixels right, down;
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) {
      // The steps run 0, 60, 120, 180, so the cast to a byte loses nothing and the slope is even.
      auto r = static_cast<std::uint8_t>(x * 60), d = static_cast<std::uint8_t>(y * 60);
      right.insert(right.end(), {r, r, r, 255});
      down.insert(down.end(), {d, d, d, 255});
    }
  // Pixel (1, 1) of a 4 × 4 picture has all eight neighbours, so the treatment of borders plays no
  // part. The ramp has no vertical change, which is why green must be exactly 128 and not merely
  // close.
  auto lean_x = pixel(normal_map_pixels(right, 4, 4, 10), 4, 1, 1);
  EXPECT_LT(lean_x[0], 128);
  EXPECT_EQ(lean_x[1], 128);
  auto lean_y = pixel(normal_map_pixels(down, 4, 4, 10), 4, 1, 1);
  EXPECT_EQ(lean_y[0], 128);
  EXPECT_GT(lean_y[1], 128);
  EXPECT_LT(pixel(normal_map_pixels(right, 4, 4, 20), 4, 1, 1)[0], lean_x[0]) << "stronger maps lean further";
}

TEST(SpecularMapPixels, OnlyTheBrighterPartsShine) {
  // The pairs pin both flat ends and the rise between them: greys up to 87 give 0, 128 and 145
  // give 53 and 89, and 204 already reaches 255.
  for (auto [grey, value] : std::vector<std::pair<int, int>>{
           {0, 0}, {86, 0}, {87, 0}, {128, 53}, {145, 89}, {204, 255}, {255, 255}}) {
    auto g = static_cast<std::uint8_t>(grey);
    EXPECT_EQ(specular_value(g, g, g), value) << "grey " << grey;
  }
  // Two pixels in one buffer. The first is white with alpha 0 and still gets 255, so transparency
  // does not darken the map; the second turns 128 into 53 and keeps its alpha of 200.
  EXPECT_EQ(specular_map_pixels({255, 255, 255, 0, 128, 128, 128, 200}),
            (Pixels{255, 255, 255, 0, 53, 53, 53, 200}))
      << "alpha kept, transparent pixels included";
}

// Each test puts real picture files and their rows in place, runs a command by its name, and then
// checks the answer, the folder and the catalogue against each other.
class ImageMapsTest : public GeneratedFilesTest {
 protected:
  // The file is written before its row, and the returned id is what the commands take. The rating
  // of 4 is there to be found again on the generated maps.
  std::int64_t picture(const std::string& name, const VImage& image) {
    media::testing_support::save(image, (folder / name).string());
    return insert_asset(db, {{"path", (folder / name).string()}, {"rating", 4}});
  }
  // A 4 × 3 RGBA picture: a horizontal ramp, its top-left pixel fully transparent.
  VImage ramp() {
    // The library has to be running before the first vips operation, and this picture is built
    // before any command could have started it.
    media::ensure_image_library();
    // Band 0 of xyz holds each pixel's x, so the columns become 0, 70, 140 and 210, all within a
    // byte.
    VImage image = (VImage::xyz(4, 3).extract_band(0) * 70).cast(VIPS_FORMAT_UCHAR);
    // The one grey band is joined twice to make three, then an opaque alpha is added. draw_rect
    // paints in place, so the lazy pipeline is first turned into a memory image of its own.
    image = image.bandjoin(image).bandjoin(image).bandjoin_const({255}).cast(VIPS_FORMAT_UCHAR).copy_memory();
    // The top-left pixel was black already, so this changes nothing but its alpha, from 255 to 0.
    image.draw_rect({0, 0, 0, 0}, 0, 0, 1, 1, VImage::option()->set("fill", true));
    // The bands began as coordinates, so their meaning as colour is set by hand; the pixel values
    // stay as they are.
    return image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  }
  // Sources and maps are both decoded this way, so comparisons see the pixels and not the
  // encoding. The bytes are copied out because the image's memory goes when the function returns.
  static Pixels rgba_of(const std::string& path) {
    auto image = media::rgba8_in_memory(VImage::new_from_file(path.c_str()), media::DecodeControl{}).value();
    const auto* data = static_cast<const std::uint8_t*>(image.data());
    return Pixels(data, data + static_cast<std::size_t>(image.width()) * image.height() * 4);
  }
  lumora::testing::Answer run(const std::string& command, const std::vector<std::int64_t>& ids) {
    return lumora::testing::call(dispatcher, app, command, {{"assetIds", ids}});
  }
  // A directory is walked in no set order, so the names are sorted to compare as lists. Folders
  // whose names end in .png are listed too.
  std::vector<std::string> pngs() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The full path must match exactly, and a count of 1 also rules out a file catalogued twice.
  std::int64_t catalogued(const std::string& name) {
    return db::query_int(db, "SELECT COUNT(*) FROM assets WHERE path=?1", (folder / name).string())
        .value_or(0);
  }
};

TEST_F(ImageMapsTest, NormalMapsAreThreePngsBesideTheSourceUnderFreeNamesAfterItInItsAlbum) {
  auto source = picture("Foto.png", ramp());
  auto album = insert_row(db, "nodes", {{"name", "Album"}, {"position", 0}, {"created_at", 0}});
  auto other = insert_asset(db, {{"path", "/F/anderes.jpg"}});
  db::execute(
      db,
      "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0), (?1, ?3, 0, 1)",
      album, source, other);
  // Taken names: a file (left byte for byte as it was) and a folder.
  { std::ofstream(folder / "Foto-N5.png") << "schon da"; }
  // A folder holds its name just as a file does, so N10 has to move on to a numbered name too.
  fs::create_directory(folder / "Foto-N10.png");

  auto answer = run("generate_normal_maps", {source});
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value.size(), 3u);
  // N5 and N10 find their names taken and get "-1"; N20 is free and keeps the plain name. The
  // answers come in order of strength.
  const std::array<std::pair<const char*, unsigned>, 3> expected = {
      std::pair{"Foto-N5-1.png", 5u}, std::pair{"Foto-N10-1.png", 10u}, std::pair{"Foto-N20.png", 20u}};
  // The expected maps are computed from the saved source, the same pixels the command had to read.
  const Pixels source_pixels = rgba_of((folder / "Foto.png").string());
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& out = answer.value[i];
    const std::string path = (folder / expected[i].first).string();
    EXPECT_EQ(out["path"], path);
    EXPECT_EQ(out["source_assets"], 1);
    EXPECT_EQ(out["width"], 4);
    EXPECT_EQ(out["height"], 3);
    EXPECT_EQ(rgba_of(path), normal_map_pixels(source_pixels, 4, 3, expected[i].second)) << path;
    auto id = out["asset_id"].get<std::int64_t>();
    EXPECT_EQ(db::query_int(db, "SELECT rating FROM assets WHERE id=?1", id), 4)
        << "inherited from the source";
    // Each map goes right behind the source, so the last one made stands first.
    EXPECT_EQ(
        db::query_int(db, "SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=?2", album, id),
        3 - static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(rgba_of((folder / "Foto-N5-1.png").string())[3], 0) << "the transparent pixel stays transparent";
  EXPECT_EQ(platform::read_file(folder / "Foto-N5.png").value(), "schon da");
  EXPECT_TRUE(fs::is_directory(folder / "Foto-N10.png"));
  // The neighbour started at 1 and made room three times, once for each map.
  EXPECT_EQ(
      db::query_int(db, "SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=?2", album, other),
      4);
  // "Foto-N10-1.png" sorts before "Foto-N10.png" because '-' comes before '.' in byte order.
  EXPECT_EQ(pngs(), (std::vector<std::string>{"Foto-N10-1.png", "Foto-N10.png", "Foto-N20.png",
                                              "Foto-N5-1.png", "Foto-N5.png", "Foto.png"}))
      << "no temporary file is left";
}

TEST_F(ImageMapsTest, SpecularMapsAreGreyPngsBesideTheirSources) {
  auto photo = picture("Foto.jpg", media::testing_support::photo_like_image(40, 30));
  { std::ofstream(folder / "Foto-specular.png") << "schon da"; }
  // A second source in the same call shows that the answers follow the order of the ids and that
  // each source gets a free name of its own: one needs a number, the other does not.
  auto odd = picture("Rampe.png", ramp());

  auto answer = run("generate_specular_maps", {photo, odd});
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value.size(), 2u);
  EXPECT_EQ(answer.value[0]["path"], (folder / "Foto-specular-1.png").string());
  EXPECT_EQ(answer.value[0]["width"], 40);
  EXPECT_EQ(answer.value[0]["height"], 30);
  EXPECT_EQ(answer.value[1]["path"], (folder / "Rampe-specular.png").string());
  EXPECT_EQ(rgba_of((folder / "Rampe-specular.png").string()),
            specular_map_pixels(rgba_of((folder / "Rampe.png").string())));
  EXPECT_EQ(catalogued("Foto-specular-1.png"), 1);
  EXPECT_EQ(catalogued("Rampe-specular.png"), 1);
}

TEST_F(ImageMapsTest, TheFirstFailureIsTheAnswerAndWhatWasMadeBeforeItStays) {
  auto good = picture("Erstes.png", ramp());
  // Four ways for a source to fail: a row whose file is missing, a .png that holds text, a video,
  // and further down an id that has no row.
  auto gone = insert_asset(db, {{"path", (folder / "Fehlt.png").string()}});
  { std::ofstream(folder / "Kaputt.png") << "kein Bild"; }
  auto broken = insert_asset(db, {{"path", (folder / "Kaputt.png").string()}});
  { std::ofstream(folder / "Film.mp4") << std::string(64, '\0'); }
  auto video = insert_asset(db, {{"path", (folder / "Film.mp4").string()}});

  for (const char* command : {"generate_normal_maps", "generate_specular_maps"}) {
    SCOPED_TRACE(command);
    // Taken before the refused runs, with Kaputt.png already in it, so any map written for one of
    // them would show up as an extra name.
    auto before = pngs();
    EXPECT_FALSE(run(command, {broken}).ok) << "an undecodable file";
    EXPECT_FALSE(run(command, {video}).ok) << "a video";
    EXPECT_EQ(run(command, {987654}).error(), "Query returned no rows");
    EXPECT_EQ(pngs(), before) << "nothing written for a refused source";
  }
  EXPECT_EQ(run("generate_normal_maps", {}).error(), "Mindestens ein Bild für Normal Maps auswählen");
  EXPECT_EQ(run("generate_specular_maps", {}).error(), "Mindestens ein Bild für Specular Maps auswählen");

  // The good source comes first: its three maps and their rows are finished before the missing
  // file stops the run, and they are not taken back.
  EXPECT_EQ(run("generate_normal_maps", {good, gone}).error(),
            "Originaldatei nicht gefunden: " + (folder / "Fehlt.png").string());
  for (const char* name : {"Erstes-N5.png", "Erstes-N10.png", "Erstes-N20.png"}) {
    EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_EQ(catalogued(name), 1) << name;
  }
  EXPECT_EQ(run("generate_specular_maps", {good, gone}).error(),
            "Originaldatei nicht gefunden: " + (folder / "Fehlt.png").string());
  EXPECT_EQ(catalogued("Erstes-specular.png"), 1);
}

}  // namespace
}  // namespace lumora::editing
