/*
 * Cuts one stretch out of a sound file with ffmpeg and puts it under its final name. The range is
 * checked against the duration, ffmpeg writes into a temporary file in the target folder, and only
 * a file that is not empty is published by a rename the caller can replace. Each stage notes its
 * time in the caller's timings, which stay partly filled when a stage fails.
 */
#include "audio_edit/region_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "audio_edit/duration.h"
#include "audio_edit/export_numbers.h"
#include "core/file_types.h"
#include "core/utf8.h"
#include "media/media_tools.h"
#include "media/timed_tool_run.h"
#include "platform/files.h"

namespace lumora::audio_edit {

namespace {

using Clock = std::chrono::steady_clock;

// Changes only A to Z; bytes of UTF-8 letters such as Ä pass through as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string six_decimals(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", seconds);
  return buffer;
}

// Reads standard output to its end and drops it: ffmpeg writes nothing there, but must never block.
Result<bool> discard_output(platform::Fd out) {
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(out.get(), chunk, sizeof chunk);
    // A read interrupted by a signal is repeated; giving up here would fail a run that is still
    // going well.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(platform::system_error_text(errno));
    if (n == 0) return true;
  }
}

}  // namespace

void to_json(Json& out, const AudioWriteTimings& timings) {
  out = Json::object();
  out["probe_ms"] = timings.probe_ms;
  out["process_ms"] = timings.process_ms;
  out["publish_ms"] = timings.publish_ms;
  out["publish_method"] = timings.publish_method;
}

// The answer refers to the static table, so it stays valid; the loops must therefore go over
// references, not copies. An extension not listed, or an empty one, gives 24-bit WAV.
const AudioEncoder& audio_encoder_for(std::string_view extension) {
  static const std::vector<std::pair<std::vector<std::string>, AudioEncoder>> table = {
      {{"mp3"}, {"mp3", {"-c:a", "libmp3lame", "-q:a", "2"}}},
      {{"m4a", "aac", "m4b"}, {"m4a", {"-c:a", "aac", "-b:a", "256k"}}},
      {{"ogg"}, {"ogg", {"-c:a", "libvorbis", "-q:a", "6"}}},
      {{"aif", "aiff", "aifc"}, {"aiff", {"-c:a", "pcm_s24be"}}},
      {{"flac"}, {"flac", {"-c:a", "flac"}}},
      {{"opus"}, {"opus", {"-c:a", "libopus", "-b:a", "192k"}}},
  };
  static const AudioEncoder wav{"wav", {"-c:a", "pcm_s24le"}};
  const std::string ext = ascii_lower(extension);
  for (const auto& [names, encoder] : table) {
    for (const auto& name : names) {
      if (name == ext) return encoder;
    }
  }
  return wav;
}

bool copy_export_possible(std::string_view extension) {
  const std::string ext = ascii_lower(extension);
  return ext != "alac" && ext != "sd2";
}

std::vector<std::string> audio_region_arguments(const std::string& source, bool reencode, double start,
                                                double length, const std::string& temporary) {
  // -y is needed because the temporary file already exists when ffmpeg starts; -nostdin keeps
  // ffmpeg from reading the program's input.
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-y"};
  // Takes the first audio stream only, leaves out pictures such as a cover, and carries the
  // source's metadata over.
  const std::vector<std::string> stream = {"-map", "0:a:0", "-vn", "-map_metadata", "0"};
  if (reencode) {
    // -t stands after the input in both branches and so limits what is written. It is a length,
    // not an end: a region from 8 to 10 s passes 2.000000.
    args.insert(args.end(), {"-i", source, "-ss", six_decimals(start), "-t", six_decimals(length)});
    args.insert(args.end(), stream.begin(), stream.end());
    const auto& encoder = audio_encoder_for(extension_from_name(source));
    args.insert(args.end(), encoder.arguments.begin(), encoder.arguments.end());
  } else {
    args.insert(args.end(), {"-ss", six_decimals(start), "-i", source, "-t", six_decimals(length)});
    args.insert(args.end(), stream.begin(), stream.end());
    args.insert(args.end(), {"-c:a", "copy"});
  }
  args.push_back(temporary);
  return args;
}

