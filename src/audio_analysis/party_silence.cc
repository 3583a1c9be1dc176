/*
 * Finds how many seconds of silence an audio file has at its start and at its end, and stores both
 * per asset. The duration is probed first because it sets the size and place of the scanned
 * windows; ffmpeg then scans the head and the tail, and the tail once more over a longer stretch
 * if it was silent throughout. The time limit holds for each tool run, not for the asset, which
 * may need up to four runs. The slideshow summary receives these functions and the loudness
 * measurement as callbacks.
 */
#include "audio_analysis/party_silence.h"

#include "audio_analysis/analysis_jobs.h"
#include "audio_analysis/loudness.h"

#include "catalog/database.h"
#include "core/file_types.h"
#include "core/text.h"
#include "core/time.h"
#include "core/utf8.h"
#include "media/child_processes.h"
#include "media/media_tools.h"
#include "media/tool_output.h"

namespace lumora::audio_analysis {
namespace {

std::atomic<std::int64_t> limit_seconds{30};

// Runs the tool with both outputs captured (drained while it runs), polling every 100 ms; the
// outcome, or the text of the cancel or the time limit.
Result<platform::RunOutcome> run_polled(platform::Command command, const CancelFlag& cancel,
                                        const std::string& timed_out) {
  // Standard output is left to the caller: the probe pipes it because its answer is there, while
  // the scan discards it and reads standard error.
  command.stdin_mode = platform::Stdio::Null;
  command.stderr_mode = platform::Stdio::Pipe;
  platform::RunOptions options;
  options.time_limit = party_silence_time_limit();
  options.poll_interval = std::chrono::milliseconds(100);
  options.cancel_flag = cancel;
  platform::RunOutcome run = platform::run_command(command, options);
  // Only a cancel and a timeout become errors here. A failed start or a failed wait comes back as
  // a normal outcome, so callers have to check how the run ended before they look at the exit
  // status.
  switch (run.end) {
    case platform::RunEnd::Cancelled:
      return Error("Audioblenden-Analyse abgebrochen");
    case platform::RunEnd::TimedOut:
      return Error(timed_out + " nach " + std::to_string(party_silence_time_limit().count()) +
                   " Sekunden übersprungen");
    default:
      return run;
  }
}

bool is_aiff_path(const std::string& path) {
  std::string extension = extension_from_name(path);
  return extension == "aif" || extension == "aiff";
}

}  // namespace

LUMORA_JSON_FIELDS(PartySilence, leading_seconds, trailing_seconds)

std::chrono::seconds party_silence_time_limit() { return std::chrono::seconds(limit_seconds.load()); }
void set_party_silence_time_limit(std::chrono::seconds limit) { limit_seconds.store(limit.count()); }

Result<double> party_silence_duration(const std::string& path, const CancelFlag& cancel) {
  auto command = media::media_tool_command("ffprobe");
  if (!command) return command.error();
  // These options make ffprobe print the bare number without section or key, such as "245.120000"
  // and a line break, so trimming and parsing the whole output is enough. Output that is no number
  // becomes an error.
  command
      ->add_args(
          {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"})
      .arg(path);
  command->stdout_mode = platform::Stdio::Pipe;
  auto run = run_polled(*command, cancel, "Titeldauer");
  if (!run) return run.error();
  if (run->end == platform::RunEnd::StartFailed)
    return Error("Titeldauer konnte nicht gelesen werden: " + run->error);
  if (run->end == platform::RunEnd::WaitFailed) return Error(run->error);
  if (!run->status.success()) {
    return Error("Titeldauer konnte nicht gelesen werden: " +
                 std::string(media::trim_blanks(to_utf8_lossy(run->err))));
  }
  auto seconds = media::parse_number<double>(media::trim_blanks(to_utf8_lossy(run->out)));
  if (!seconds) return Error("Titeldauer konnte nicht gelesen werden");
  return *seconds;
}

// Both branches deliver silence times counted from the start of the window, not of the file.
// Callers rely on this when they compare the times with the window length.
Result<SilenceLists> scan_silence_window(const std::string& path, double start, double length,
                                         const CancelFlag& cancel) {
  auto command = media::low_priority_ffmpeg_command();
  if (!command) return command.error();
  std::string from = window_seconds_text(start), span = window_seconds_text(length);
  command->add_args({"-hide_banner", "-nostdin", "-threads", "1"});
  if (is_aiff_path(path)) {
    // Seeking after the input would let silencedetect see the file's own times before the cut; the
    // window is cut inside the filter chain instead, so its times start at 0.
    command->add_args({"-i"}).arg(path).add_args(
        {"-vn", "-sn", "-dn", "-af",
         "atrim=start=" + from + ":duration=" + span +
             ",asetpts=PTS-STARTPTS,silencedetect=noise=-45dB:d=0.5"});
  } else {
    // Placed before the input, the start and length are input options: ffmpeg seeks to the window
    // and decodes only that part, and its times begin near 0.
    command->add_args({"-ss", from, "-t", span, "-i"})
        .arg(path)
        .add_args({"-vn", "-sn", "-dn", "-af", "silencedetect=noise=-45dB:d=0.5"});
  }
  command->add_args({"-f", "null", "-"});
  command->stdout_mode = platform::Stdio::Null;
  auto run = run_polled(*command, cancel, "Stille-Erkennung");
  if (!run) return run.error();
  if (run->end == platform::RunEnd::StartFailed) {
    return Error("Stille-Erkennung konnte nicht gestartet werden: " + run->error);
  }
  if (run->end == platform::RunEnd::WaitFailed) return Error(run->error);
  // Bytes that are no UTF-8 (a file name in the header) are replaced, not allowed to void the lines.
  std::string text = to_utf8_lossy(run->err);
  if (!run->status.success()) {
    return Error("Stille-Erkennung fehlgeschlagen: " + std::string(media::trim_blanks(text)));
  }
  return parse_silence_lines(text);
}

Result<PartySilence> party_silence_for_asset(std::int64_t asset_id, const std::string& db_path,
                                             const CancelFlag& cancel) {
  return catch_result([&]() -> Result<PartySilence> {
    auto db = open_database(db_path);
    if (!db) return db.error();
    auto found = reachable_audio_asset(*db, asset_id);
    if (!found) return found.error();
    const AssetRecord& asset = *found;
    {
      // The block closes the statement before the tool runs begin, so the connection holds no open
      // read while they last.
      db::Statement cached(
          *db,
          "SELECT leading_seconds, trailing_seconds FROM party_silence WHERE asset_id=?1 AND "
          "file_size=?2 AND modified_at=?3 AND analyzer_version=?4");
      cached.bind_all(asset.id, asset.file_size, asset.modified_at, kPartySilenceAnalyzerVersion);
      if (cached.step()) return PartySilence{cached.real(0), cached.real(1)};
    }
    auto duration = party_silence_duration(asset.path, cancel);
    if (!duration) return duration.error();
    double d = *duration;
    double window = silence_window_seconds(d);
    auto head = scan_silence_window(asset.path, 0, window, cancel);
    if (!head) return head.error();
    PartySilence values;
    values.leading_seconds = leading_silence_seconds(*head, window);
    // The clamp keeps the start from going below 0 when the window is longer than the file. The
    // head and tail windows may then cover the same audio.
    auto tail = scan_silence_window(asset.path, std::fmax(d - window, 0.0), window, cancel);
    if (!tail) return tail.error();
    double tail_window = window;
    // If the whole tail window is silent, the silence may have begun before it, and the window
    // length would be too small an answer. With 200 seconds and a window of 20 the first scan
    // starts at 180; widened to 60, say, the second starts at 140.
    if (tail_window_silent_throughout(*tail, window)) {
      double widened = widened_window_seconds(d, window);
      // When the window cannot grow, a second scan would bring nothing new, so the first result
      // stands.
      if (widened > window) {
        tail = scan_silence_window(asset.path, std::fmax(d - widened, 0.0), widened, cancel);
        if (!tail) return tail.error();
        // Has to change together with the list: the new times count from the start of the wider
        // window, and measuring them against the old length would give a wrong trailing value.
        tail_window = widened;
      }
    }
    values.trailing_seconds = trailing_silence_seconds(*tail, tail_window);
    // Written only after all scans have succeeded, so the row never pairs a new leading value with
    // an old trailing one. An error on the way leaves the previous row untouched.
    db::execute(
        *db,
        "INSERT INTO party_silence(asset_id, leading_seconds, trailing_seconds, file_size, modified_at, "
        "analyzer_version, analyzed_at) VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(asset_id) DO UPDATE SET "
        "leading_seconds=excluded.leading_seconds, trailing_seconds=excluded.trailing_seconds, "
        "file_size=excluded.file_size, modified_at=excluded.modified_at, "
        "analyzer_version=excluded.analyzer_version, analyzed_at=excluded.analyzed_at",
        asset.id, values.leading_seconds, values.trailing_seconds, asset.file_size, asset.modified_at,
        kPartySilenceAnalyzerVersion, now_timestamp());
    return values;
  });
}

Result<collections::SlideshowAudioSummary> summarize_slideshow_audio(const CatalogState& state,
                                                                     std::int64_t collection_id) {
  const std::string db_path = state.db_path;
  // The callbacks pass no cancel flag, so the silence runs end early only through their time
  // limit. They refer to the local path and must not be kept beyond this call.
  collections::SlideshowAudioAnalyses analyses{
      [](const std::string& path) { return party_silence_duration(path, nullptr); },
      [&](std::int64_t id) -> Result<std::pair<double, double>> {
        auto values = party_silence_for_asset(id, db_path, nullptr);
        if (!values) return values.error();
        return std::make_pair(values->leading_seconds, values->trailing_seconds);
      },
      [&](std::int64_t id) -> Status {
        // The measured values are dropped on purpose: the call is made for its stored row and to
        // report a failure.
        auto measured = loudness_for_asset(id, db_path, nullptr);
        if (!measured) return measured.error();
        return success();
      },
  };
  return collections::slideshow_audio_summary(state, collection_id, analyses);
}

// Runs on the calling thread without a cancel flag; when no stored row matches, the caller waits
// for all the tool runs.
Result<PartySilence> party_silence(const CatalogState& state, std::int64_t asset_id) {
  return party_silence_for_asset(asset_id, state.db_path, nullptr);
}

}  // namespace lumora::audio_analysis
