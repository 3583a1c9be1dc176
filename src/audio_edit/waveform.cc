/*
 * Reduces a sound track to a fixed number of peaks by running ffmpeg and folding its samples into
 * buckets, and answers the page's waveform command with them. audio_waveform tries the package
 * store, an import and the recent list in turn before it pays for a decoding, then saves the
 * result in the package and the list. waveform_slice works out the range, the resume point and the
 * ffmpeg command; decode reads the samples on another thread from a Decoding held by shared
 * pointer. A request for a slice goes past all of these stores, both when looking up and when
 * saving.
 */
#include "audio_edit/waveform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <list>
#include <mutex>

#include "audio_edit/audio_tools.h"
#include "audio_edit/duration.h"
#include "catalog/catalog_state.h"
#include "core/file_types.h"
#include "core/float_text.h"
#include "core/json_text.h"
#include "editor/file_server_seam.h"
#include "editor/video_info.h"
#include "editor/waveform_files.h"
#include "media/child_processes.h"
#include "media/media_analysis.h"
#include "media/media_tools.h"
#include "media/timed_tool_run.h"
#include "media/video_conversion.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime/runtime.h"

namespace lumora::audio_edit {

namespace {

using Clock = std::chrono::steady_clock;
using editor::editor_data::kWavePeaks;
using editor::editor_data::kWaveSampleRate;
using editor::editor_data::Store;

constexpr std::uint64_t kResumeOverlap = 4000;  // half a second before the stored count
// Progress is looked at once per this many samples, about half a second of sound at 8 kHz, which
// keeps clock calls out of the work for each sample.
constexpr std::uint64_t kBookkeepingSamples = 4096;
constexpr auto kReportInterval = std::chrono::milliseconds(400);
constexpr int kPipeBytes = 1 << 20;

// Fixed notation, so a tiny value does not turn into an exponent: 0.5 gives 0.500000000.
std::string nine_decimals(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9f", seconds);
  return text;
}

// Bounds the value to 0 to 255 before the cast, because converting NaN or an oversized double to
// int is undefined. 42.9 gives 42.
int progress_step(double scaled) {
  if (!(scaled > 0)) return 0;  // negative and NaN
  return static_cast<int>(std::min(std::floor(scaled), 255.0));
}

// What the decoding thread shares with the caller. A cancelled run on the preparation worker
// returns while the thread may still read, so the thread owns its part.
struct Decoding {
  // Where the run starts from: zeros, or the peaks of a partial save. decode works on a copy.
  std::vector<float> peaks;
  // Counted from the start of the slice, not of the file; at most kResumeOverlap below the stored
  // count.
  std::uint64_t resume_at = 0;  // r
  std::uint64_t stored = 0;     // c0
  double duration = 0;
  double total = 0;  // T, samples of the slice
  // Progress steps in a full slice; 100 means one step per percent.
  double scale = 100;
  WaveformObserver observer;
  std::optional<Store> store;
  std::shared_ptr<media::DataClock> clock;
  // A refused partial save ends the extraction with its own text.
  ReaderRefusal save_error = make_reader_refusal();
};

// Keeps the largest absolute sample of each bucket until ffmpeg closes the pipe. A resumed run
// decodes the overlap a second time, which is harmless because a maximum does not change when the
// same samples are folded in again.
Result<std::vector<float>> decode(const Decoding& d, platform::Fd out) {
  // A report (51,200 numbers as text) or a partial save (written and flushed) holds this thread for
  // milliseconds; a pipe of 64 KiB would stop ffmpeg meanwhile. A larger one lets it go on (the
  // system may refuse; the default then stays).
  (void)::fcntl(out.get(), F_SETPIPE_SZ, kPipeBytes);
  std::vector<float> peaks = d.peaks;
  const std::size_t n = peaks.size();
  auto report = [&](double fraction) {
    if (d.observer) d.observer(peaks, d.duration, fraction);
  };
  // Sent before the first read, so a resumed run shows its stored fraction at once instead of
  // starting from zero.
  report(static_cast<double>(d.stored) / d.total);
  // Starts at the step the partial state had reached. The overlap lies below it and so cannot
  // trigger a save that would set the stored count back; with step 30 stored, the next save comes
  // at 31.
  int last_step = progress_step(d.scale * static_cast<double>(d.stored) / d.total);
  auto last_report = Clock::now();

  std::uint64_t i = d.resume_at;
  char buffer[8192];
  std::size_t carry = 0;  // a byte of a sample split between two reads
  for (;;) {
    ssize_t got = ::read(out.get(), buffer + carry, sizeof buffer - carry);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error(platform::system_error_text(errno));
    if (got == 0) break;
    std::size_t bytes = carry + static_cast<std::size_t>(got);
    // Clears the lowest bit, as a sample has two bytes: of 4097 bytes, 4096 are decoded and one is
    // carried.
    std::size_t whole = bytes & ~std::size_t{1};
    for (std::size_t b = 0; b < whole; b += 2) {
      // Assembled low byte first, as s16le delivers it, whatever the host's byte order. Going
      // through unsigned char keeps a low byte of 0x80 or more from being sign-extended over the
      // high one.
      auto v = static_cast<std::int16_t>(
          static_cast<std::uint16_t>(static_cast<unsigned char>(buffer[b])) |
          static_cast<std::uint16_t>(static_cast<unsigned char>(buffer[b + 1]) << 8));
      // With 80,000 samples and 51,200 buckets, sample 40,000 falls into bucket 25,600. The total
      // is derived from the duration, so ffmpeg may deliver a few samples more; those go into the
      // last bucket instead of past the end of the vector.
      double position = static_cast<double>(i) / d.total * static_cast<double>(n);
      std::size_t k = position >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::size_t>(position);
      // Dividing by 32768 maps the lowest sample, -32768, to exactly 1.0.
      float value = std::fabs(static_cast<float>(v) / 32768.0f);
      if (value > peaks[k]) peaks[k] = value;
      ++i;
      if (i % kBookkeepingSamples != 0) continue;
      d.clock->touch();
      // Capped because i can pass the total; the final 1.0 is left to the report after the loop.
      double fraction = std::min(static_cast<double>(i) / d.total, 0.999);
      int step = progress_step(d.scale * fraction);
      auto now = Clock::now();
      if (step > last_step) {
        if (d.store) {
          // i has already been raised past the sample just folded in, so the count and the peaks
          // saved together describe the same state. Saving comes before reporting, so a step the
          // observer sees is already in the package.
          if (auto saved = editor::editor_data::save_partial_wave(*d.store, i, peaks, d.duration); !saved) {
            *d.save_error = saved.error_message();
            return saved.error();
          }
        }
        report(fraction);
        last_step = step;
        last_report = now;
      } else if (now - last_report >= kReportInterval) {
        // Steps can lie far apart: in a two-hour file one of 100 steps is 72 seconds of sound.
        // These reports in between save nothing.
        report(fraction);
        last_report = now;
      }
    }
    carry = bytes - whole;
    // The next read appends behind this byte, which completes the split sample.
    if (carry) buffer[0] = buffer[whole];
  }
  // Compared with resume_at, not 0, since i starts there. A resumed run that gets no sample fails
  // too, rather than passing off the stored peaks as finished.
  if (i == d.resume_at) return Error("Keine lesbare Audiospur gefunden");
  report(1.0);
  return peaks;
}

// ---- the list of recent waveforms -----------------------------------------------------------------

struct RecentEntry {
  recent_waveforms::Key key;
  Waveform value;
};

std::mutex& recent_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Least recently used at the front, latest at the back. Hold recent_mutex for every access.
std::list<RecentEntry>& recent_list() {
  static std::list<RecentEntry> entries;
  return entries;
}

// Empty parts are dropped, so doubled and trailing slashes vanish, while the root stays a
// component of its own and keeps "/a" apart from "a". ".." is not resolved. The views point into
// the argument, which must outlive the result.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    // "." inside a path names nothing; a leading one stays, as it makes the path relative to here.
    if (!part.empty() && (part != "." || (out.empty() && pos == 0))) out.push_back(part);
    pos = slash + 1;
  }
  return out;
}

