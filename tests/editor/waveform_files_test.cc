// The waveform files of a package, on byte-built files and through the store.
#include "editor/waveform_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "testing/temp_dir.h"

namespace lumora::editor::editor_data {
namespace {

namespace fs = std::filesystem;

// Appends a value's bytes as they lie in memory. T must be trivially copyable, and its type sets
// the width of the field, so a duration has to arrive as double and a count as std::uint64_t.
template <class T>
void put(std::string& out, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));  // the tests run on little-endian machines
  out.append(raw, sizeof(T));
}

// Builds a finished file: 8 bytes of magic, 8 of duration, then 4 for each peak. Nothing is
// checked, so that invalid files can be made too.
std::string wave_bytes(double duration, const std::vector<float>& peaks) {
  std::string out = "LMWAVE01";
  put(out, duration);
  for (float p : peaks) put(out, p);
  return out;
}

// Has its own magic and an 8-byte sample count between duration and peaks, which makes it 8 bytes
// longer than a finished file with the same peaks.
std::string partial_bytes(double duration, std::uint64_t done, const std::vector<float>& peaks) {
  std::string out = "LMWIP001";
  put(out, duration);
  put(out, done);
  for (float p : peaks) put(out, p);
  return out;
}

// The values climb from 0.00 to 1.00 and start again: index 100 gives 1.0, index 101 gives 0. Both
// ends of the valid range occur, and peaks shifted by one place would not compare equal.
std::vector<float> ramp() {
  std::vector<float> peaks(kWavePeaks);
  for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = static_cast<float>(i % 101) / 100.0f;
  return peaks;
}

// Changes one peak of a valid ramp, so a refusal can only be due to that value. The index must be
// below kWavePeaks.
std::vector<float> with_peak(float value, std::size_t at = 777) {
  auto peaks = ramp();
  peaks[at] = value;
  return peaks;
}

TEST(WaveformBytes, OnlyAWholeValidFileIsAWaveform) {
  const double d = 12.5;
  std::string good = wave_bytes(d, ramp());
  ASSERT_EQ(good.size(), kWaveFileSize);
  auto read = decode_wave(good);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->duration, d);
  EXPECT_EQ(read->peaks, ramp());
  EXPECT_EQ(encode_wave(*read), good);

  // -0.0f compares equal to 0 and so lies in the range. An ordinary comparison could not tell the
  // two apart; the sign bit shows that the bytes were kept.
  auto negative_zero = decode_wave(wave_bytes(d, with_peak(-0.0f)));
  ASSERT_TRUE(negative_zero);
  EXPECT_TRUE(std::signbit(negative_zero->peaks[777]));
  // Exactly 1 is still valid, here in the last place, while 1.0000001f in the table below is the
  // next float above it.
  EXPECT_TRUE(decode_wave(wave_bytes(d, with_peak(1.0f, kWavePeaks - 1))));

  std::string wrong_magic = good;
  wrong_magic[7] = '2';
  // The length must match in both directions. Bad peaks stand first, inside and last, so a check
  // that skips either end is caught. NaN is false in every ordered comparison, so a test for
  // "below 0 or above 1" alone would let it through.
  const struct {
    const char* what;
    std::string bytes;
  } absent[] = {
      {"one byte short", good.substr(0, kWaveFileSize - 1)},
      {"one byte more", good + "x"},
      {"other magic", wrong_magic},
      {"peak above 1", wave_bytes(d, with_peak(1.0000001f))},
      {"NaN peak", wave_bytes(d, with_peak(std::nanf("")))},
      {"negative peak", wave_bytes(d, with_peak(-0.5f, 0))},
      {"infinite peak", wave_bytes(d, with_peak(std::numeric_limits<float>::infinity(), kWavePeaks - 1))},
      {"duration 0", wave_bytes(0, ramp())},
      {"negative duration", wave_bytes(-1, ramp())},
      {"infinite duration", wave_bytes(std::numeric_limits<double>::infinity(), ramp())},
      {"NaN duration", wave_bytes(std::nan(""), ramp())},
      {"empty", ""},
  };
  for (const auto& c : absent) EXPECT_FALSE(decode_wave(c.bytes)) << c.what;
}

