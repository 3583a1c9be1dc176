// Turning catalogued pictures in place, through the real command table and dispatcher: real files,
// the real touch, our own executable as the turning child, a real catalogue and its thumbnails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image_turn.h"
#include "media/image_fixtures.h"
#include "media/preview_cache.h"
#include "media/thumbnail_fixture.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::imaging {
namespace {

namespace fs = std::filesystem;
using media::testing_support::quadrant_image;
using media::testing_support::read_back;
using media::testing_support::run_tool;
using media::testing_support::save;
using vips::VImage;

// 2 January 2020: far from the time of the test, so a time that was not put back shows.
constexpr std::int64_t kOldTime = 1577923200;

// Positions as the viewer sees them. The quadrant picture starts with red at the top left, so one
// turn to the right gives TopRight and one to the left gives BottomLeft.
enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

// Where the red quadrant of `quadrant_image` lies in a decoded picture.
Corner red_corner(const VImage& image) {
  int w = image.width() / 2, h = image.height() / 2;
  // Averages the middle half of a quadrant, a quarter away from its edges, so that compression
  // blur at the borders does not count. For a 600 × 800 picture the top-right probe starts at
  // (375, 100) and covers 150 × 200 pixels.
  auto red = [&](int left, int top) {
    return media::testing_support::mean_colour(image, left + w / 4, top + h / 4, w / 2, h / 2)[0] > 200;
  };
  if (red(0, 0)) return Corner::TopLeft;
  if (red(w, 0)) return Corner::TopRight;
  if (red(0, h)) return Corner::BottomLeft;
  // Reached by elimination: this quadrant is not sampled, so the answer means that the other three
  // are not red.
  return Corner::BottomRight;
}

// The whole file, empty when there is none.
std::string bytes_of(const std::string& path) {
  auto bytes = platform::read_file(path);
  return bytes ? *bytes : std::string();
}

// Three times -s prints bare values, one per line in the order of the tags asked for, and -n keeps
// them as raw numbers. A tag the file lacks prints no line at all, so an expected text also proves
// absence.
std::string exiftool_values(const std::string& path, const std::vector<std::string>& tags) {
  platform::Command c("/usr/bin/exiftool");
  c.add_args({"-s", "-s", "-s", "-n"});
  c.add_args(tags);
  c.arg(path);
  c.stdout_mode = platform::Stdio::Pipe;
  return platform::run_command(c).out;
}

// Gives the tests a catalogue, a source folder and a private temporary folder. Tests make a
// picture, put its time back and catalogue it, then send the command and compare file, row and
// folder contents.
class RotateAsset : public media::testing_support::ThumbnailFixture {
 protected:
  void SetUp() override {
    ThumbnailFixture::SetUp();
    // This setting lives outside the fixture, so TearDown has to clear it again for tests that run
    // later in the same process.
    set_rotate_child_executable(media::testing_support::lumora_executable());
    // The stamp files go to a temporary folder of this test alone, where a left-over one shows.
    temp = dir.path() / "tmp";
    fs::create_directories(temp);
    const char* previous = std::getenv("TMPDIR");
    // Copied into a string at once, because the pointer from getenv may no longer hold after the
    // setenv below.
    if (previous) previous_tmpdir = previous;
    ::setenv("TMPDIR", temp.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset before is removed again instead of being left behind with an empty
    // value.
    if (previous_tmpdir) {
      ::setenv("TMPDIR", previous_tmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    set_rotate_child_executable(std::nullopt);
    ThumbnailFixture::TearDown();
  }

  // A catalogued 800 × 600 quadrant picture in the given format, last changed at kOldTime.
  std::pair<std::int64_t, std::string> catalogued(const std::string& name, vips::VOption* options = nullptr) {
    std::string path = (source / name).string();
    save(quadrant_image(800, 600), path, options);
    return {add_old(path), path};
  }
  // Call this after the last write to the file: writing renews the modification time, and the
  // tests compare it with kOldTime after the turn. The time is set first, so the file already
  // carries it when it enters the catalogue.
  std::int64_t add_old(const std::string& path) {
    EXPECT_TRUE(platform::set_modified_time(path, timespec{kOldTime, 0}));
    return add_asset(path);
  }

  // Sends the command by name with its arguments, so that argument checks are exercised together
  // with the turn. The answer holds either a value or an error text.
  lumora::testing::Answer rotate(std::int64_t id, const std::string& direction) {
    return call("rotate_asset", {{"id", id}, {"direction", direction}});
  }

  std::int64_t mtime(const std::string& path) {
    return platform::file_modified_timestamp(platform::file_status(path).value());
  }
  // Names of what lies in the private temporary folder; an empty list after a command means that
  // no stamp file stayed behind.
  std::vector<std::string> temp_entries() { return names_in(temp.string()); }

  fs::path temp;
  // Empty when TMPDIR was not set at all, which TearDown treats differently from a variable set to
  // an empty text.
  std::optional<std::string> previous_tmpdir;
};

TEST_F(RotateAsset, AQuarterTurnKeepsTheTimeAndRenewsSizeRowAndThumbnail) {
  struct Case {
    std::string direction;
    Corner red;  // where the top-left quadrant ends up
  };
  for (const Case& c : {Case{"right", Corner::TopRight}, Case{"left", Corner::BottomLeft}}) {
    SCOPED_TRACE(c.direction);
    // Drops the events of the previous direction, since the check at the end of the loop expects
    // exactly one.
    app.clear_events();
    auto [id, path] = catalogued("Foto-" + c.direction + ".jpg");
    // Kept to show that the file was really rewritten; a matching size in the row would also hold
    // for an untouched file.
    std::string before = bytes_of(path);

    auto answer = rotate(id, c.direction);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, nullptr);

    VImage turned = read_back(path);
    // 800 × 600 becomes 600 × 800 for both directions, so the size alone cannot tell right from
    // left; the red corner below does.
    EXPECT_EQ(turned.width(), 600);
    EXPECT_EQ(turned.height(), 800);
    EXPECT_EQ(red_corner(turned), c.red);
    EXPECT_EQ(mtime(path), kOldTime);

    auto db = connect();
    // Reads the row directly from the database, so the checks cover what the command stored and
    // not merely what it answered.
    db::Statement s(db,
                    "SELECT file_size, modified_at, width, height, thumb_path, thumbnail_version "
                    "FROM assets WHERE id=?1");
    s.bind(1, id);
    ASSERT_TRUE(s.step());
    auto on_disk = platform::file_status(path)->size;
    EXPECT_EQ(s.int64(0), on_disk);
    EXPECT_NE(bytes_of(path), before);
    // The row must agree with the time put back on the file, or the picture would look changed to
    // a later comparison of the two.
    EXPECT_EQ(s.int64(1), kOldTime);
    EXPECT_EQ(s.int64(2), 600);
    EXPECT_EQ(s.int64(3), 800);
    std::string thumb = s.text(4);
    EXPECT_EQ(s.int64(5), media::thumbnail_version_for_source(path));
    VImage thumbnail = read_back(thumb);
    // Portrait thumbnail with red in the new corner: it was made from the turned picture, not kept
    // from the landscape one.
    EXPECT_LT(thumbnail.width(), thumbnail.height());
    EXPECT_EQ(red_corner(thumbnail), c.red);

    auto events = app.events_named("catalog-changed");
    // One turn announces one change, and the event carries no payload.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, nullptr);
    EXPECT_EQ(temp_entries(), std::vector<std::string>{});
  }
}

TEST_F(RotateAsset, EveryFormatIsWrittenBackInItsOwnFormat) {
  // The HEIC picture is encoded by heif-enc from a PNG. That PNG stays outside the source folder,
  // so it is not among the pictures being turned.
  std::string heic_source = dir.file("Handy-quelle.png");
  save(quadrant_image(800, 600), heic_source);
  run_tool("/usr/bin/heif-enc", {"-q", "90", "-o", (source / "Handy.heic").string(), heic_source});
  struct Case {
    std::string name;
    std::string loader;
  };
  for (const Case& c : {Case{"Scan.png", "pngload"}, Case{"Scan.tif", "tiffload"},
                        Case{"Web.webp", "webpload"}, Case{"Handy.heic", "heifload"}}) {
    SCOPED_TRACE(c.name);
    std::string path = (source / c.name).string();
    // The HEIC file is already there from heif-enc; the other three are written here, the WebP
    // without loss so that its pixels can be compared exactly at the end.
    if (!fs::exists(path)) {
      save(quadrant_image(800, 600), path,
           c.name == "Web.webp" ? VImage::option()->set("lossless", true) : nullptr);
    }
    std::int64_t id = add_old(path);
    auto answer = rotate(id, "right");
    ASSERT_TRUE(answer.ok) << answer.error();
    VImage turned = read_back(path);
    // A prefix test: rfind from position 0 matches only at the start, so a loader name with a
    // suffix, such as pngload_buffer, passes too. It shows that the content, not just the file
    // extension, kept its format.
    EXPECT_EQ(std::string(turned.get_string("vips-loader")).rfind(c.loader, 0), 0u)
        << turned.get_string("vips-loader");
    EXPECT_EQ(turned.width(), 600);
    EXPECT_EQ(turned.height(), 800);
    EXPECT_EQ(red_corner(turned), Corner::TopRight);
    EXPECT_EQ(mtime(path), kOldTime);
  }
  // A lossless WebP stays lossless: every pixel is the original's, turned.
  VImage expected = quadrant_image(800, 600).rot90();
  VImage webp = read_back((source / "Web.webp").string());
  // Compares the three colour bands alone, so an additional alpha band would not upset the
  // subtraction. A largest difference of 0 means that no pixel moved or changed.
  EXPECT_EQ((webp.extract_band(0, VImage::option()->set("n", 3)) - expected).abs().max(), 0.0);
}

TEST_F(RotateAsset, ThePictureIsTurnedAsShownAndItsMetadataStay) {
  // Stored landscape, shown portrait (orientation 6): the turn starts from what the user sees.
  auto [id, path] = catalogued("Kamera.jpg");
  // The # writes the raw number instead of a description, and -overwrite_original keeps exiftool
  // from leaving a backup copy beside the picture.
  run_tool("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Orientation#=6", "-Make=Testkamera",
                                 "-XMP-dc:Title=Urlaub", path});
  // exiftool has just rewritten the file and so renewed its time; without this the last check
  // would compare against the wrong starting point.
  ASSERT_TRUE(platform::set_modified_time(path, timespec{kOldTime, 0}));

  auto answer = rotate(id, "right");
  ASSERT_TRUE(answer.ok) << answer.error();
  VImage turned = read_back(path);
  // Stored 800 × 600 with orientation 6, the picture is shown as 600 × 800 with red at the top
  // right. Turned right from there it is 800 × 600 with red at the bottom right. Ignoring the
  // orientation would give 600 × 800.
  EXPECT_EQ(turned.width(), 800);
  EXPECT_EQ(turned.height(), 600);
  EXPECT_EQ(red_corner(turned), Corner::BottomRight);
  // Orientation is 1 because the turn is now in the pixels; a remaining 6 would make viewers turn
  // the picture once more.
  EXPECT_EQ(exiftool_values(path, {"-Orientation", "-Make", "-XMP-dc:Title"}), "1\nTestkamera\nUrlaub\n");
  EXPECT_EQ(mtime(path), kOldTime);
}

// The application segments, which hold JFIF, EXIF, XMP and colour profiles, and the comment
// segment.
bool is_metadata(unsigned char marker) { return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE; }
bool is_quantisation(unsigned char marker) { return marker == 0xDB; }
bool is_progressive_frame(unsigned char marker) { return marker == 0xC2; }

// The segments of a JPEG before its first scan whose marker `wanted` picks, in order, whole.
std::vector<std::string> jpeg_segments(const std::string& bytes, bool (*wanted)(unsigned char)) {
  std::vector<std::string> out;
  // Skips the two bytes of the start-of-image marker, which has no length field.
  std::size_t at = 2;
  // Marker and length need four bytes; the walk ends quietly when fewer are left or when no marker
  // begins here.
  while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
    auto marker = static_cast<unsigned char>(bytes[at + 1]);
    // After the start of scan comes compressed data that cannot be skipped by a length, so the
    // walk must stop here.
    if (marker == 0xDA) break;
    // Big-endian, and counting its own two bytes but not the marker's. Length bytes 00 43 mean 67,
    // so the whole segment takes 69 bytes and the next one starts that far on.
    std::size_t length =
        static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]);
    if (wanted(marker)) out.push_back(bytes.substr(at, 2 + length));
    at += 2 + length;
  }
  return out;
}

