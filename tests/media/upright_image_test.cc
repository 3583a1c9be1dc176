// Turning a lazily decoded picture upright: every EXIF orientation gives the same pixels as turning the
// whole picture in memory, including the turns that read the rows of a sequential decode out of order.
#include <gtest/gtest.h>

#include "media/image_fixtures.h"
#include "media/image_input.h"
#include "testing/temp_dir.h"

namespace lumora::media {
namespace {

using vips::VImage;

TEST(UprightImage, EveryOrientationOfASequentialDecodeMatchesTheTurnInMemory) {
  lumora::testing::TempDir dir;
  const std::string path = dir.file("Quadrant.png");
  testing_support::save(testing_support::quadrant_image(64, 3000), path);
  const VImage whole = testing_support::read_back(path);
  for (std::uint32_t orientation = 0; orientation <= 9; ++orientation) {
    SCOPED_TRACE(orientation);
    auto decoded = decode_image_file(path, 0, DecodeControl{});
    ASSERT_TRUE(decoded.ok()) << decoded.error_message();
    auto upright = upright_image(decoded->image, orientation, DecodeControl{});
    ASSERT_TRUE(upright.ok()) << upright.error_message();
    const VImage expected = apply_image_orientation(whole, orientation);
    VImage got;
    ASSERT_NO_THROW(got = upright->copy_memory());
    ASSERT_EQ(std::pair(got.width(), got.height()), std::pair(expected.width(), expected.height()));
    EXPECT_EQ((got - expected).abs().max(), 0);
  }
}

}  // namespace
}  // namespace lumora::media