// Size and modification time count as well, so a file that was changed misses its old entry.
bool matches(const recent_waveforms::Key& a, const recent_waveforms::Key& b) {
  return a.size == b.size && a.modified == b.modified && recent_waveforms::same_path(a.path, b.path);
}

// ---- the command's pieces -------------------------------------------------------------------------

// The file's key in the recent list, or the system's text.
Result<recent_waveforms::Key> file_key(const std::string& path) {
  auto info = platform::file_status(path);
  if (!info) return Error(editor::editor_data::error_text(errno));
  recent_waveforms::Key key{path, static_cast<std::uint64_t>(info->size), std::nullopt};
  key.modified = std::make_pair(static_cast<std::int64_t>(info->modified.tv_sec),
                                static_cast<std::int64_t>(info->modified.tv_nsec));
  return key;
}

// The whole file's duration: a video's from its package record, else probed.
Result<double> whole_duration(const std::string& path, bool video, const Store& store,
                              const std::shared_ptr<std::atomic<bool>>& cancel) {
  if (!video) return duration(path);
  // An absent or unreadable record is no error; the duration is then probed.
  if (auto bytes = store.read(editor::kVideoInfoFileName, editor::editor_data::kVideoInfoCap)) {
    if (auto info = editor::read_video_info(*bytes)) return info->duration;
  }
  auto info = editor::video_edit::probe_info_with_cancel(path, cancel);
  if (!info) return info.error();
  return info->duration;
}

}  // namespace