// A quarter turn transposes a quantisation table, which moves its entries but keeps their values.
// Sorting the bytes within a segment makes a table and its transposed form equal, while tables of
// another quality still differ. The order of the segments is kept.
std::vector<std::string> sorted_bytes(std::vector<std::string> segments) {
  for (auto& segment : segments) std::sort(segment.begin(), segment.end());
  return segments;
}

// The payload starts at byte 4, after marker and length. XMP shares the marker with EXIF but
// begins with another identifier, so it is not matched and stays in the comparison.
bool is_exif_segment(const std::string& segment) { return segment.compare(4, 4, "Exif") == 0; }

TEST_F(RotateAsset, FourTurnsOfAJpegGiveBackItsPixels) {
  std::string thumb = dir.file("Vorschau.jpg");
  save(quadrant_image(160, 120), thumb);
  struct Case {
    std::string name;
    int width, height;
    int quality;        // from 90 on without chroma subsampling: blocks of 8 pixels, else of 16
    bool whole_blocks;  // both sides a multiple of the blocks
    bool progressive = false;
  };
  // 800 and 608 are multiples of 16 (50 and 38 blocks), so whole blocks can be moved about. 600 is
  // 37.5 blocks of 16, which leaves half blocks at one edge and forces a new encoding.
  for (const Case& c :
       {Case{"Kamera.jpg", 800, 608, 90, true}, Case{"Progressiv.jpg", 800, 608, 90, true, true},
        Case{"Handy.jpg", 800, 608, 75, true}, Case{"Halbblock.jpg", 800, 600, 75, false}}) {
    SCOPED_TRACE(c.name);
    std::string path = (source / c.name).string();
    save(media::testing_support::photo_like_image(c.width, c.height), path,
         VImage::option()
             ->set("Q", c.quality)
             ->set("profile", "srgb")
             ->set("optimize_coding", true)
             ->set("interlace", c.progressive));
    // Fills the file with metadata a turn could lose or leave stale: texts, a comment, the
    // picture's size in EXIF and an embedded preview read from the file made above.
    run_tool("/usr/bin/exiftool",
             {"-q", "-overwrite_original", "-Make=Testkamera", "-XMP-dc:Title=Urlaub", "-Comment=Notiz",
              "-ExifImageWidth=" + std::to_string(c.width), "-ExifImageHeight=" + std::to_string(c.height),
              "-ThumbnailImage<=" + thumb, path});
    std::int64_t id = add_old(path);
    std::string original = bytes_of(path);
    // Decoded pixels of the file as saved, not of the generated image, so the loss of the first
    // JPEG encoding does not count as a difference.
    VImage pixels = read_back(path);

    for (int turn = 1; turn <= 4; ++turn) {
      auto answer = rotate(id, "right");
      ASSERT_TRUE(answer.ok) << answer.error();
      // Checked after the first turn, when width and height are swapped; after the fourth they
      // would equal the old values even if nothing had updated them. The preview tag is asked for
      // but has no line in the expected text.
      if (turn == 1) {
        EXPECT_EQ(exiftool_values(path, {"-Make", "-XMP-dc:Title", "-Orientation", "-ExifImageWidth",
                                         "-ExifImageHeight", "-ThumbnailImage", "-ProfileDescription"}),
                  "Testkamera\nUrlaub\n1\n" + std::to_string(c.height) + "\n" + std::to_string(c.width) +
                      "\nsRGB\n")
            << "the old picture's embedded preview goes";
      }
    }
    EXPECT_EQ(mtime(path), kOldTime);
    std::string now = bytes_of(path);
    VImage back = read_back(path);
    ASSERT_EQ(back.width(), c.width);
    ASSERT_EQ(back.height(), c.height);
    // The largest difference of any single value, so that one wrong block is enough to show, where
    // an average would hide it.
    double difference = (back - pixels).abs().max();
    if (c.whole_blocks) {
      EXPECT_EQ(difference, 0.0);
      // The size may move by 3 percent, since the same picture data can be packed a little
      // differently and the EXIF block changes.
      EXPECT_NEAR(static_cast<double>(now.size()), static_cast<double>(original.size()),
                  original.size() * 0.03);
      // Every segment but the EXIF block (its orientation, size and preview link) is the original's.
      auto before = jpeg_segments(original, is_metadata), after = jpeg_segments(now, is_metadata);
      std::erase_if(before, is_exif_segment);
      std::erase_if(after, is_exif_segment);
      EXPECT_EQ(after, before);
      // A progressive picture stays progressive and a baseline one stays baseline.
      EXPECT_EQ(jpeg_segments(now, is_progressive_frame).size(), c.progressive ? 1u : 0u);
    } else {
      // Written anew (its own quantisation tables) on the turn that met the half blocks, and still
      // close everywhere: partial blocks left unturned would show as a wrong stripe at an edge.
      EXPECT_NE(sorted_bytes(jpeg_segments(now, is_quantisation)),
                sorted_bytes(jpeg_segments(original, is_quantisation)));
      EXPECT_LT(difference, 24.0);
    }
  }
}

