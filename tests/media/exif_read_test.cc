/*
 * Checks how photo metadata is read, from real files and from hand-built EXIF blocks. Some tests
 * have external tools make and tag an image and pass its path to read_exif or exif_orientation;
 * others build a block tag by tag and pass it to exif_fields_from_block, or wrap it in a JPEG
 * first. Input without usable metadata must come back as an empty ExifFields or nullopt, field by
 * field where only one value is bad. Calls that might hang run on threads of their own, so that a
 * time limit can end the wait. vips, heif-enc, exiftool and ffmpeg must be installed for the tests
 * that call them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/exif.h"
#include "media/exif_fixtures.h"
#include "media/exif_format.h"
#include "testing/temp_dir.h"

namespace lumora::media {
namespace {

using testing::ExifBlockBuilder;
using testing::TempDir;
using B = ExifBlockBuilder;

// EXIF date texts such as "2021:07:04 18:30:00" carry no zone here, so this value holds only if
// the reader takes them as UTC, whatever the zone of the machine.
constexpr std::int64_t kJuly4th2021 = 1625423400;  // 2021-07-04 18:30:00 UTC

// An image of `extension` made by vips (HEIC through heif-enc), then tagged by exiftool.
std::string tagged_image(const TempDir& dir, const std::string& extension,
                         const std::vector<std::string>& tags) {
  // Both names contain the extension, so a loop over several extensions can share one directory. A
  // second call with the same extension and directory writes the same photo path again.
  std::string png = dir.file("base-" + extension + ".png");
  std::string path = dir.file("photo." + extension);
  // The checks in this function are EXPECT, not ASSERT, because a fatal gtest assertion returns
  // without a value and so compiles only in functions returning void. A failed tool is recorded
  // and the caller still gets the path.
  if (extension == "heic") {
    EXPECT_EQ(testing::run_tool({"vips", "black", png, "64", "48", "--bands", "3"}), 0);
    EXPECT_EQ(testing::run_tool({"heif-enc", "-q", "50", "-o", path, png}), 0);
  } else {
    EXPECT_EQ(testing::run_tool({"vips", "black", path, "64", "48", "--bands", "3"}), 0);
  }
  // With -overwrite_original exiftool leaves no backup copy beside the photo, and the second -q
  // silences its warnings as well. The tags go in before the path, one argument each.
  std::vector<std::string> argv = {"exiftool", "-q", "-q", "-overwrite_original"};
  argv.insert(argv.end(), tags.begin(), tags.end());
  argv.push_back(path);
  EXPECT_EQ(testing::run_tool(argv), 0);
  return path;
}

TEST(ExifRead, EveryFieldFromFilesOfEachContainer) {
  TempDir dir;
  // The coordinates are given as positive numbers with S and W beside them, so the minus signs
  // expected below can come only from the reader applying the reference tags.
  const std::vector<std::string> tags = {
      "-Make=Canon",
      "-Model=Canon EOS 5D",
      "-LensModel=EF50mm f/1.8 II",
      "-ISO=200",
      "-FNumber=2.8",
      "-ExposureTime=1/125",
      "-FocalLength=50",
      "-DateTimeOriginal=2021:07:04 18:30:00",
      "-GPSLatitude=53.55",
      "-GPSLatitudeRef=S",
      "-GPSLongitude=10.5",
      "-GPSLongitudeRef=W",
      "-GPSAreaInformation=Hafen",
      // The thumbnail directory's make must not leak into the primary image's values.
      "-IFD1:Make=Thumbnail Maker",
  };
  // One set of expected values serves all five containers: wherever a format stores its EXIF data,
  // the same texts and numbers must come out.
  for (std::string extension : {"jpg", "tif", "png", "webp", "heic"}) {
    SCOPED_TRACE(extension);
    ExifFields f = read_exif(tagged_image(dir, extension, tags));
    EXPECT_EQ(f.camera_make, "Canon");
    EXPECT_EQ(f.camera_model, "Canon EOS 5D");
    EXPECT_EQ(f.lens, "EF50mm f/1.8 II");
    EXPECT_EQ(f.iso, "200");
    EXPECT_EQ(f.aperture, "f/2.8");
    EXPECT_EQ(f.shutter, "1/125 s");
    EXPECT_EQ(f.focal_length, "50 mm");
    EXPECT_EQ(f.captured_at, kJuly4th2021);
    // Guards the two dereferences below. As a fatal check it ends the whole test, so the remaining
    // extensions are not tried after a failure here.
    ASSERT_TRUE(f.gps_latitude && f.gps_longitude);
    EXPECT_NEAR(*f.gps_latitude, -53.55, 1e-9);
    EXPECT_NEAR(*f.gps_longitude, -10.5, 1e-9);
    EXPECT_EQ(f.gps_area, "Hafen");
  }
}

TEST(ExifRead, FilesWithoutUsableExifGiveNoValues) {
  TempDir dir;
  std::string plain = dir.file("plain.jpg");
  // The [strip] suffix is a save option that vips takes off the file name, so the image lands at
  // the path in plain and carries no metadata.
  ASSERT_EQ(testing::run_tool({"vips", "black", plain + "[strip]", "16", "16"}), 0);
  std::string random = dir.write("random.jpg", std::string(4096, '\x5a'));
  std::string empty = dir.write("empty.jpg", "");
  // A JPEG whose EXIF segment holds a broken TIFF header and garbage offsets.
  std::string broken = dir.file("broken.jpg");
  // The explicit length keeps the NUL in the header, at which a plain C string would end. Read as
  // little endian, the last four header bytes put the first directory at offset 0x7fffffff, far
  // beyond the 72 bytes of this block.
  testing::write_jpeg_with_block(broken, std::string("II*\0\xff\xff\xff\x7f", 8) + std::string(64, '\xff'));
  // A real block cut off in the middle of its directory.
  std::string full = ExifBlockBuilder()
                         .ascii(B::kIfd0, 0x010F, "Canon")
                         .ascii(B::kExif, 0x9003, "2021:07:04 18:30:00")
                         .build();
  std::string truncated = dir.file("truncated.jpg");
  // A TIFF header takes 8 bytes, a directory's count 2 and an entry 12, so even a directory of one
  // entry ends at byte 22 at the earliest. The first 20 bytes cannot hold one.
  testing::write_jpeg_with_block(truncated, full.substr(0, 20));

  // The last two paths are a file that does not exist and a directory. They must give the same
  // empty result as unreadable content, without an exception.
  for (const std::string& path :
       {plain, random, empty, broken, truncated, dir.file("missing.jpg"), dir.path().string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read_exif(path), ExifFields{});
    EXPECT_EQ(exif_orientation(path), std::nullopt);
  }
}

TEST(ExifRead, AFifoOrDeviceUnderAPhotoNameIsNotRead) {
  // A FIFO without a writer used to block the reader for ever; /dev/zero would feed it without end.
  TempDir dir;
  std::string fifo = dir.file("waiting.jpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    // std::launch::async forces a new thread. Under the default policy the call could be deferred
    // until get(), and wait_for would then report deferred and never ready.
    auto fields = std::async(std::launch::async, [&] { return read_exif(path); });
    auto orientation = std::async(std::launch::async, [&] { return exif_orientation(path); });
    bool done = fields.wait_for(std::chrono::seconds(5)) == std::future_status::ready &&
                orientation.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!done) {
      // Release a reader stuck on the FIFO so that the test can end.
      int release = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      ADD_FAILURE() << "the reader blocked";
      fields.wait();
      orientation.wait();
      ::close(release);
      continue;
    }
    // Both futures are ready at this point, so get() cannot block.
    EXPECT_EQ(fields.get(), ExifFields{});
    EXPECT_EQ(orientation.get(), std::nullopt);
  }
}

TEST(ExifRead, ADamagedFilmIsNotParsedAsAnImage) {
  // The reader's QuickTime parser spent minutes and gigabytes on this one, in the import's thread.
  TempDir dir;
  const std::string whole = dir.file("ganz.mov");
  // The film comes from ffmpeg's synthetic test source, two seconds at 320 by 240, so no sample
  // file is needed.
  ASSERT_EQ(testing::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x240:d=2",
                               "-pix_fmt", "yuv420p", whole}),
            0);
  std::string bytes;
  {
    std::ifstream in(whole, std::ios::binary);
    // The empty braces make a default iterator, which stands for the end of the stream.
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Changes bytes 0, 97, 194 and so on. XOR with a value other than zero changes each byte it
  // hits, and because 97 leaves remainder 1 when divided by 4, successive hits move through all
  // four positions of aligned four-byte fields.
  for (std::size_t i = 0; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  const std::string damaged = dir.write("mutiert.mov", bytes);
  // The thread may outlive this test, so it shares ownership of the promise and holds its own copy
  // of the path instead of referring to locals. A future taken from a promise does not wait in its
  // destructor, whereas one from std::async would and could hold the test for ever.
  auto done = std::make_shared<std::promise<ExifFields>>();
  auto fields = done->get_future();
  // Detached, so that a reader that never ends fails the test instead of holding it.
  std::thread([done, damaged] { done->set_value(read_exif(damaged)); }).detach();
  // Must stay fatal: after a timeout, the get() below would block without limit.
  ASSERT_EQ(fields.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fields.get(), ExifFields{});
}

// The tags are tried in the order 0x9003 (original), 0x9004 (digitized), then 0x0132 in IFD0. The
// first one with any text left after trimming decides alone: if that text is not a valid date, the
// result is empty and later tags are not consulted.
TEST(ExifRead, CaptureDateRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::string>> exif;  // Exif-directory dates
    std::optional<std::string> image_date;                    // IFD0 DateTime
    std::optional<std::int64_t> expected;
  };
  // The two blank-looking cases differ on purpose. A date pattern of blanks still contains colons,
  // so it counts as text, fails to parse and hides the 2020 date; three plain blanks trim to
  // nothing, so the 2020 date is used, 1577836800 at midnight UTC.
  const std::vector<Case> cases = {
      {"original", {{0x9003, "2021:07:04 18:30:00"}}, std::nullopt, kJuly4th2021},
      {"zero original hides valid DateTime",
       {{0x9003, "0000:00:00 00:00:00"}},
       "2020:01:01 00:00:00",
       std::nullopt},
      {"blank original hides DateTime",
       {{0x9003, "    :  :     :  :  "}},
       "2020:01:01 00:00:00",
       std::nullopt},
      {"only blanks is no text: next tag tried", {{0x9003, "   "}}, "2020:01:01 00:00:00", 1577836800},
      {"digitized when no original", {{0x9004, "2021:07:04 18:30:00"}}, "2000:01:01 00:00:00", kJuly4th2021},
      {"image DateTime last", {}, "1970:01:01 00:00:01", 1},
      {"padding trimmed", {{0x9003, " 2021:07:04 18:30:00 "}}, std::nullopt, kJuly4th2021},
      {"trailing text", {{0x9003, "2021:07:04 18:30:00Z"}}, std::nullopt, std::nullopt},
      {"ISO form", {{0x9003, "2021-07-04 18:30:00"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExifBlockBuilder b;
    for (const auto& [tag, text] : c.exif) b.ascii(B::kExif, tag, text);
    if (c.image_date) b.ascii(B::kIfd0, 0x0132, *c.image_date);
    b.ascii(B::kIfd0, 0x010F, "X");  // keeps IFD0 present
    // The block goes in directly, without a file around it, so these cases cover the choice and
    // parsing of dates and no container handling.
    EXPECT_EQ(exif_fields_from_block(b.build()).captured_at, c.expected);
  }
}

TEST(ExifRead, DateParserBoundaries) {
  using exif_format::parse_exif_datetime;
  // The last second of a leap day, one less than 1709251200, the start of 1 March 2024 in UTC.
  EXPECT_EQ(parse_exif_datetime("2024:02:29 23:59:59"), 1709251199);
  // Times before 1970 are valid and negative, so -1 is a real result here and cannot serve as an
  // error value; failure is nullopt.
  EXPECT_EQ(parse_exif_datetime("1969:12:31 23:59:59"), -1);
  EXPECT_EQ(parse_exif_datetime("2023:02:29 00:00:00"), std::nullopt);
  // 1900 is divisible by 100 but not by 400, so it had no 29 February. A plain test for division
  // by four would accept this date.
  EXPECT_EQ(parse_exif_datetime("1900:02:29 00:00:00"), std::nullopt);
  EXPECT_EQ(parse_exif_datetime("2021:13:01 00:00:00"), std::nullopt);
  // Hour 24 is refused and not carried over into the next day.
  EXPECT_EQ(parse_exif_datetime("2021:07:04 24:00:00"), std::nullopt);
  // The length of the text matters too: missing seconds make it invalid, as do the one-digit month
  // and day in the next case.
  EXPECT_EQ(parse_exif_datetime("2021:07:04 18:30"), std::nullopt);
  EXPECT_EQ(parse_exif_datetime("2021:7:4 18:30:00"), std::nullopt);
}

// A coordinate needs at least three unsigned rationals for degrees, minutes and seconds. The sign
// comes from the reference text alone, and only an exact capital S or W negates; anything else, or
// no reference, leaves the value positive.
TEST(ExifRead, GpsCoordinateRules) {
  using R = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // 53 + 33/60 + 0/3600 = 53.55.
  const R north_53_55 = {{53, 1}, {33, 1}, {0, 1}};
  struct Case {
    const char* name;
    R latitude;
    // The TIFF element type written for the latitude. Signed rationals give no value even when the
    // numbers themselves would be fine.
    std::uint16_t type;
    std::optional<std::string> ref;
    std::optional<double> expected;
  };
  // In the fractional case 3015/100 is 30.15 seconds. With four elements the fourth is dropped, so
  // 1 + 30/60 + 0/3600 gives 1.5. A zero denominator voids the whole coordinate, even as 0/0, so
  // it is never read as zero degrees.
  const std::vector<Case> cases = {
      {"north", north_53_55, testing::kRational, "N", 53.55},
      {"south negates", north_53_55, testing::kRational, "S", -53.55},
      {"lower-case s stays positive", north_53_55, testing::kRational, "s", 53.55},
      {"the word South stays positive", north_53_55, testing::kRational, "South", 53.55},
      {"W negates a latitude too", north_53_55, testing::kRational, "W", -53.55},
      {"no reference", north_53_55, testing::kRational, std::nullopt, 53.55},
      {"fractional seconds",
       {{48, 1}, {8, 1}, {3015, 100}},
       testing::kRational,
       "N",
       48.0 + 8.0 / 60 + 30.15 / 3600},
      {"extra elements ignored", {{1, 1}, {30, 1}, {0, 1}, {99, 1}}, testing::kRational, "N", 1.5},
      {"two elements", {{53, 1}, {33, 1}}, testing::kRational, "S", std::nullopt},
      {"signed rationals", north_53_55, testing::kSRational, "N", std::nullopt},
      {"zero denominator", {{53, 0}, {33, 1}, {0, 1}}, testing::kRational, "N", std::nullopt},
      {"zero over zero", {{0, 0}, {0, 1}, {0, 1}}, testing::kRational, "N", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExifBlockBuilder b;
    b.rationals(B::kGps, 0x0002, c.latitude, c.type);
    if (c.ref) b.ascii(B::kGps, 0x0001, *c.ref);
    std::optional<double> lat = exif_fields_from_block(b.build()).gps_latitude;
    // Once both sides are known to agree on having a value, the check of lat below also covers the
    // dereference of c.expected.
    ASSERT_EQ(lat.has_value(), c.expected.has_value());
    if (lat) {
      EXPECT_NEAR(*lat, *c.expected, 1e-12);
    }
  }
  // Longitude reads the same way from its own tags.
  std::string block = ExifBlockBuilder()
                          .rationals(B::kGps, 0x0004, {{0, 1}, {7, 1}, {40, 1}})
                          .ascii(B::kGps, 0x0003, "W")
                          .build();
  // The degrees are zero here, so the minus must apply to the whole sum of 7/60 + 40/3600, about
  // 0.1278. A sign put on the degrees alone would be lost.
  EXPECT_NEAR(*exif_fields_from_block(block).gps_longitude, -(7.0 / 60 + 40.0 / 3600), 1e-12);
}

// Some phones write every directory by falling tag; a JPEG of theirs reads as an ordered one does.
TEST(ExifRead, AJpegWhoseDirectoriesStandInFallingTagOrderReadsAsAnOrderedOne) {
  TempDir dir;
  // Both files get the same tags with the same values from the same calls; only descending()
  // differs. A difference between the two results can therefore come only from the order of the
  // directory entries.
  auto tagged = [&](bool descending) {
    ExifBlockBuilder b;
    if (descending) b.descending();
    b.ascii(B::kIfd0, 0x010F, "Apple")
        .ascii(B::kIfd0, 0x0110, "iPhone 12")
        .ascii(B::kIfd0, 0x0132, "2021:07:04 18:30:00")
        .ascii(B::kExif, 0x9003, "2021:07:04 18:30:00")
        .rationals(B::kExif, 0x829A, {{1, 125}})
        .rationals(B::kExif, 0x829D, {{28, 10}})
        .ascii(B::kGps, 0x0001, "N")
        .rationals(B::kGps, 0x0002, {{53, 1}, {33, 1}, {0, 1}})
        .ascii(B::kGps, 0x0003, "W")
        .rationals(B::kGps, 0x0004, {{10, 1}, {0, 1}, {36, 1}})
        .ascii(B::kGps, 0x0010, "T");
    std::string path = dir.file(descending ? "fallend.jpg" : "steigend.jpg");
    testing::write_jpeg_with_block(path, b.build());
    return read_exif(path);
  };
  const ExifFields ordered = tagged(false), falling = tagged(true);
  // The file in rising order is the yardstick, so it must have been read at all before the two are
  // compared.
  ASSERT_TRUE(ordered.gps_latitude && ordered.gps_longitude && ordered.captured_at);
  for (const ExifFields* f : {&ordered, &falling}) {
    SCOPED_TRACE(f == &ordered ? "ascending" : "descending");
    ASSERT_TRUE(f->gps_latitude.has_value());
    ASSERT_TRUE(f->gps_longitude.has_value());
    EXPECT_NEAR(*f->gps_latitude, 53.55, 1e-9);
    // 10 + 0/60 + 36/3600 = 10.01, negated by the W.
    EXPECT_NEAR(*f->gps_longitude, -(10.0 + 36.0 / 3600), 1e-9);
    EXPECT_EQ(f->captured_at, kJuly4th2021);
    EXPECT_EQ(f->camera_make, "Apple");
    EXPECT_EQ(f->camera_model, "iPhone 12");
    // Shutter and aperture are compared with the ordered file, not with fixed texts, since their
    // wording is checked on its own in the table of exposure texts.
    EXPECT_EQ(f->shutter, ordered.shutter);
    EXPECT_EQ(f->aperture, ordered.aperture);
  }
}

TEST(ExifRead, ExposureApertureAndFocalLengthTexts) {
  struct Case {
    std::uint16_t tag;
    std::pair<std::uint32_t, std::uint32_t> value;
    std::optional<std::string> expected;
  };
  // Exposures below one second are shown as one over the reciprocal, so 10/1250 becomes "1/125 s"
  // and 2/3 becomes "1/1.5 s". From one second on the quotient itself is shown, so 15/10 is "1.5
  // s". Whole numbers lose their decimals, as in "f/8", and a zero denominator gives no text.
  const std::vector<Case> cases = {
      {0x829A, {1, 125}, "1/125 s"},  {0x829A, {10, 1250}, "1/125 s"}, {0x829A, {2, 3}, "1/1.5 s"},
      {0x829A, {1, 3}, "1/3 s"},      {0x829A, {2, 1}, "2 s"},         {0x829A, {15, 10}, "1.5 s"},
      {0x829A, {1, 0}, std::nullopt}, {0x829D, {14, 5}, "f/2.8"},      {0x829D, {8, 1}, "f/8"},
      {0x829D, {0, 0}, std::nullopt}, {0x920A, {50, 1}, "50 mm"},      {0x920A, {42, 10}, "4.2 mm"},
  };
  for (const auto& c : cases) {
    // The tag appears in decimal in a failure message: 0x829A shows as 33434, 0x829D as 33437 and
    // 0x920A as 37386.
    SCOPED_TRACE(std::to_string(c.tag) + " " + std::to_string(c.value.first) + "/" +
                 std::to_string(c.value.second));
    ExifFields f = exif_fields_from_block(ExifBlockBuilder().rationals(B::kExif, c.tag, {c.value}).build());
    std::optional<std::string> got = c.tag == 0x829A   ? f.shutter
                                     : c.tag == 0x829D ? f.aperture
                                                       : f.focal_length;
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ExifRead, DisplayTextsOfNamesAndNumbers) {
  // Big endian, so that the numbers depend on the block's byte order as well: an ISO of 100 is
  // stored as 00 64 and would read as 25600 the wrong way round.
  ExifBlockBuilder b(/*big_endian=*/true);
  b.ascii(B::kIfd0, 0x010F, "  NIKON CORPORATION  ")            // blanks go
      .ascii_bytes(B::kIfd0, 0x0110, std::string("A\0B\0", 4))  // several strings: the first
      .ascii(B::kExif, 0xA434, "Objektiv \xff\xfe")             // invalid UTF-8 replaced
      .shorts(B::kExif, 0x8827, {100, 200});                    // ISO as two values
  ExifFields f = exif_fields_from_block(b.build());
  EXPECT_EQ(f.camera_make, "NIKON CORPORATION");
  EXPECT_EQ(f.camera_model, "A");
  // Neither 0xFF nor 0xFE can occur in UTF-8, and each is replaced by its own U+FFFD, the bytes EF
  // BF BD, hence two of them.
  EXPECT_EQ(f.lens, "Objektiv \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(f.iso, "100, 200");
  EXPECT_EQ(
      exif_fields_from_block(ExifBlockBuilder().ascii(B::kIfd0, 0x010F, "\"Canon\"").build()).camera_make,
      "Canon");

  // Empty and blank texts are absent, as is an ASCII value without any string.
  ExifFields blank = exif_fields_from_block(ExifBlockBuilder()
                                                .ascii(B::kIfd0, 0x010F, "   ")
                                                .ascii_bytes(B::kIfd0, 0x0110, std::string("\0", 1))
                                                .ascii(B::kExif, 0xA434, "\"\"")
                                                .build());
  // All three end as nullopt and not as empty strings: blanks trimmed away, a lone terminator, and
  // a pair of quotes with nothing between them.
  EXPECT_EQ(blank.camera_make, std::nullopt);
  EXPECT_EQ(blank.camera_model, std::nullopt);
  EXPECT_EQ(blank.lens, std::nullopt);
}

