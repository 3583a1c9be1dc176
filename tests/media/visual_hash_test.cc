// The visual signature: its bit layouts on pictures whose answer is known, its stability under
// resizing, and how it is stored.
#include "media/visual_hash.h"

#include <gtest/gtest.h>

#include "catalog/database.h"
#include "catalog/schema.h"
#include "media/image_fixtures.h"
#include "testing/temp_dir.h"

namespace lumora::media {
namespace {

using namespace testing_support;
using lumora::testing::TempDir;

// Each group of four flags becomes one hex digit, the first flag counting 8. The flags 1,0,1,1,1
// split into 1011, which is b, and a lone 1 filled up to 1000, which is 8.
TEST(BitsToHex, GroupsFourBitsFirstBitHighAndPadsTheLastGroup) {
  EXPECT_EQ(bits_to_hex({}), "");
  EXPECT_EQ(bits_to_hex({true, false, true, true, true}), "b8");
  EXPECT_EQ(bits_to_hex({false, false, false, true, true, true, true, true}), "1f");
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ImageSignature, KnownPicturesGiveTheirExactTexts) {
  TempDir dir;
  ensure_image_library();
  // Band 0 of xyz holds the column number, so column 0 becomes 0 and column 63 becomes 255. Each
  // step is about 4 levels, so the slope stays strict after the cast to bytes.
  VImage ramp = VImage::xyz(64, 48).extract_band(0) * (255.0 / 63);  // brighter to the right
  struct Case {
    std::string name;
    VImage image;
    std::string visual, perceptual, colour;
  };
  // A flat picture has no darker neighbour, so its 128 neighbour bits are 0, while its 256 mean
  // bits are 1 because a value equal to the mean counts as set. The colour text is 64 two-digit
  // bins; grey in bin 42 fits four levels per channel: 128 / 64 = 2, and 2 * 16 + 2 * 4 + 2 = 42.
  std::vector<Case> cases = {
      {"grey.png", flat_image(40, 30, {128, 128, 128}), repeat("0", 32), repeat("f", 64),
       repeat("00", 42) + "ff" + repeat("00", 21)},
      {"black.png", flat_image(40, 30, {0, 0, 0}), repeat("0", 32), repeat("f", 64), "ff" + repeat("00", 63)},
      {"white.png", flat_image(40, 30, {255, 255, 255}), repeat("0", 32), repeat("f", 64),
       repeat("00", 63) + "ff"},
      // Falling to the right: every horizontal neighbour is darker, no vertical one; the left half
      // is at or above the mean.
      {"falling.png", ramp.flip(VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR),
       repeat("f", 16) + repeat("0", 16), repeat("ff00", 16), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    save(c.image, path);
    auto signature = image_signature_from_file(path);
    ASSERT_TRUE(signature) << signature.error_message();
    EXPECT_EQ(signature->visual_hash, c.visual);
    EXPECT_EQ(signature->perceptual_hash, c.perceptual);
    EXPECT_EQ(signature->color_signature.size(), 128u);
    // An empty expected colour leaves only the length check above; the ramp's bins are not
    // compared.
    if (!c.colour.empty()) {
      EXPECT_EQ(signature->color_signature, c.colour);
    }
  }
}

// Counts differing bits digit by digit: c against 1 is 1100 ^ 0001 = 1101, three bits. The second
// text must be at least as long as the first, since std::stoi throws on the empty text past its
// end.
int hamming(const std::string& a, const std::string& b) {
  int bits = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int x = std::stoi(a.substr(i, 1), nullptr, 16) ^ std::stoi(b.substr(i, 1), nullptr, 16);
    bits += __builtin_popcount(static_cast<unsigned>(x));
  }
  return bits;
}

TEST(ImageSignature, AResizedCopyStaysWithinAFewBits) {
  TempDir dir;
  VImage photo = photo_like_image(640, 427);
  save(photo, dir.file("full.jpg"));
  save(photo.resize(0.37), dir.file("small.jpg"));
  save(photo.rot(VIPS_ANGLE_D90), dir.file("turned.jpg"));
  auto full = image_signature_from_file(dir.file("full.jpg"));
  auto small = image_signature_from_file(dir.file("small.jpg"));
  auto turned = image_signature_from_file(dir.file("turned.jpg"));
  ASSERT_TRUE(full && small && turned);
  // The limits are out of 128 and 256 bits. They leave room for JPEG loss and resampling, which
  // can tip values that lie close to a threshold.
  EXPECT_LE(hamming(full->visual_hash, small->visual_hash), 8);
  EXPECT_LE(hamming(full->perceptual_hash, small->perceptual_hash), 12);
  // A different picture is far away.
  EXPECT_GT(hamming(full->visual_hash, turned->visual_hash), 30);
}

TEST(StoreVisualHash, SignatureAndErrorReplaceEachOtherAndKeepTheEmbeddingColumns) {
  TempDir dir;
  auto db = open_database(dir.file("catalog.sqlite3"));
  ASSERT_TRUE(db) << db.error_message();
  ensure_catalog_schema(*db);
  db::execute(*db,
              "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at) "
              "VALUES (7, '/p/a.jpg', 'a.jpg', 'jpg', 1, 1, 1)");

  std::string text_file = dir.write("not-an-image.jpg", "text");
  auto failed = image_signature_from_file(text_file);
  ASSERT_FALSE(failed);
  // The result is handed over whole, so a failed signature is stored as well, as a message in
  // place of the hashes.
  ASSERT_TRUE(store_visual_hash(*db, 7, failed));
  // Relies on the row being there after the store above: an UPDATE that matches no row succeeds
  // silently, and the later checks for 3 and m would fail.
  db::execute(*db, "UPDATE asset_analysis SET embedding_version=3, embedding_model='m' WHERE asset_id=7");

  auto read = [&] {
    db::Statement s(
        *db,
        "SELECT visual_hash, perceptual_hash, color_signature, visual_hash_version, visual_hash_error, "
        "embedding_version, embedding_model, visual_hash_indexed_at FROM asset_analysis WHERE asset_id=7");
    EXPECT_TRUE(s.step());
    return std::vector<std::optional<std::string>>{s.opt_text(0), s.opt_text(1), s.opt_text(2),
                                                   s.opt_text(3), s.opt_text(4), s.opt_text(5),
                                                   s.opt_text(6), s.opt_text(7)};
  };
  auto row = read();
  EXPECT_FALSE(row[0] || row[1] || row[2]);
  // Columns are read as text, so the version number compares as a string. An error row carries the
  // version and the time stamp too.
  EXPECT_EQ(row[3], "2");
  EXPECT_EQ(row[4], failed.error_message());
  EXPECT_TRUE(row[7]);

  save(flat_image(8, 8, {0, 0, 0}), dir.file("black.png"));
  ASSERT_TRUE(store_visual_hash(*db, 7, image_signature_from_file(dir.file("black.png"))));
  row = read();
  EXPECT_EQ(row[0], std::string(32, '0'));
  EXPECT_FALSE(row[4]);
  EXPECT_EQ(row[5], "3");
  EXPECT_EQ(row[6], "m");

  // A database failure is reported, not swallowed.
  db::execute(*db, "DROP TABLE asset_analysis");
  EXPECT_FALSE(store_visual_hash(*db, 7, failed));
}

}  // namespace
}  // namespace lumora::media