bool is_comment(unsigned char marker) { return marker == 0xFE; }
bool is_restart_interval(unsigned char marker) { return marker == 0xDD; }
bool is_jfif_header(unsigned char marker) { return marker == 0xE0; }

// A comment, the JFIF header with its own small preview, restart markers and an XMP orientation
// come through a turn, with and without a new encoding: only what the turn must change changes.
TEST_F(RotateAsset, CommentJfifPreviewRestartsAndXmpOrientationComeThroughATurn) {
  struct Case {
    std::string name;
    int width, height, quality;
    bool lossless;
  };
  // Both kinds of turn are covered: 608 rows divide into whole blocks, 600 rows do not at this
  // quality, so the second picture is encoded anew.
  for (const Case& c : {Case{"Ganz.jpg", 800, 608, 90, true}, Case{"Halb.jpg", 800, 600, 75, false}}) {
    SCOPED_TRACE(c.name);
    std::string path = (source / c.name).string();
    save(media::testing_support::photo_like_image(c.width, c.height), path,
         VImage::option()->set("Q", c.quality)->set("restart_interval", 2));
    // Orientation is set in EXIF and in XMP alike, so a turn that resets just one of them fails
    // the tag check below.
    run_tool("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Comment=Notiz", "-Orientation#=6",
                                   "-XMP-tiff:Orientation#=6", path});
    // A JFIF header with a preview of 2 × 2 pixels, as some scanners and old cameras write it.
    std::string bytes = bytes_of(path);
    // Makes sure that the header inserted below is the only one, as the later comparison expects a
    // single segment.
    ASSERT_TRUE(jpeg_segments(bytes, is_jfif_header).empty());
    // The length 14 is given explicitly because the text contains zero bytes and would otherwise
    // end at the first. The 12 bytes after it are the 2 × 2 preview pixels at three bytes each.
    const std::string jfif =
        std::string("JFIF\0\x01\x02\x00\x00\x01\x00\x01\x02\x02", 14) + std::string(12, '\x7f');
    std::string segment = "\xFF\xE0";
    // The length field counts itself: 26 bytes of payload plus 2 make 28, stored with the high
    // byte first as 00 1C.
    segment += static_cast<char>((jfif.size() + 2) >> 8);
    segment += static_cast<char>((jfif.size() + 2) & 0xFF);
    segment += jfif;
    // Position 2 lies directly behind the start-of-image marker, where a JFIF header belongs.
    bytes.insert(2, segment);
    ASSERT_TRUE(platform::write_file_atomically(path, bytes).ok());
    // copy_memory decodes the picture now. libvips reads lazily, and the file at this path is
    // about to be replaced by the turned one.
    VImage shown = VImage::new_from_file(path.c_str()).autorot().copy_memory();
    std::int64_t id = add_old(path);

    auto answer = rotate(id, "right");
    ASSERT_TRUE(answer.ok) << answer.error();
    std::string now = bytes_of(path);
    VImage turned = read_back(path);
    ASSERT_EQ(turned.width(), shown.height());
    // An average in steps of 0 to 255. Even with moved blocks the decoder may round differently,
    // so the limit is small but not 0; a new encoding gets more room.
    EXPECT_LT((turned - shown.rot90()).abs().avg(), c.lossless ? 1.5 : 4.0);
    EXPECT_EQ(exiftool_values(path, {"-Orientation", "-XMP-tiff:Orientation", "-Comment"}), "1\n1\nNotiz\n");
    EXPECT_EQ(jpeg_segments(now, is_comment), jpeg_segments(bytes, is_comment));
    EXPECT_EQ(jpeg_segments(now, is_restart_interval), jpeg_segments(bytes, is_restart_interval));
    if (c.lossless) {
      // Compared for the lossless turn, where the header must come through byte for byte, its
      // preview included.
      EXPECT_EQ(jpeg_segments(now, is_jfif_header), std::vector<std::string>{segment});
    }
  }
}