// GPSAreaInformation comes first, then ImageDescription, then UserComment. Unlike the capture
// date, a source that yields no text passes the turn to the next one. All of them end up in
// gps_area.
TEST(ExifRead, AreaTextFallsBackFromGpsAreaToDescriptionToComment) {
  // GPSAreaInformation and UserComment open with an eight-byte character code. The explicit length
  // keeps its three NULs, which belong to the code.
  const std::string ascii_code("ASCII\0\0\0", 8);
  struct Case {
    const char* name;
    std::optional<std::string> area;         // GPSAreaInformation, UNDEFINED
    std::optional<std::string> description;  // ImageDescription, ASCII as given
    std::optional<std::string> comment;      // UserComment, UNDEFINED
    std::optional<std::string> expected;
  };
  // Terminators and surrounding blanks are dropped, and an ImageDescription of several strings
  // yields its first one that is not blank. In the last case C4 00 is U+00C4 in little-endian
  // UTF-16, which becomes C3 84 in UTF-8.
  const std::vector<Case> cases = {
      {"area with character code", ascii_code + "Hafen", std::string("Bild\0", 5), ascii_code + "Notiz",
       "Hafen"},
      {"area without code", std::string("Elbe\0\0", 6), std::nullopt, std::nullopt, "Elbe"},
      {"empty area, description", ascii_code + std::string(4, '\0'), std::string("Bild\0", 5), std::nullopt,
       "Bild"},
      {"blank first string skipped", std::nullopt, std::string("   \0Zweiter\0", 12), std::nullopt,
       "Zweiter"},
      {"blank description, comment", std::nullopt, std::string("      \0", 7), ascii_code + "  Notiz  ",
       "Notiz"},
      {"undefined code", std::nullopt, std::nullopt, std::string(8, '\0') + "Text", "Text"},
      {"comment of code and blanks only", std::nullopt, std::nullopt, ascii_code + "        ", std::nullopt},
      {"unicode little endian", std::nullopt, std::nullopt,
       std::string("UNICODE\0", 8) + std::string("\xc4\0r\0", 4), "\xc3\x84r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExifBlockBuilder b;
    if (c.area) b.bytes(B::kGps, 0x001C, testing::kUndefined, *c.area);
    if (c.description) b.ascii_bytes(B::kIfd0, 0x010E, *c.description);
    if (c.comment) b.bytes(B::kExif, 0x9286, testing::kUndefined, *c.comment);
    b.ascii(B::kIfd0, 0x010F, "X");
    EXPECT_EQ(exif_fields_from_block(b.build()).gps_area, c.expected);
  }
  // UTF-16 text in a big-endian block follows the block's byte order.
  std::string be = ExifBlockBuilder(true)
                       .bytes(B::kExif, 0x9286, testing::kUndefined, std::string("UNICODE\0\0O\0K", 12))
                       .build();
  // The text bytes are 00 4F 00 4B. Read as little endian, the first pair would be U+4F00 and not
  // the letter O.
  EXPECT_EQ(exif_fields_from_block(be).gps_area, "OK");
}

TEST(ExifRead, OrientationOfThePrimaryImage) {
  TempDir dir;
  // The # makes exiftool take the raw number instead of a description. The thumbnail gets a
  // different value, so reading the wrong directory would show as 3.
  std::string tagged = tagged_image(dir, "jpg", {"-Orientation#=6", "-IFD1:Orientation#=3"});
  EXPECT_EQ(exif_orientation(tagged), 6u);

  struct Case {
    const char* name;
    ExifBlockBuilder block;
    std::optional<std::uint32_t> expected;
  };
  // Byte, short and long are accepted, while a signed short gives nothing. A 42 comes back
  // unchanged although EXIF defines only 1 to 8, so callers have to check the range themselves.
  std::vector<Case> cases;
  cases.push_back({"long", ExifBlockBuilder().longs(B::kIfd0, 0x0112, {8}), 8u});
  cases.push_back({"byte", ExifBlockBuilder().bytes(B::kIfd0, 0x0112, testing::kByte, "\x05"), 5u});
  cases.push_back({"unchecked", ExifBlockBuilder().shorts(B::kIfd0, 0x0112, {42}), 42u});
  cases.push_back(
      {"signed short", ExifBlockBuilder().shorts(B::kIfd0, 0x0112, {6}, testing::kSShort), std::nullopt});
  cases.push_back({"only in the thumbnail",
                   ExifBlockBuilder().ascii(B::kIfd0, 0x010F, "X").shorts(B::kIfd1, 0x0112, {6}),
                   std::nullopt});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(std::string(c.name) + ".jpg");
    testing::write_jpeg_with_block(path, c.block.build());
    EXPECT_EQ(exif_orientation(path), c.expected);
  }
}

