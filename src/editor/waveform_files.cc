/*
 * Turns waveforms and unfinished extraction states into fixed-layout bytes and back, and keeps
 * them in a package. Reads go from the store through a decoder that checks size, magic, duration
 * and each peak and yields nothing at the first mismatch, so a damaged file is treated like an
 * absent one. Both save functions write under the shared lock: saving a finished waveform also
 * removes the partial file, and a partial save first looks for a finished waveform.
 */
#include "editor/waveform_files.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

namespace lumora::editor::editor_data {

namespace {

constexpr std::string_view kWaveMagic = "LMWAVE01";
constexpr std::string_view kPartialMagic = "LMWIP001";
constexpr std::size_t kPeakBytes = kWavePeaks * 4;

// One lock for every package: held around each write of either file, never while a tool runs.
// A holder that throws releases it on unwinding, so it is never left taken.
std::mutex& wave_write_lock() {
  // The mutex is not recursive, so code holding it must not call save_wave or save_partial_wave;
  // the read functions here do not take it.
  static std::mutex lock;
  return lock;
}

template <class T>
void put_le(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
  out.append(bytes, sizeof(T));
}

// Checks no bounds: the caller must have made sure that offset + sizeof(T) lies within the bytes.
// Going through memcpy keeps an unaligned offset legal.
template <class T>
T get_le(std::string_view bytes, std::size_t offset) {
  char raw[sizeof(T)];
  std::memcpy(raw, bytes.data() + offset, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

// Writes no count, because the reader takes exactly kWavePeaks values; the callers have to get the
// number right.
void put_peaks(std::string& out, const std::vector<float>& peaks) {
  if constexpr (std::endian::native == std::endian::little) {
    out.append(reinterpret_cast<const char*>(peaks.data()), peaks.size() * sizeof(float));
  } else {
    for (float p : peaks) put_le(out, p);
  }
}

// The peaks at `offset`, or nothing when one is not valid.
std::optional<std::vector<float>> get_peaks(std::string_view bytes, std::size_t offset) {
  std::vector<float> peaks(kWavePeaks);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(peaks.data(), bytes.data() + offset, kPeakBytes);
  } else {
    for (std::size_t i = 0; i < kWavePeaks; ++i) peaks[i] = get_le<float>(bytes, offset + 4 * i);
  }
  for (float p : peaks) {
    if (!valid_peak(p)) return std::nullopt;
  }
  return peaks;
}

}  // namespace

bool valid_wave_duration(double duration) { return std::isfinite(duration) && duration > 0; }

bool valid_peak(float peak) { return std::isfinite(peak) && peak >= 0.0f && peak <= 1.0f; }

// The upper bound is strict: for 2.5 s the limit is 2.5 × 8000 = 20,000, so 19,999 passes and
// 20,000 is refused.
bool valid_samples_done(std::uint64_t samples_done, double duration) {
  return samples_done >= 1 && static_cast<double>(samples_done) < duration * kWaveSampleRate;
}

std::string encode_wave(const Waveform& value) {
  std::string out;
  out.reserve(kWaveFileSize);
  out.append(kWaveMagic);
  put_le(out, value.duration);
  put_peaks(out, value.peaks);
  return out;
}

std::optional<Waveform> decode_wave(std::string_view bytes) {
  // The exact size is tested first so that the fixed offsets below stay inside the bytes: 16 +
  // 51,200 × 4 = 204,816.
  if (bytes.size() != kWaveFileSize || bytes.substr(0, 8) != kWaveMagic) return std::nullopt;
  double duration = get_le<double>(bytes, 8);
  if (!valid_wave_duration(duration)) return std::nullopt;
  auto peaks = get_peaks(bytes, 16);
  if (!peaks) return std::nullopt;
  return Waveform{std::move(*peaks), duration};
}

std::optional<PartialWave> decode_partial_wave(std::string_view bytes, double duration) {
  if (bytes.size() != kPartialWaveFileSize || bytes.substr(0, 8) != kPartialMagic) return std::nullopt;
  if (!valid_wave_duration(duration)) return std::nullopt;
  double stored = get_le<double>(bytes, 8);
  if (stored != duration) return std::nullopt;  // exactly the duration the extraction started with
  auto samples_done = get_le<std::uint64_t>(bytes, 16);
  if (!valid_samples_done(samples_done, duration)) return std::nullopt;
  // Peaks start at 24 here, after magic, duration and sample count of 8 bytes each.
  auto peaks = get_peaks(bytes, 24);
  if (!peaks) return std::nullopt;
  return PartialWave{samples_done, std::move(*peaks)};
}

std::optional<Waveform> Store::wave() const {
  auto bytes = read(kWaveFileName, kWaveFileSize);
  if (!bytes) return std::nullopt;
  return decode_wave(*bytes);
}

Status Store::save_wave(const Waveform& value) const {
  if (value.peaks.size() != kWavePeaks) return Error("Ungültige Wellenform");
  std::string bytes = encode_wave(value);
  std::lock_guard lock(wave_write_lock());
  // The finished file has to be written before the partial one is removed: if the write fails, the
  // progress is still there to resume from.
  if (auto written = write(kWaveFileName, bytes); !written) return written;
  std::error_code ignored;
  std::filesystem::remove(folder() / kPartialWaveFileName, ignored);
  return success();
}

std::optional<PartialWave> read_partial_wave(const Store& store, double duration) {
  auto bytes = store.read(kPartialWaveFileName, kPartialWaveFileSize);
  if (!bytes) return std::nullopt;
  return decode_partial_wave(*bytes, duration);
}

Status save_partial_wave(const Store& store, std::uint64_t samples_done, const std::vector<float>& peaks,
                         double duration) {
  bool valid = peaks.size() == kWavePeaks && valid_wave_duration(duration) &&
               valid_samples_done(samples_done, duration);
  // The loop condition includes `valid`, so it ends at the first bad peak and never starts when an
  // earlier check failed.
  for (std::size_t i = 0; valid && i < peaks.size(); ++i) valid = valid_peak(peaks[i]);
  if (!valid) return Error("Ungültiger Wellenform-Zwischenstand");

  std::lock_guard lock(wave_write_lock());
  // Checked with the lock held, so save_wave cannot finish between this check and the write below.
  if (store.wave()) return success();
  // With 16,000 samples stored, an offer of 12,000 changes nothing. A partial state for another
  // duration decodes to nothing and is therefore overwritten.
  if (auto stored = read_partial_wave(store, duration); stored && stored->samples_done >= samples_done) {
    return success();
  }
  std::string bytes;
  bytes.reserve(kPartialWaveFileSize);
  bytes.append(kPartialMagic);
  put_le(bytes, duration);
  put_le(bytes, samples_done);
  put_peaks(bytes, peaks);
  // Progress only, read back solely at its exact size: a save cut off by a crash at worst makes the
  // extraction start over, which is not worth a disk flush per save.
  return store.write(kPartialWaveFileName, bytes, Store::Durability::shortened_refused);
}

}  // namespace lumora::editor::editor_data
