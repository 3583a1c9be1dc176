// EXIF values as an import stores them and asset_data answers them: camera texts written the odd ways
// real cameras write them, and GPS directories whose tags are not in ascending order.
#include <gtest/gtest.h>

#include "import/import_support.h"
#include "media/exif_fixtures.h"

namespace lumora {
namespace {

using B = testing::ExifBlockBuilder;
using import::testing_support::ImportFixture;

class ExifImport : public ImportFixture {
 protected:
  // Imports one JPEG per block and answers asset_data of each, in the order given.
  std::vector<Json> import_blocks(const std::vector<std::string>& blocks) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      std::string path = (source / ("p" + std::to_string(i) + ".jpg")).string();
      testing::write_jpeg_with_block(path, blocks[i]);
      paths.push_back(path);
    }
    // A single import after all files are written, so that it finds every one of them.
    import_folder(source.string());
    std::vector<Json> records;
    for (const auto& path : paths) {
      // Asked by path, so the records follow the order of the blocks whatever order the import
      // took.
      auto answer = lumora::testing::call(dispatcher, app, "asset_data_for_path", {{"path", path}});
      // An ASSERT cannot be used in a function that returns a value. A failed answer still adds
      // its record, which keeps the indices in step with the blocks.
      EXPECT_TRUE(answer.ok) << answer.error();
      records.push_back(answer.value);
    }
    return records;
  }
};

// The text is split at its NULs, and the first component that is not blank counts, with outer
// spaces removed. From "  \0 Nikon D70 \0" the two spaces are skipped and "Nikon D70" remains; if
// nothing is filled, the value is null.
TEST_F(ExifImport, AsciiTextIsItsFirstFilledComponent) {
  struct Case {
    const char* name;
    std::uint16_t tag;
    // A std::string built from an s literal keeps the embedded NULs; a plain C string would end at
    // the first one.
    std::string bytes;
    const char* key;
    // Json rather than a string, so that a case can expect null.
    Json expected;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"second string after the model", 0x0110, "ION230\0F\0"s, "camera_model", "ION230"},
      {"padded with NULs", 0x0110, "CYBERSHOT\0\0\0\0"s, "camera_model", "CYBERSHOT"},
      {"one terminator", 0x010F, "SONY\0"s, "camera_make", "SONY"},
      {"two terminators", 0x010F, "SONY\0\0"s, "camera_make", "SONY"},
      {"empty strings first", 0x010F, "\0\0Canon\0"s, "camera_make", "Canon"},
      {"a blank string first", 0x0110, "  \0 Nikon D70 \0"s, "camera_model", "Nikon D70"},
      {"only NULs", 0x0110, "\0\0\0\0"s, "camera_model", nullptr},
      {"no terminator", 0x010F, "FUJIFILM"s, "camera_make", "FUJIFILM"},
      {"the area text's description", 0x010E, "\0Hafen\0Altstadt\0"s, "gps_area", "Hafen"},
  };
  std::vector<std::string> blocks;
  // ascii_bytes stores the bytes as given. The ascii helper would append a terminator and spoil
  // the case that has none.
  for (const auto& c : cases) blocks.push_back(B().ascii_bytes(B::kIfd0, c.tag, c.bytes).build());
  // The lens sits in the EXIF directory and follows the same rule.
  blocks.push_back(B().ascii_bytes(B::kExif, 0xA434, "EF50mm f/1.8 II\0\0\0"s).build());
  auto records = import_blocks(blocks);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(records[i][cases[i].key], cases[i].expected);
  }
  // The lens block was added after the nine cases, so its record is the last and the loop above
  // does not reach it.
  EXPECT_EQ(records.back()["lens"], "EF50mm f/1.8 II");
}

TEST_F(ExifImport, GpsIsReadWhateverTheOrderOfItsTags) {
  using R = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Degrees, minutes and seconds as fractions: 53 + 33/60 + 0/3600 = 53.55 north or south, and 10
  // east or west.
  const R lat = {{53, 1}, {33, 1}, {0, 1}}, lon = {{10, 1}, {0, 1}, {0, 1}};
  // Each case adds the GPS tags in the order of its list; the directory keeps that order.
  struct Case {
    const char* name;
    std::vector<std::uint16_t> order;
  };
  const std::vector<Case> cases = {
      {"ascending", {0x0001, 0x0002, 0x0003, 0x0004, 0x0010, 0x0011}},
      {"image direction first", {0x0010, 0x0011, 0x0001, 0x0002, 0x0003, 0x0004}},
      {"descending", {0x0011, 0x0010, 0x0004, 0x0003, 0x0002, 0x0001}},
      {"coordinates before references", {0x0002, 0x0004, 0x0011, 0x0001, 0x0010, 0x0003}},
  };
  std::vector<std::string> blocks;
  for (const auto& c : cases) {
    B b;
    // Without this the builder sorts by tag and all four cases would yield the same block.
    b.unsorted();
    // The builder appends the GPS pointer 0x8825 after this tag, so the main directory stays
    // ascending and only the GPS directory is out of order.
    b.ascii(B::kIfd0, 0x010F, "Apple");
    for (std::uint16_t tag : c.order) {
      switch (tag) {
        case 0x0001:
          b.ascii(B::kGps, tag, "S");
          break;
        case 0x0002:
          b.rationals(B::kGps, tag, lat);
          break;
        case 0x0003:
          b.ascii(B::kGps, tag, "W");
          break;
        case 0x0004:
          b.rationals(B::kGps, tag, lon);
          break;
        case 0x0010:
          b.ascii(B::kGps, tag, "T");
          break;
        case 0x0011:
          // 27000/100 is 270 degrees. Its eight bytes do not fit the entry's four-byte value
          // field, so the entry holds an offset, as the coordinates' entries do.
          b.rationals(B::kGps, tag, {{27000, 100}});
          break;
      }
    }
    blocks.push_back(b.build());
  }
  auto records = import_blocks(blocks);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Ends the test before get<double> below is asked to convert a value that is not a number.
    ASSERT_TRUE(records[i]["gps_latitude"].is_number()) << records[i].dump();
    ASSERT_TRUE(records[i]["gps_longitude"].is_number()) << records[i].dump();
    // The sign comes from the references: "S" turns 53.55 into -53.55 and "W" turns 10 into -10,
    // also where the reference follows its coordinate.
    EXPECT_NEAR(records[i]["gps_latitude"].get<double>(), -53.55, 1e-9);
    EXPECT_NEAR(records[i]["gps_longitude"].get<double>(), -10.0, 1e-9);
    EXPECT_EQ(records[i]["camera_make"], "Apple");
  }
}

}  // namespace
}  // namespace lumora