Result<Waveform> waveform_slice(const std::string& path, std::optional<double> start,
                                std::optional<double> end, WaveformObserver observer,
                                std::shared_ptr<const std::atomic<bool>> cancel, std::optional<Store> store,
                                std::optional<double> known_duration, double step_scale) {
  double total_duration = 0;
  if (known_duration) {
    total_duration = *known_duration;
  } else {
    auto probed = duration(path);
    if (!probed) return probed.error();
    total_duration = *probed;
  }
  const double s = start.value_or(0.0);
  const double e = end.value_or(total_duration);
  // An end past the file is cut back: in a file of 60 s, 50 to 90 becomes 50 to 60.
  const double stop = std::min(e, total_duration);
  // e needs its own test, because the minimum would turn an infinite end into the duration. A
  // start at or after the end of the file fails on stop <= s.
  if (!std::isfinite(e) || !std::isfinite(s) || !std::isfinite(stop) || s < 0 || stop <= s) {
    return Error("Ungültiger Wellenformausschnitt");
  }
  const double length = stop - s;

  Decoding d;
  d.duration = total_duration;
  d.total = length * kWaveSampleRate;
  d.scale = step_scale;
  d.observer = std::move(observer);
  d.clock = std::make_shared<media::DataClock>();
  if (store) {
    if (auto partial = editor::editor_data::read_partial_wave(*store, total_duration)) {
      d.stored = partial->samples_done;
      // With 100,000 samples stored, decoding restarts at 96,000, which is 12 s into the slice; a
      // count below 4,000 restarts at 0.
      d.resume_at = partial->samples_done < kResumeOverlap ? 0 : partial->samples_done - kResumeOverlap;
      d.peaks = std::move(partial->peaks);
    }
  }
  // decode computes n - 1 on an unsigned size, so the list must not be empty.
  if (d.peaks.empty()) d.peaks.assign(kWavePeaks, 0.0f);
  d.store = std::move(store);

  auto ffmpeg = media::media_tool_command("ffmpeg");
  if (!ffmpeg) return ffmpeg.error();
  platform::Command command = *ffmpeg;
  command.add_args({"-v", "error", "-nostdin"});
  if (media::preparation_worker_thread()) command.add_args({"-threads", "1", "-filter_threads", "1"});
  const double resumed_seconds = static_cast<double>(d.resume_at) / kWaveSampleRate;
  // Standing before -i, -ss makes ffmpeg seek in the input instead of decoding and dropping
  // everything before the position. The stretch already done is added to the slice's own start.
  if (d.resume_at > 0 || start) command.add_args({"-ss", nine_decimals(s + resumed_seconds)});
  command.add_args({"-i", path});
  // -t takes a length, not a position: a slice from 50 to 60 passes 10.
  if (end) command.add_args({"-t", nine_decimals(length)});
  // This format is what decode relies on: one channel, 8,000 samples a second, signed 16 bits, low
  // byte first. Change it only together with decode and kWaveSampleRate, or peaks land in wrong
  // buckets or get wrong values.
  command.add_args({"-map", "0:a:0", "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "pipe:1"});

  // Both are copied out before d is moved from, as they are needed again below.
  auto save_error = d.save_error;
  auto clock = d.clock;
  auto shared = std::make_shared<Decoding>(std::move(d));
  // The budget covers only what is left to decode. The floor of 0.1 s keeps it positive when the
  // resume point lies at or past the end.
  auto budget = media::analysis_time_limit(std::max(length - resumed_seconds, 0.1));
  auto peaks = refusal_first(media::run_media_tool_timed<std::vector<float>>(
                                 std::move(command), budget, std::move(cancel), clock,
                                 [shared](platform::Fd out) { return decode(*shared, std::move(out)); }),
                             save_error);
  if (!peaks) return peaks.error();
  return Waveform{std::move(*peaks), total_duration};
}

namespace recent_waveforms {

bool same_path(const std::string& a, const std::string& b) {
  return path_components(a) == path_components(b);
}

std::optional<Waveform> find(const Key& key) {
  std::lock_guard lock(recent_mutex());
  auto& entries = recent_list();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!matches(it->key, key)) continue;
    // Relinks the node to the back without copying its peaks; the copy is made by the return,
    // still under the lock.
    entries.splice(entries.end(), entries, it);
    return entries.back().value;
  }
  return std::nullopt;
}

void insert(const Key& key, const Waveform& value) {
  RecentEntry entry{key, value};  // copied before the lock is taken
  std::lock_guard lock(recent_mutex());
  auto& entries = recent_list();
  // Compares paths only, so entries for earlier states of the file go too. Removing before the
  // capacity check means that replacing an entry in a full list pushes out no other.
  entries.remove_if([&](const RecentEntry& e) { return same_path(e.key.path, key.path); });
  if (entries.size() >= kCapacity) entries.pop_front();
  entries.push_back(std::move(entry));
}

void clear() {
  std::lock_guard lock(recent_mutex());
  recent_list().clear();
}

}  // namespace recent_waveforms

