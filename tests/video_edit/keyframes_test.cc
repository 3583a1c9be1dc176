// The keyframe scan: ffprobe's packet table read line by line, the cut-point list and its package
// file, the two memory lists, and the video_keyframes command on clips made with the real ffmpeg.
#include "video_edit/keyframes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "media/media_analysis.h"
#include "video_edit_fixture.h"

namespace lumora::video_edit {
namespace {

namespace fs = std::filesystem;
using media::testing_support::write_tool;
using testing_support::clips;
using testing_support::VideoEditCommand;

// The reader given the text at once and a byte at a time must agree.
Result<CutPoints> read_table(const std::string& text, double duration, double start = 0.0) {
  // An empty scan gets an error of this helper's own, so a table without keyframes shows up as "no
  // keyframe" and not as a list that merely spans the clip.
  auto points = [&](Result<PacketScan> scan) -> Result<CutPoints> {
    if (!scan) return scan.error();
    if (scan->keyframes.empty()) return Error("no keyframe");
    return cut_points_from_keyframes(scan->keyframes, duration);
  };
  // `finish` is called only when every `feed` succeeded. A refusal is reduced to "refused" here,
  // so the reader's own wording for bad input is checked through `scan_keyframes` in the tests
  // further down.
  PacketReader whole(duration, start);
  auto at_once = whole.feed(text).ok() ? points(whole.finish()) : Result<CutPoints>(Error("refused"));
  PacketReader bytewise(duration, start);
  bool fed = true;
  // One byte per call splits numbers, CR LF pairs and flags across calls, so whatever the reader
  // carries from one `feed` to the next is put to use. Once a call is refused, `fed &&` stops
  // feeding the rest.
  for (char c : text) fed = fed && bytewise.feed(std::string_view(&c, 1)).ok();
  auto by_byte = fed ? points(bytewise.finish()) : Result<CutPoints>(Error("refused"));
  EXPECT_EQ(at_once.error_message(), by_byte.error_message()) << text;
  if (at_once && by_byte) {
    EXPECT_EQ(*at_once, *by_byte) << text;
  }
  return at_once;
}

// Each row gives a table, the video's start and the expected list for a duration of 12. With a
// start of 1.4 the times 1.4, 3.4, 13.3 and 13.5 become 0, 2, 11.9 and 12.1; the last lies past
// the end and is dropped, and the end itself is added as 12.
TEST(PacketTable, WindowKeyframeFlagsAndCollapse) {
  const double d = 12.0;
  // Expected lists begin with 0 and end with 12 even if the table has no keyframe there. The rows
  // for -0.0000005 and -0.0000011 therefore look alike here; the scripted window test below tells
  // them apart with a single candidate per table.
  const struct {
    std::string table;
    double start;
    CutPoints points;
  } cases[] = {
      {"0.000000,K__\n4.000000,___\n8.000000,K__\n", 0, {0, 8, 12}},
      {"-0.0000005,K__\n6.0,K__\n", 0, {0, 6, 12}},             // just before the start counts as 0
      {"-0.0000011,K__\n6.0,K__\n", 0, {0, 6, 12}},             // further before it is ignored
      {"0.0000004,K__\n0.0000008,K__\n5,K_\n", 0, {0, 5, 12}},  // both collapse into the 0
      {"3,K__\n12.0,K__\n13,K__\n", 0, {0, 3, 12}},             // at or after the end: ignored
      {"3,K__\n11.9999995,K__\n", 0, {0, 3, 12}},               // just before the end gives way to it
      {"3,K__\n11.99999,K__\n", 0, {0, 3, 11.99999, 12}},
      {"N/A,K__\n,K\nK\n2.5,K__\n", 0, {0, 2.5, 12}},        // a time that is no number
      {"2.5,__,K\n3.5,_K\n4.5,__\n", 0, {0, 2.5, 3.5, 12}},  // a K in any field
      {"2.5,K__\r\n+4.5,K__", 0, {0, 2.5, 4.5, 12}},         // CR LF, a plus sign, no last line end
      {"1.4,K__\n3.4,K__\n13.3,K__\n13.5,K__\n", 1.4, {0, 2, 11.9, 12}},  // from the video's start
      {"8,K\n2,K\n2.0000001,K\n", 0, {0, 2, 8, 12}},  // out of order; the first of a pair stays
      {"inf,K\nnan,K\n1e1,K\n", 0, {0, 10, 12}},
  };
  // Inner points get a tolerance because subtracting a start such as 1.4 leaves rounding errors.
  // The two ends are compared exactly, since `decode_cutpoints` turns down a list whose last value
  // is even one ulp away from the duration.
  for (const auto& c : cases) {
    auto points = read_table(c.table, d, c.start);
    ASSERT_TRUE(points.ok()) << c.table << ": " << points.error_message();
    ASSERT_EQ(points->size(), c.points.size()) << c.table;
    for (std::size_t i = 0; i < c.points.size(); ++i)
      EXPECT_NEAR((*points)[i], c.points[i], 1e-12) << c.table;
    EXPECT_EQ(points->front(), 0.0);
    EXPECT_EQ(points->back(), d) << "the end is exactly the duration";
  }

  EXPECT_EQ(read_table("0.0,___\n5,__\n", d).error_message(), "no keyframe");
  // The byte 0xff cannot occur in UTF-8, and it spoils the whole table although a good keyframe
  // line comes before it.
  EXPECT_EQ(read_table("1,K\n\xff,K\n", d).error_message(), "refused");

  PacketReader last(d, 0);
  // The expected 9.5 is neither the last line nor a keyframe nor the largest number: 3 follows it
  // and 12.5 lies beyond the duration of 12.
  ASSERT_TRUE(last.feed("0,K\n9.5,__\n3,K\n12.5,__\n").ok());
  EXPECT_EQ(last.finish()->last_packet_time, 9.5) << "the largest in-range packet, key or not";

  // A line longer than any packet is skipped, not kept.
  PacketReader long_line(d, 0);
  // The long line starts with a valid time and is full of K, so keeping it would add a keyframe at
  // 1. That 2 is still found shows the reader picks up again at the next line end.
  ASSERT_TRUE(long_line.feed("1," + std::string(100'000, 'K') + "\n2,K\n").ok());
  EXPECT_EQ(long_line.finish()->keyframes, std::vector<double>{2.0});
}

TEST(PacketTable, TheCapCountsCollectedKeyframesAndReadsOn) {
  // Builds keyframes at the whole seconds 0 to keyframes - 1 and appends `after` unchanged, so the
  // lines behind the cap can be chosen per case.
  auto table = [](int keyframes, const std::string& after) {
    std::string text;
    for (int i = 0; i < keyframes; ++i) text += std::to_string(i) + ".000000,K__\n";
    return text + after;
  };
  // A duration of 3,000,000 keeps the two million key times inside the window, while a packet at
  // exactly 3000000 already falls outside it.
  const double d = 3e6;
  PacketReader full(d, 0);
  ASSERT_TRUE(full.feed(table(2'000'000, "3000000,__\n")).ok()) << "a packet past the cap outside the window";
  auto scan = full.finish();
  ASSERT_TRUE(scan.ok()) << scan.error_message();
  auto points = cut_points_from_keyframes(scan->keyframes, d);
  // The keyframes 0 to 1,999,999 plus the end make 2,000,001 points. Encoded they take 8 + 8 *
  // 2,000,001 = 16,000,016 bytes, which must fit the store's cap, or the longest list the reader
  // lets through could not be read back.
  EXPECT_EQ(points.size(), 2'000'001u);
  EXPECT_LE(encode_cutpoints(points).size(), editor::editor_data::kCutpointsCap);

  PacketReader over(d, 0);
  // The packet after the cap lies inside the window this time, and that is enough for the error
  // although it has no K. `feed` still succeeds, even on the invalid byte that follows; the error
  // appears only in `finish`.
  ASSERT_TRUE(over.feed(table(2'000'000, "2000000,__\n\xff garbage after the cap is only read\n")).ok());
  EXPECT_EQ(over.finish().error_message(), "Zu viele Schnittpunkte in dieser Videodatei");
}

TEST(CutpointsFile, OnlyAWholeListOfThisDurationIsValid) {
  const double d = 12.0;
  const CutPoints good = {0, 4, 8, 12};
  ASSERT_EQ(decode_cutpoints(encode_cutpoints(good), d), good);
  // Eight bytes of magic and four doubles of eight bytes each: 8 + 4 * 8 = 40.
  EXPECT_EQ(encode_cutpoints(good).size(), 40u);
  std::string bytes = encode_cutpoints(good);
  EXPECT_EQ(bytes.substr(0, 8), "LMCUTS01");
  // Bytes 8 to 15 hold the first value, 0, so the second one starts at 16. The explicit length of
  // 8 is needed because the literal begins with zero bytes, which would otherwise end the string
  // at once.
  EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\0\0\0\x10\x40", 8)) << "4.0, little-endian";

  auto with_last = [&](double last) { return encode_cutpoints({0, 4, 8, last}); };
  // The NaN row matters for how the order check is written: a NaN compares false with every
  // number, so a test that only looks for a falling or equal pair would let it through. The
  // neighbours one ulp away show that the last value is matched exactly, without a tolerance.
  const struct {
    std::string what;
    std::string bytes;
  } invalid[] = {
      {"16 bytes", encode_cutpoints({0})},
      {"nothing but the magic", "LMCUTS01"},
      {"another magic", "LMCUTS02" + bytes.substr(8)},
      {"size not a multiple of 8", bytes + "x"},
      {"last value one ulp below", with_last(std::nextafter(d, 0.0))},
      {"last value one ulp above", with_last(std::nextafter(d, 99.0))},
      {"a repeated value", encode_cutpoints({0, 4, 4, 12})},
      {"falling", encode_cutpoints({0, 8, 4, 12})},
      {"first not 0", encode_cutpoints({0.5, 4, 12})},
      {"negative", encode_cutpoints({-0.0, -1, 12})},
      {"not a number", encode_cutpoints({0, std::nan(""), 12})},
      {"beyond the duration", encode_cutpoints({0, 13, 12})},
  };
  for (const auto& c : invalid) EXPECT_FALSE(decode_cutpoints(c.bytes, d)) << c.what;
  // The shortest valid list has just the two ends, 24 bytes; the 16-byte row above, with a single
  // value, is one short of it.
  EXPECT_TRUE(decode_cutpoints(encode_cutpoints({0, 12}), d));
}

// ffprobe replaced by a script that prints a packet table.
class ScriptedPackets : public ::testing::Test {
 protected:
  // Both memory lists outlive a single test, so an entry left by an earlier one could answer in
  // place of the script.
  void SetUp() override {
    keyframe_cache().clear();
    last_frame_record().clear();
  }
  // The script prints `table`, then runs `after` (a sleep, an exit status).
  void prints(const std::string& table, const std::string& after = "") {
    // The table goes through a file and `cat`, so its text needs no shell quoting. `args` is
    // overwritten by each run and holds one argument per line, while `runs` grows by a line per
    // run and survives a later call of `prints`.
    std::string file = dir.write("table.txt", table);
    write_tool(dir.path() / "bin", "ffprobe",
               "printf '%s\\n' \"$@\" > '" + dir.file("args") + "'\necho run >> '" + dir.file("runs") +
                   "'\ncat '" + file + "'\n" + after);
  }
  // Before the first run the file does not exist; the first `getline` then fails and the count is
  // 0.
  int runs() const {
    std::ifstream in(dir.file("runs"));
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // The order of these members matters: `tools` and `video` are initialised from `dir`, so it has
  // to be declared before them.
  lumora::testing::TempDir dir;
  media::testing_support::ScopedToolFolder tools{(dir.path() / "bin").string()};
  std::string video = dir.write("v.mp4", "not really a video");
};

TEST_F(ScriptedPackets, ArgumentsMemoryListsAndTheToolsFailures) {
  prints("0.000000,K__\n0.040000,___\n2.000000,K__\n3.960000,___\n");
  auto points = scan_keyframes(4.0, 0.0, video, nullptr);
  ASSERT_TRUE(points.ok()) << points.error_message();
  EXPECT_EQ(*points, (CutPoints{0, 2, 4}));
  std::ifstream args_file(dir.file("args"));
  std::vector<std::string> args;
  for (std::string a; std::getline(args_file, a);) args.push_back(a);
  // The whole command line is fixed here because the reader depends on it: `csv=p=0` leaves out
  // the section name, so that each line starts directly with the time, followed by the flags.
  EXPECT_EQ(args,
            (std::vector<std::string>{"-v", "error", "-select_streams", "V:0", "-show_packets",
                                      "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", video}));
  // Both memory lists are keyed by the file's state and not by its path alone, so a changed file
  // no longer finds its old entry.
  auto key = file_state(video).value();
  EXPECT_EQ(keyframe_cache().find(key), *points);
  EXPECT_EQ(last_frame_record().find(key), 3.96);

  // Answered from memory while the file stays as it is.
  EXPECT_EQ(scan_keyframes(4.0, 0.0, video, nullptr).value(), *points);
  EXPECT_EQ(runs(), 1);

  // Without this the list from the first scan would answer again and the failing scripts below
  // would not run.
  keyframe_cache().clear();
  prints("0.0,___\n1.0,___\n");
  EXPECT_EQ(scan_keyframes(4.0, 0.0, video, nullptr).error_message(),
            "Keine sicheren Schnittpunkte gefunden. Bitte Neucodierung einschalten.");
  // The script prints a good keyframe before it exits with 1, so the exit status outweighs usable
  // output. The tool's error text arrives trimmed, without its blanks and line end.
  prints("0.0,K__\n", "echo '  kaputt \n' >&2\nexit 1");
  EXPECT_EQ(scan_keyframes(4.0, 0.0, video, nullptr).error_message(),
            "Audioverarbeitung fehlgeschlagen: kaputt");
  prints("0.0,K__\n\xfe\n");
  EXPECT_EQ(scan_keyframes(4.0, 0.0, video, nullptr).error_message(), "stream did not contain valid UTF-8");
  // The script never looks at its argument and would print its table for any path, so this text
  // comes from the scan's own look at the file.
  EXPECT_EQ(scan_keyframes(4.0, 0.0, dir.file("gone.mp4"), nullptr).error_message(),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(keyframe_cache().find(key)) << "no failure is remembered";
}

TEST_F(ScriptedPackets, TheWindowAndTheEndsThroughTheToolAndThePackageFileTheyMake) {
  // Each table holds a single keyframe candidate: where it is not taken the scan finds none.
  const std::string none = "Keine sicheren Schnittpunkte gefunden. Bitte Neucodierung einschalten.";
  const struct {
    std::string table;
    std::string error;  // empty: the list is [0, 12]
    double last_packet;
  } cases[] = {
      {"-0.0000005,K__\n", "", 0.0},  // just before the start: a keyframe at 0
      {"-0.0000011,K__\n", none, 0.0},
      {"12.000000,K__\n", none, 0.0},  // at the end: outside the video
      {"0.0000004,K__\n0.0000008,K__\n", "", 0.0000008},
      {"11.9999995,K__\n", "", 11.9999995},  // gives way to the end, which stays exactly 12
      {"3.0,___\n9.0,__\n", none, 0.0},
  };
  editor::VideoEditInfo info;
  info.duration = 12.0;
  // A new root for each row keeps a package written for one table from answering for the next.
  // `runs` is not reset between rows, hence the count taken before the call.
  for (const auto& c : cases) {
    lumora::testing::TempDir root;
    keyframe_cache().clear();
    last_frame_record().clear();
    prints(c.table);
    const int before = runs();
    auto points = stored_keyframes(video, info, root.path(), nullptr);
    // Made from the same root and video as the call above, the store opens the package in which
    // `stored_keyframes` would have put its file.
    auto store = editor::editor_data::Store::make(root.path(), video).value();
    auto file = store.read(kCutpointsFileName, editor::editor_data::kCutpointsCap);
    if (!c.error.empty()) {
      EXPECT_EQ(points.error_message(), c.error) << c.table;
      EXPECT_FALSE(file) << c.table;
      EXPECT_FALSE(last_frame_record().find(file_state(video).value())) << "a failed scan notes nothing";
      continue;
    }
    ASSERT_TRUE(points.ok()) << c.table << points.error_message();
    EXPECT_EQ(*points, (CutPoints{0, 12})) << c.table;
    EXPECT_EQ(last_frame_record().find(file_state(video).value()), c.last_packet) << c.table;
    // The file written is one the next request accepts: no second scan, also after a restart.
    ASSERT_TRUE(file) << c.table;
    EXPECT_EQ(decode_cutpoints(*file, 12.0), *points) << c.table;
    // With the memory list emptied, the package file is the only thing left to answer from. The
    // count of `before + 1` covers both requests: one scan for the first, none for the second.
    keyframe_cache().clear();
    EXPECT_EQ(stored_keyframes(video, info, root.path(), nullptr).value(), *points) << c.table;
    EXPECT_EQ(runs(), before + 1) << c.table;
  }
}

TEST_F(ScriptedPackets, TooManyKeyframesArriveAsTheirOwnText) {
  // Far more output than a pipe holds: the reader must keep reading for ffprobe to end normally.
  write_tool(dir.path() / "bin", "ffprobe",
             "awk 'BEGIN { for (i = 0; i < 2000001; i++) printf \"%d.000000,K__\\n\", i }'");
  // The script ends normally, so this must not come out as a failure of the tool. The duration of
  // 3,000,000 keeps the 2,000,001 times inside the window, one more than the cap.
  EXPECT_EQ(scan_keyframes(3e6, 0.0, video, nullptr).error_message(),
            "Zu viele Schnittpunkte in dieser Videodatei");
}

TEST_F(ScriptedPackets, ACancelledScanStoresNothing) {
  // `exec` replaces the shell with `sleep`, so a single process holds the output pipe and ending
  // it closes the pipe.
  prints("0.000000,K__\n", "exec sleep 30");
  lumora::testing::TempDir root;
  editor::VideoEditInfo info;
  info.duration = 4.0;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  auto points = stored_keyframes(video, info, root.path(), cancel);
  later.join();
  EXPECT_EQ(points.error_message(), "Medienanalyse abgebrochen");
  // Well below the 30 seconds of the sleep, so a scan that merely waited for the script to finish
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  auto store = editor::editor_data::Store::make(root.path(), video).value();
  EXPECT_FALSE(store.read(kCutpointsFileName, editor::editor_data::kCutpointsCap));
  EXPECT_FALSE(keyframe_cache().find(file_state(video).value()));

  // A flag set once the scan is through: the list is not stored either.
  prints("0.000000,K__\n");
  cancel->store(false);
  // This puts the list into memory, so the next call has no process left to cancel. Its error
  // differs from the one above, which tells a stop after the scan from a stop during it.
  ASSERT_TRUE(scan_keyframes(4.0, 0.0, video, nullptr).ok());
  cancel->store(true);
  EXPECT_EQ(stored_keyframes(video, info, root.path(), cancel).error_message(), "Konvertierung abgebrochen");
  EXPECT_FALSE(store.read(kCutpointsFileName, editor::editor_data::kCutpointsCap));
}

TEST(RealClips, KeyframesEveryTenFramesAndASingleOne) {
  keyframe_cache().clear();
  auto g10 = scan_keyframes(4.0, 0.0, clips().file("g10.mp4"), nullptr);
  ASSERT_TRUE(g10.ok()) << g10.error_message();
  // Ten keyframes 0.4 s apart, from 0 to 3.6, and the end at 4 make 11 points. The last packet
  // sits one frame of 0.04 s before the end, at 3.96.
  ASSERT_EQ(g10->size(), 11u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR((*g10)[i], 0.4 * static_cast<double>(i), 1e-9) << i;
  EXPECT_EQ(g10->back(), 4.0);
  EXPECT_NEAR(last_frame_record().find(file_state(clips().file("g10.mp4")).value()).value(), 3.96, 1e-9);

  auto single = scan_keyframes(6.0, 0.0, clips().file("g10000.mp4"), nullptr);
  ASSERT_TRUE(single.ok()) << single.error_message();
  EXPECT_EQ(*single, (CutPoints{0, 6}));
}

TEST_F(VideoEditCommand, TenMinutesOfKeyframesEveryTwoSecondsFromThePackageAfterwards) {
  std::string video = copy_clip("ten-minutes.mp4", "concert.mp4");
  auto id = add_asset(video);
  // Asking for the info first leaves it in the package, so the later comparison of `runs()` can
  // demand that no tool starts at all.
  ASSERT_TRUE(call("video_edit_info", {{"assetId", id}}).ok);

  auto first = call("video_keyframes", {{"assetId", id}, {"requestId", "r1"}});
  ASSERT_TRUE(first.ok) << first.error();
  Json expected = Json::array();
  for (int t = 0; t <= 600; t += 2) expected.push_back(static_cast<double>(t));
  EXPECT_EQ(first.value, expected);
  EXPECT_EQ(scans(), 1);
  auto stored = store_for(video).read(kCutpointsFileName, editor::editor_data::kCutpointsCap);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(decode_cutpoints(*stored, 600.0));

  // From the package even once the memory list has forgotten the file.
  keyframe_cache().clear();
  auto before = runs();
  EXPECT_EQ(call("video_keyframes", {{"assetId", id}}).value, expected);
  EXPECT_EQ(runs(), before) << "no ffprobe at all";
  EXPECT_TRUE(keyframe_cache().find(file_state(video).value())) << "the package's list is remembered";
}

TEST_F(VideoEditCommand, ATouchedFileIsScannedAgainAndNineOthersPushOneOut) {
  std::string video = copy_clip("g10.mp4", "a.mp4");
  auto id = add_asset(video);
  ASSERT_TRUE(call("video_keyframes", {{"assetId", id}}).ok);
  EXPECT_EQ(scans(), 1);
  ASSERT_TRUE(call("video_keyframes", {{"assetId", id}}).ok);
  EXPECT_EQ(scans(), 1);

  // Only the time changes, not the content: the list again has 11 points, but the new file state
  // makes the old entries useless and costs a second scan.
  auto later = fs::last_write_time(video) + std::chrono::seconds(5);
  fs::last_write_time(video, later);
  auto touched = call("video_keyframes", {{"assetId", id}});
  ASSERT_TRUE(touched.ok) << touched.error();
  EXPECT_EQ(touched.value.size(), 11u);
  EXPECT_EQ(scans(), 2);

  // Eight more files fill the list; the first one is still there after seven, gone after eight.
  std::vector<std::string> others;
  for (int i = 0; i < 8; ++i) others.push_back(copy_clip("g10.mp4", "other" + std::to_string(i) + ".mp4"));
  // `scan_keyframes` knows no package folder and asks only the memory list. That is why `video`,
  // whose package holds a valid file, still needs scan number 11 once it has been pushed out.
  for (const auto& other : others) ASSERT_TRUE(scan_keyframes(4.0, 0.0, other, nullptr).ok());
  EXPECT_EQ(scans(), 10);
  EXPECT_FALSE(keyframe_cache().find(file_state(video).value()));
  EXPECT_TRUE(keyframe_cache().find(file_state(others[0]).value()));
  ASSERT_TRUE(scan_keyframes(4.0, 0.0, video, nullptr).ok());
  EXPECT_EQ(scans(), 11);
}

TEST_F(VideoEditCommand, AnInvalidPackageFileIsScannedAgainAndRewritten) {
  std::string video = copy_clip("g10.mp4", "v.mp4");
  auto id = add_asset(video);
  ASSERT_TRUE(call("video_edit_info", {{"assetId", id}}).ok);
  const std::string good =
      encode_cutpoints(cut_points_from_keyframes({0, 0.4, 0.8, 1.2, 1.6, 2, 2.4, 2.8, 3.2, 3.6}, 4));
  std::string off_by_ulp = good;
  double below = std::nextafter(4.0, 0.0);
  // The last eight bytes are the duration. They are replaced by the next double below 4, a
  // difference that only an exact comparison notices.
  std::memcpy(off_by_ulp.data() + off_by_ulp.size() - 8, &below, 8);
  const std::string variants[] = {good.substr(0, 16), "LMCUTS00" + good.substr(8), good + "1234", off_by_ulp,
                                  encode_cutpoints({0, 0.4, 0.4, 4})};
  int expected_scans = 0;
  for (const auto& bytes : variants) {
    ASSERT_TRUE(store_for(video).write(kCutpointsFileName, bytes).ok());
    // The memory list is asked before the package, so it has to be empty for the damaged file to
    // be read at all. Each variant must then cost exactly one scan.
    keyframe_cache().clear();
    auto answer = call("video_keyframes", {{"assetId", id}});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value.size(), 11u);
    EXPECT_EQ(scans(), ++expected_scans);
    auto rewritten = store_for(video).read(kCutpointsFileName, editor::editor_data::kCutpointsCap);
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(decode_cutpoints(*rewritten, 4.0)) << "rewritten valid";
  }
}

TEST_F(VideoEditCommand, CancelledByItsRequestIdAndRefusingWhatIsNoVideo) {
  std::string video = dir.write("slow.mp4", "x");
  auto id = add_asset(video);
  editor::VideoEditInfo info;
  info.duration = 10;
  // The info is written by hand because the file is no real video and the script below answers
  // with a packet table whatever it is asked; the command takes the duration of 10 from here.
  ASSERT_TRUE(store_for(video).write(editor::kVideoInfoFileName, editor::video_info_json(info)).ok());
  write_tool(dir.path() / "bin", "ffprobe", "echo 0.0,K__\nexec sleep 30");

  // The command is sent without waiting for its answer, so this thread is free to cancel it by the
  // same request id. The ten seconds allowed afterwards are shorter than the script's sleep.
  auto pending =
      lumora::testing::send(dispatcher, app, "video_keyframes", {{"assetId", id}, {"requestId", "cut-1"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(call("cancel_media_analysis", {{"requestId", "cut-1"}}).ok);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = pending.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "Medienanalyse abgebrochen");
  EXPECT_FALSE(store_for(video).read(kCutpointsFileName, editor::editor_data::kCutpointsCap));

  EXPECT_EQ(call("video_keyframes", {{"assetId", add_asset(dir.write("song.mp3", "x"))}}).error(),
            "Bitte ein Video wählen");
  EXPECT_EQ(call("video_keyframes", {{"assetId", 4711}}).error(), "Query returned no rows");
}

}  // namespace
}  // namespace lumora::video_edit