Result<std::string> publish_audio_region(platform::TempFile& temporary,
                                         const std::optional<std::string>& output, const std::string& folder,
                                         const std::string& stem, const std::string& extension,
                                         AudioWriteTimings& timings, const RenameFunction& rename) {
  int rename_error = 0;
  platform::PublishOptions how;
  // Wraps the caller's rename to keep its error, which the wording of the failure below depends
  // on.
  how.rename = [&](const std::string& from, const std::string& to) {
    rename_error = rename(from, to);
    // Noted for each refused rename, a taken name included; a later candidate that is renamed
    // without a copy overwrites it.
    if (rename_error != 0) timings.publish_method = "copy_fallback: " + io_error_message(rename_error);
    return rename_error;
  };
  constexpr int kLastAttempt = 9999;
  // With a given output the first pass always returns. Otherwise a taken name moves on to the next
  // number: if "Take_Schnitt_1.wav" exists, "Take_Schnitt_2.wav" is tried. Letting the rename find
  // the taken names leaves no gap between a check and the move.
  for (int attempt = 1; attempt <= kLastAttempt; ++attempt) {
    const std::string candidate =
        output ? *output : folder + "/" + stem + "_Schnitt_" + std::to_string(attempt) + "." + extension;
    // Cleared for each candidate, so that an earlier taken name does not colour the error text of
    // a later one.
    rename_error = 0;
    const int error = temporary.publish(candidate, how);
    if (error == 0) {
      if (temporary.copied_after() == 0) timings.publish_method = "exclusive_rename";
      return candidate;
    }
    if (error == EEXIST) {
      if (output) return Error("Ausgabedatei existiert bereits: " + candidate);
      continue;
    }
    const std::string text =
        error == platform::TempFile::kNotOurs ? platform::publish_error_text(error) : io_error_message(error);
    // A refused rename says what was being saved; a failed read or copy of the file speaks for itself.
    if (rename_error != 0 && rename_error != EINVAL)
      return Error("Audio-Zuschnitt konnte nicht gespeichert werden: " + text);
    return Error(text);
  }
  return Error("Kein freier Dateiname für den Audio-Zuschnitt");
}

Result<std::string> write_audio_region_with_duration(const std::string& source, bool reencode,
                                                     const std::optional<std::string>& output,
                                                     bool duration_known, AudioWriteTimings& timings,
                                                     double start, double end, double duration,
                                                     std::shared_ptr<const std::atomic<bool>> cancel,
                                                     const RenameFunction& rename) {
  const auto began = Clock::now();
  // A known duration spares a probe per region; probe_ms then stays close to 0.
  if (!duration_known || !std::isfinite(duration) || !(duration > 0)) {
    auto measured = audio_edit::duration(source);
    if (!measured) return measured.error();
    duration = *measured;
  }
  timings.probe_ms = ms_since(began);

  // The end may lie up to 0.05 s past the measured duration, and the length is cut back below.
  // With 10 s of sound, 8 to 10.04 is accepted and gives 2 s, while 8 to 10.06 is refused.
  if (!std::isfinite(start) || !std::isfinite(end) || !(end > start) || start < 0 || end > duration + 0.05) {
    return Error("Bitte einen gültigen Bereich innerhalb der Audiodatei wählen");
  }
  const std::string source_extension = ascii_lower(extension_from_name(source));
  // "SONG.AIF" becomes .aif when copied but .aiff when encoded anew.
  const std::string extension = reencode ? audio_encoder_for(source_extension).extension : source_extension;

  const std::filesystem::path source_path(source);
  const std::string folder = source_path.parent_path().string();
  if (folder.empty()) return Error("Quellordner fehlt");
  const std::string target_folder = output ? std::filesystem::path(*output).parent_path().string() : folder;
  // Created in the target folder so that publishing is a rename within one directory. It carries
  // the final extension because ffmpeg chooses the container by the file name. An output without a
  // folder part means the current directory.
  auto temporary =
      platform::TempFile::create(target_folder.empty() ? std::string(".") : target_folder, ".audio-schnitt-",
                                 extension, platform::Durability::Unflushed, io_error_message);
  if (!temporary) return temporary.error();
  temporary->close();  // ffmpeg writes it

  auto ffmpeg = media::media_tool_command("ffmpeg");
  if (!ffmpeg) return ffmpeg.error();
  const double length = std::min(end, duration) - start;
  ffmpeg->add_args(audio_region_arguments(source, reencode, start, length, temporary->path()));

  const auto process_began = Clock::now();
  // The limit is based on the end position, not the length alone: when re-encoding, ffmpeg decodes
  // from the start of the file. A 5 s region at 600 s is given the limit for 605 s.
  auto run = media::run_media_tool_timed<bool>(*ffmpeg, media::analysis_time_limit(start + length),
                                               std::move(cancel), nullptr, discard_output);
  timings.process_ms = ms_since(process_began);
  if (!run) return run.error();

  const auto publish_began = Clock::now();
  auto written = platform::file_status(temporary->path(), platform::Links::NoFollow);
  if (!written) return Error(io_error_message(errno));
  // ffmpeg can end without an error and still have written nothing; such a file must not get a
  // final name.
  if (written->size == 0) return Error("Der Audio-Zuschnitt ist leer");
  auto published = publish_audio_region(
      *temporary, output, folder, to_utf8_lossy(source_path.stem().string()), extension, timings, rename);
  // Includes any waiting done by the caller's rename, such as the region export settling the
  // region before.
  if (published) timings.publish_ms = ms_since(publish_began);
  return published;
}

}  // namespace lumora::audio_edit