TEST_F(RotateAsset, EveryOrientationIsTurnedAsShownWithoutLoss) {
  // Orientations 2, 4, 5 and 7 are mirrored, so a turn has to combine mirroring and rotation
  // correctly; the test covers all eight in both directions, 16 files in total.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (const std::string direction : {"right", "left"}) {
      SCOPED_TRACE(std::to_string(orientation) + " " + direction);
      std::string path = (source / ("Foto-" + std::to_string(orientation) + direction + ".jpg")).string();
      save(media::testing_support::photo_like_image(800, 608), path, VImage::option()->set("Q", 95));
      run_tool("/usr/bin/exiftool",
               {"-q", "-overwrite_original", "-Orientation#=" + std::to_string(orientation), path});
      // What the user sees, turned: libvips puts the picture upright on its own.
      VImage shown = VImage::new_from_file(path.c_str()).autorot().copy_memory();
      VImage expected = direction == "right" ? shown.rot90() : shown.rot270();
      // The complete file before the turn, kept for the comparison of its quantisation tables at
      // the end of the loop.
      std::string tables = bytes_of(path);

      auto answer = rotate(add_old(path), direction);
      ASSERT_TRUE(answer.ok) << answer.error();
      VImage turned = read_back(path);
      // Sizes are asserted before the subtraction, so that a wrong turn ends here with a clear
      // message.
      ASSERT_EQ(turned.width(), expected.width());
      ASSERT_EQ(turned.height(), expected.height());
      EXPECT_LT((turned - expected).abs().avg(), 1.5);
      EXPECT_EQ(exiftool_values(path, {"-Orientation"}), "1\n");
      // A new encoding would have brought its own quantisation tables (a turn only transposes them).
      EXPECT_EQ(sorted_bytes(jpeg_segments(bytes_of(path), is_quantisation)),
                sorted_bytes(jpeg_segments(tables, is_quantisation)));
    }
  }
}