// The two sources name different makes, so the result shows which one was read. Only nullopt as
// the first argument leads to the local file; a given text is decoded as base64, and the block in
// it may start with or without the "Exif" prefix.
TEST(ExifRead, PreparedBlockFromAFileServer) {
  TempDir dir;
  std::string local = tagged_image(dir, "jpg", {"-Make=Lokal"});
  std::string block = ExifBlockBuilder().ascii(B::kIfd0, 0x010F, "Fern").build();
  // "Fern" with a TIFF header, base64-encoded by hand so the test does not share the decoder.
  auto base64 = [](const std::string& bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes make 24 bits, cut into four letters of six bits. Bytes missing at the end count
    // as zero bits and their letters become "=", so a lone "F" (0x46) gives "Rg==".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      // The cast matters for bytes from 0x80 on: where char is signed they would be negative and
      // set bits outside their own eight.
      std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
      out += kAlphabet[(n >> 18) & 63];
      out += kAlphabet[(n >> 12) & 63];
      out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
      out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
  };

  EXPECT_EQ(read_exif_for_asset(std::nullopt, local).camera_make, "Lokal");
  EXPECT_EQ(read_exif_for_asset(base64(block), local).camera_make, "Fern");
  EXPECT_EQ(read_exif_for_asset(base64(std::string("Exif\0\0", 6) + block), local).camera_make, "Fern");
  // A prepared result without a usable block never falls back to the local file.
  for (std::string bad : {std::string(), std::string("not base64!"), base64("garbage bytes here")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read_exif_for_asset(bad, local), ExifFields{});
  }
}

}  // namespace
}  // namespace lumora::media