namespace {

void append_peaks(std::string& out, const std::vector<float>& peaks) {
  out += '[';
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    if (i) out += ',';
    append_f32_json(out, peaks[i]);
  }
  out += ']';
}

// The text JsonText wrote so far.
std::string text_of(JsonText& writer) {
  Json taken = writer.take();
  return std::string(*prewritten_text(taken));
}

}  // namespace

std::string waveform_progress_json(const std::string& request_id, std::int64_t asset_id, double duration,
                                   const std::vector<float>& peaks, double progress) {
  JsonText head;
  head.begin_object();
  head.member("request_id", request_id);
  head.member("asset_id", asset_id);
  head.member("duration", duration);
  // Taken while the object is still open: the peaks, the progress and the closing brace are
  // appended as text, so the commas and their order here are part of the JSON syntax.
  std::string out = text_of(head);
  // Roughly eight characters a peak, some 410,000 for 51,200 peaks. It only saves reallocations
  // and is no limit.
  out.reserve(out.size() + peaks.size() * 8 + 40);
  out += ",\"peaks\":";
  append_peaks(out, peaks);
  JsonText tail;
  tail.real(progress);
  out += ",\"progress\":" + text_of(tail) + "}";
  return out;
}

std::string waveform_answer_json(const Waveform& value) {
  JsonText head;
  head.begin_object();
  head.member("duration", value.duration);
  // The object is left open here as well and closed by hand after the peaks.
  std::string out = text_of(head);
  out.reserve(out.size() + value.peaks.size() * 8 + 16);
  out += ",\"peaks\":";
  append_peaks(out, value.peaks);
  out += '}';
  return out;
}

Result<Json> audio_waveform(runtime::Runtime& app, CatalogState& state, std::int64_t asset_id,
                            std::optional<std::string> request_id, std::optional<double> start,
                            std::optional<double> end) {
  auto analysis = media::begin_analysis(request_id);
  const auto& cancel = analysis.cancel_flag();

  auto found = audible_asset_path(state, asset_id);
  if (!found) return found.error();
  const std::string& path = *found;
  // Taken before decoding, so a file that changes meanwhile is listed under the state it had
  // before the run.
  auto key = file_key(path);
  if (!key) return key.error();
  auto root = editor::editor_data::root(state);
  auto store = Store::make(root, path);
  if (!store) return store.error();

  WaveformObserver observer;
  // Without an id the observer stays empty and decode skips its reports. The id is captured by
  // value because the observer is called on the decoding thread.
  if (request_id) {
    observer = [&app, id = *request_id, asset_id](const std::vector<float>& peaks, double duration,
                                                  double fraction) {
      app.emit(kWaveformProgressEvent,
               prewritten_json(waveform_progress_json(id, asset_id, duration, peaks, fraction)));
    };
  }
  auto answer = [](const Waveform& value) { return prewritten_json(waveform_answer_json(value)); };

  // A start of 0 without an end counts as a slice too. No store is passed, which keeps a slice's
  // peaks out of the partial state of the whole file.
  if (start || end) {
    auto slice = waveform_slice(path, start, end, observer, cancel, std::nullopt, std::nullopt, 100);
    if (!slice) return slice.error();
    return answer(*slice);
  }

  if (auto stored = store->wave()) return answer(*stored);
  if (auto imported = editor::file_server()->import_for_source(state, path, root); !imported) {
    return imported.error();
  }
  // Asked a second time because the import may have brought a waveform into the package.
  if (auto stored = store->wave()) return answer(*stored);
  if (auto recent = recent_waveforms::find(*key)) return answer(*recent);

  const bool video = is_video_file(path);
  auto total = whole_duration(path, video, *store, cancel);
  if (!total) return total.error();
  // A video is divided into 80 steps, so its partial state is saved every 1.25 percent instead of
  // every percent.
  auto wave =
      waveform_slice(path, std::nullopt, std::nullopt, observer, cancel, *store, *total, video ? 80 : 100);
  if (!wave) return wave.error();
  // Catches a cancel that arrives as decoding ends, before the result is saved or listed.
  if (auto checked = media::conversion::check(cancel); !checked) return checked.error();
  if (auto saved = store->save_wave(*wave); !saved) return saved.error();
  // Comes after the save, so a failed save leaves the recent list as it was.
  recent_waveforms::insert(*key, *wave);
  return answer(*wave);
}

}  // namespace lumora::audio_edit