TEST_F(RotateAsset, RefusalsLeaveFileRowAndTemporaryFolderAsTheyWere) {
  auto [photo, photo_path] = catalogued("Foto.jpg");
  std::string whole = bytes_of(photo_path);
  std::string broken = (source / "Abgebrochen.jpg").string();
  // A third of the file keeps the start of the JPEG but loses much of its picture data, so it is
  // recognised as an image and fails while being decoded.
  platform::write_file_atomically(broken, whole.substr(0, whole.size() / 3)).value();
  auto [gif, gif_path] = catalogued("Animation.gif");
  // Two pages: only the first would come back.
  std::string pages = (source / "Seiten.tif").string();
  // The page height is set on a copy, as libvips images can share their header. 1200 rows at 600
  // per page make two pages.
  VImage two_pages = quadrant_image(800, 1200).copy();
  two_pages.set("page-height", 600);
  save(two_pages, pages);

  // Failures inside the turning child share this beginning, with its reason in brackets; the first
  // five cases are refused with a plain message instead.
  const std::string turn_failed = "Bild konnte nicht gedreht werden: exit status: 1 ";
  struct Case {
    std::string what;
    std::int64_t id;
    std::string direction;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown id", 999999, "right", "Bild nicht im Katalog gefunden"},
      // The file is looked up before the direction is judged.
      {"file gone", add_asset(photo_path + ".fehlt"), "up", "No such file or directory"},
      {"Left", photo, "Left", "Drehrichtung muss left oder right sein"},
      {"up", photo, "up", "Drehrichtung muss left oder right sein"},
      {"empty", photo, "", "Drehrichtung muss left oder right sein"},
      {"text", add_old(text_file("Notiz.jpg")), "right", turn_failed + "(Die Datei ist kein lesbares Bild)"},
      {"truncated", add_old(broken), "left",
       turn_failed + "(Die Bilddaten sind beschädigt oder unvollständig)"},
      {"gif", gif, "right", turn_failed + "(Dieses Bildformat kann nicht gedreht werden: gif)"},
      {"pages", add_old(pages), "right",
       turn_failed + "(Bilder mit mehreren Seiten oder Einzelbildern können nicht gedreht werden)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = connect();
    // An unknown id has no row and gives an empty path, which skips the file and row checks below.
    std::string path = db::query_text(db, "SELECT path FROM assets WHERE id=?1", c.id).value_or("");
    std::string bytes = bytes_of(path);

    auto answer = rotate(c.id, c.direction);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.message);

    if (!path.empty() && fs::exists(path)) {
      EXPECT_EQ(bytes_of(path), bytes);
      EXPECT_EQ(mtime(path), kOldTime);
      auto r = row(c.id);
      // The row has neither size nor thumbnail before the command, so finding them still missing
      // shows that the refusal wrote nothing.
      EXPECT_EQ(r.width, 0);
      EXPECT_FALSE(r.thumb_path);
    }
    EXPECT_EQ(temp_entries(), std::vector<std::string>{});
    // The five are the photo, the truncated copy, the GIF, the two-page TIFF and the text file;
    // the path of the missing file adds none.
    EXPECT_EQ(names_in(source.string()).size(), 5u) << "no temporary file stays beside the pictures";
  }
  EXPECT_TRUE(app.events_named("catalog-changed").empty());
  // Leaving the argument out is refused as well, and the message has to name it.
  auto missing = call("rotate_asset", {{"id", photo}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("direction"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace lumora::imaging