// A count is valid from 1 to one below the total. With 2.0 * 8000 = 16,000 samples, 15,999 is the
// highest partial state; 16,000 would be a finished waveform.
TEST(WaveformBytes, PartialStateOnlyForItsOwnDurationAndAReachableCount) {
  const double d = 2.0;  // 16,000 samples of the 8 kHz signal
  auto good = decode_partial_wave(partial_bytes(d, 15'999, ramp()), d);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->samples_done, 15'999u);
  EXPECT_EQ(good->peaks, ramp());
  EXPECT_TRUE(decode_partial_wave(partial_bytes(d, 1, ramp()), d));

  std::string bytes = partial_bytes(d, 4000, ramp());
  ASSERT_EQ(bytes.size(), kPartialWaveFileSize);
  // Durations must be equal to the last bit, which nextafter tests with the neighbouring doubles.
  // Equality is not enough either: a stored 0 is refused when 0 is asked for. The finished file
  // with 8 more bytes has the length of a partial one, so only its magic gives it away.
  const struct {
    const char* what;
    std::string bytes;
    double duration;
  } absent[] = {
      {"last bit of the duration", bytes, std::nextafter(d, 3.0)},
      {"last bit below", bytes, std::nextafter(d, 1.0)},
      {"whole file done", partial_bytes(d, 16'000, ramp()), d},
      {"nothing done", partial_bytes(d, 0, ramp()), d},
      {"stored duration 0", partial_bytes(0, 1, ramp()), 0},
      {"asked for NaN", partial_bytes(std::nan(""), 1, ramp()), std::nan("")},
      {"bad peak", partial_bytes(d, 4000, with_peak(2.0f)), d},
      {"short", bytes.substr(1), d},
      {"a finished file", wave_bytes(d, ramp()) + "12345678", d},
  };
  for (const auto& c : absent) EXPECT_FALSE(decode_partial_wave(c.bytes, c.duration)) << c.what;
}

class WaveformFiles : public ::testing::Test {
 protected:
  WaveformFiles()
      : store(std::move(Store::make(dir.path() / "editor-data", dir.write("song.flac", "flac"))).value()) {}

  // Returns the raw bytes without decoding them, so a test can tell an absent file from an invalid
  // one and notice any rewrite.
  std::optional<std::string> partial_file() const { return store.read(kPartialWaveFileName, 1 << 20); }

  lumora::testing::TempDir dir;
  Store store;
};

// Input is checked before anything is created, so even the package folder must be absent at the
// end. Saving has the same limits as reading: for 2 seconds, 0 and 16,000 samples are both
// refused.
TEST_F(WaveformFiles, SavesRefuseMalformedInputAndWriteNothing) {
  auto short_wave = store.save_wave(Waveform{std::vector<float>(kWavePeaks - 1), 1.0});
  EXPECT_EQ(short_wave.error_message(), "Ungültige Wellenform");

  const struct {
    const char* what;
    std::uint64_t done;
    std::vector<float> peaks;
    double duration;
  } refused[] = {
      {"too few peaks", 10, std::vector<float>(100), 2},
      {"duration 0", 1, ramp(), 0},
      {"NaN duration", 1, ramp(), std::nan("")},
      {"nothing done", 0, ramp(), 2},
      {"whole file", 16'000, ramp(), 2},
      {"NaN peak", 10, with_peak(std::nanf("")), 2},
      {"peak above 1", 10, with_peak(1.5f), 2},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(save_partial_wave(store, c.done, c.peaks, c.duration).error_message(),
              "Ungültiger Wellenform-Zwischenstand")
        << c.what;
  }
  EXPECT_FALSE(fs::exists(store.folder()));
}

// At 60 seconds there are 480,000 samples, so every count saved for this duration is valid by
// itself and only the order of the saves decides.
TEST_F(WaveformFiles, PartialStateMovesOnlyForwardUntilTheWaveformIsDone) {
  const double d = 60.0;
  ASSERT_TRUE(save_partial_wave(store, 100'000, ramp(), d).ok());
  auto first = read_partial_wave(store, d);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->samples_done, 100'000u);
  EXPECT_FALSE(read_partial_wave(store, 59.0));

  // A smaller count succeeds and leaves the file as it was.
  std::string before = *partial_file();
  // The peaks are all 1.0, so the bytes would change if this save were written after all.
  ASSERT_TRUE(save_partial_wave(store, 50'000, std::vector<float>(kWavePeaks, 1.0f), d).ok());
  EXPECT_EQ(partial_file(), before);

  // Measured differently: the other duration's state does not count and is replaced.
  ASSERT_TRUE(save_partial_wave(store, 10, ramp(), 61.0).ok());
  // 10 is far below the 100,000 saved before and is kept all the same, since counts are compared
  // only within one duration.
  EXPECT_EQ(read_partial_wave(store, 61.0)->samples_done, 10u);
  EXPECT_FALSE(read_partial_wave(store, d));

  // The finished waveform removes the partial file; later partial saves write nothing.
  ASSERT_TRUE(store.save_wave(Waveform{ramp(), d}).ok());
  EXPECT_FALSE(partial_file());
  EXPECT_EQ(store.wave()->peaks, ramp());
  ASSERT_TRUE(save_partial_wave(store, 200'000, ramp(), d).ok());
  EXPECT_FALSE(partial_file());
}

// save_wave refuses a wrong number of peaks but lets a duration of 0 through, while decoding
// refuses it. The file therefore has its full size on disk and still does not count as a waveform.
TEST_F(WaveformFiles, ZeroDurationIsWrittenButReadsAsAbsent) {
  ASSERT_TRUE(store.save_wave(Waveform{ramp(), 0.0}).ok());
  EXPECT_EQ(store.read(kWaveFileName, kWaveFileSize)->size(), kWaveFileSize);
  EXPECT_FALSE(store.wave());
  // Not a finished waveform, so a partial state is saved again.
  ASSERT_TRUE(save_partial_wave(store, 5, ramp(), 1.0).ok());
  EXPECT_TRUE(partial_file());
}

// Whichever thread comes last, the larger count must stay. This needs reading, comparing and
// writing to be one step: otherwise the slow save could look first, see nothing, and overwrite the
// fast one. Both counts are below the 800,000 samples of 100 seconds.
TEST_F(WaveformFiles, RacingPartialSavesKeepTheFurthestState) {
  const double d = 100.0;
  for (int round = 0; round < 20; ++round) {
    // Without this, the 500,000 of the round before would hide a lost save. It also makes both
    // threads compete in creating the folder.
    std::filesystem::remove_all(store.folder());
    std::uint64_t slow = 1000 + static_cast<std::uint64_t>(round), fast = 500'000;
    std::thread a([&] { EXPECT_TRUE(save_partial_wave(store, slow, ramp(), d).ok()); });
    std::thread b([&] { EXPECT_TRUE(save_partial_wave(store, fast, ramp(), d).ok()); });
    a.join();
    b.join();
    auto kept = read_partial_wave(store, d);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->samples_done, fast) << "round " << round;
  }
}

}  // namespace
}  // namespace lumora::editor::editor_data
