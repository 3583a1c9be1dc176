/*
 * Turns a source file into the path of a playable copy, running ffmpeg only when no usable copy
 * exists. The two commands at the end open the catalogue, look up the asset's path and derive the
 * cache folder, then hand over to the prepare functions. These name the copy after the asset id
 * and the source's file stamp, let ffmpeg write to a hidden temporary name in the same folder and
 * rename the result into place. An empty optional is not an error: it means that there is no copy
 * to offer. Requests share no lock; unique temporary names and the rename keep parallel runs
 * apart.
 */
#include "media/playback.h"

#include <unistd.h>

#include <filesystem>

#include "catalog/asset_record.h"
#include "catalog/catalog_meta.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/json.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "media/media_tools.h"
#include "media/probes.h"
#include "media/tool_output.h"
#include "platform/files.h"

namespace lumora::media {

namespace fs = std::filesystem;

namespace {

// A WAV header alone is 44 bytes: a usable copy holds at least one sample more.
constexpr off_t kMinimumWavSize = 45;

// Missing files, unreadable ones and folders all give nothing, so the callers treat them alike as
// "no copy there".
std::optional<off_t> regular_file_size(const std::string& path) {
  auto st = platform::file_status(path);
  if (!st || !st->is_regular_file()) return std::nullopt;
  return st->size;
}

// The result of unlink is ignored on purpose: ffmpeg may have failed before it created the file.
// The call can change errno, so callers save that first.
void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

Status create_folder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error(ec.message());
  return success();
}

// Runs ffmpeg to its end, reading both pipes, without a limit or a lower priority.
platform::RunOutcome run_ffmpeg(const platform::Command& ffmpeg,
                                std::initializer_list<std::string_view> args) {
  // Works on a copy, so that the caller can start the same command again with other arguments, as
  // the video fallback does.
  platform::Command command = ffmpeg;
  command.add_args(args);
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;
  return platform::run_command(command);
}

// The cache id as a folder name: ids we make are safe as they stand; anything else that a copied
// catalogue file may carry is reduced to letters, digits, "-" and "_".
std::string cache_folder_name(const std::string& cache_id) {
  std::string name;
  for (char c : cache_id) {
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // Neither "/" nor "." survives, so the name stays a single path component: "../x" becomes
    // "___x". A name left with nothing but underscores, such as ".." turned into "__", falls back
    // to "main" below.
    name.push_back(keep ? c : '_');
  }
  if (name.empty() || name.find_first_not_of('_') == std::string::npos) return "main";
  return name;
}

}  // namespace

std::string probe_format_name(const Json& answer) {
  std::string format_name;
  // Each level is tested before it is read, so an answer of another shape gives an empty name,
  // which is_mpeg_transport_stream answers with false.
  if (answer.is_object() && answer.contains("format") && answer["format"].is_object()) {
    const Json& format = answer["format"];
    if (format.contains("format_name") && format["format_name"].is_string()) {
      format_name = format["format_name"].get<std::string>();
    }
  }
  return format_name;
}

bool is_mpeg_transport_stream(std::string_view format_name) {
  // For "mov, mpegts" the first round compares "mov", the second trims " mpegts" and returns true.
  // Whole names are compared, so "mpegtsraw" does not match.
  for (;;) {
    auto comma = format_name.find(',');
    std::string_view part = format_name.substr(0, comma);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part == "mpegts") return true;
    if (comma == std::string_view::npos) return false;
    format_name.remove_prefix(comma + 1);
  }
}

Result<std::string> playback_cache_folder(const CatalogState& state, db::Connection& db) {
  // catch_error turns an Error thrown while the cache id is read into a failed Result.
  return catch_error(
      [&] { return state.catalog_caches_dir + "/" + cache_folder_name(catalog_cache_id(db)); });
}

Result<std::optional<std::string>> prepare_audio_playback(const std::string& source, std::int64_t asset_id,
                                                          const std::string& cache_folder) {
  std::string ext = extension_from_name(source);
  if (ext != "aif" && ext != "aiff" && ext != "aifc") return std::optional<std::string>();

  auto st = platform::file_status(source);
  if (!st) return Error("Audiodatei nicht erreichbar: " + platform::system_error_text(errno));
  std::int64_t stamp_ns = 0;
  // A time before 1970 counts as 0, which keeps a minus sign out of the file name.
  if (st->modified.tv_sec >= 0) {
    stamp_ns = static_cast<std::int64_t>(st->modified.tv_sec) * 1000000000 + st->modified.tv_nsec;
  }

  std::string folder = cache_folder + "/" + std::string(kAudioPlaybackFolder);
  if (auto made = create_folder(folder); !made) return made.error();
  // Asset 7 with the time 12 s and 5 ns and a size of 900 bytes gives "7-12000000005-900.wav". A
  // changed time or size gives another name, so the old copy is no longer found.
  std::string cache_file = folder + "/" + std::to_string(asset_id) + "-" + std::to_string(stamp_ns) + "-" +
                           std::to_string(st->size) + ".wav";
  // Looks at the disk at each call, because another request can put the file there while ffmpeg is
  // running.
  auto usable = [&] {
    auto size = regular_file_size(cache_file);
    return size && *size >= kMinimumWavSize;
  };
  if (usable()) return std::optional<std::string>(to_utf8_lossy(cache_file));

  // In the same folder as the target, so that the rename stays within one file system and replaces
  // the name in one step. The ending matters as well: ffmpeg derives the output format from it.
  std::string temp = folder + "/." + new_uuid_string() + ".wav";
  auto ffmpeg = media_tool_command("ffmpeg");
  if (!ffmpeg) return ffmpeg.error();
  // Mapping only the first audio stream leaves embedded cover pictures out, and "-nostdin" keeps
  // ffmpeg from waiting for keyboard input.
  auto run = run_ffmpeg(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-i", source, "-map", "0:a:0", "-vn",
                                  "-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2", temp});
  if (!run.succeeded()) {
    remove_quietly(temp);
    // Only a program that ran to its end explains itself on stderr; for a failed start or wait the
    // runner's own error text is used.
    std::string detail = run.exited() ? trimmed_output_text(run.err) : run.error;
    return Error("Audiodatei konnte nicht für die Wiedergabe vorbereitet werden: " + detail);
  }
  // Another request for the same file may have finished first: its copy serves. A leftover copy
  // too short to play is replaced instead of handed out.
  if (usable()) {
    remove_quietly(temp);
  } else if (::rename(temp.c_str(), cache_file.c_str()) != 0) {
    int e = errno;
    remove_quietly(temp);
    return Error(platform::system_error_text(e));
  }
  return std::optional<std::string>(to_utf8_lossy(cache_file));
}

Result<std::optional<std::string>> prepare_video_playback(const std::string& source, std::int64_t asset_id,
                                                          const std::string& cache_folder) {
  // Checked before the probe, so that other files and missing ones cost no ffprobe run.
  if (!is_video_file(source) || !regular_file_size(source)) return std::optional<std::string>();
  auto st = platform::file_status(source);
  if (!st) return Error(platform::system_error_text(errno));
  std::int64_t stamp = st->modified.tv_sec >= 0 ? static_cast<std::int64_t>(st->modified.tv_sec) : 0;

  // The file name cannot reveal the container, so ffprobe is asked on each call, even when a copy
  // already exists.
  auto probe = run_video_probe(source,
                               {"-v", "error", "-show_entries",
                                "format=format_name:format_tags=major_brand:stream=codec_name,"
                                "codec_type",
                                "-of", "json"},
                               kProbeTimeLimit);
  if (!probe) return probe.error();
  if (!probe->status.success()) {
    std::string text = trimmed_output_text(probe->err);
    if (text.empty()) text = "Video konnte nicht für die Wiedergabe vorbereitet werden";
    return Error(text);
  }
  auto parsed = parse_json(probe->out);
  if (!parsed) return parsed.error();
  // An ordinary MP4 ends here and is played from its source; only transport streams get a cache
  // file.
  if (!is_mpeg_transport_stream(probe_format_name(*parsed))) return std::optional<std::string>();

  std::string folder = cache_folder + "/" + std::string(kVideoPlaybackFolder);
  if (auto made = create_folder(folder); !made) return made.error();
  // Whole seconds are used here: asset 7 changed at second 12 gives "7-12.mp4".
  std::string base = std::to_string(asset_id) + "-" + std::to_string(stamp);
  std::string cache_file = folder + "/" + base + ".mp4";
  auto usable = [&] {
    auto size = regular_file_size(cache_file);
    return size && *size > 0;
  };
  if (usable()) return std::optional<std::string>(to_utf8_lossy(cache_file));

  std::string temp = folder + "/." + base + "-" + new_uuid_string() + ".mp4";
  auto ffmpeg = media_tool_command("ffmpeg");
  if (!ffmpeg) return ffmpeg.error();
  const std::string start_failure = "Video konnte nicht für die Wiedergabe vorbereitet werden: ";

  // The first attempt copies all streams without encoding, which is quick and keeps the quality.
  // "+faststart" moves the index to the front, so playback can begin before the whole file is
  // read.
  auto remux = run_ffmpeg(*ffmpeg, {"-nostdin", "-y", "-v", "error", "-i", source, "-map", "0", "-c", "copy",
                                    "-movflags", "+faststart", temp});
  // Without a regular exit the cause is not an unsuitable stream, so the second attempt is
  // skipped.
  if (!remux.exited()) {
    remove_quietly(temp);
    return Error(start_failure + remux.error);
  }
  if (!remux.status.success()) {
    // Some streams cannot be copied into MP4 (audio codecs above all): keep the first video and
    // the audio, with the audio encoded as AAC.
    remove_quietly(temp);
    auto reencode =
        run_ffmpeg(*ffmpeg, {"-y", "-v", "error", "-i", source, "-map", "0:v:0", "-map", "0:a?", "-c:v",
                             "copy", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", temp});
    if (!reencode.exited()) {
      remove_quietly(temp);
      return Error(start_failure + reencode.error);
    }
    if (!reencode.status.success()) {
      remove_quietly(temp);
      std::string text = trimmed_output_text(reencode.err);
      if (text.empty()) text = "Video konnte nicht für die Wiedergabe vorbereitet werden";
      return Error(text);
    }
  }
  // Unlike the audio path, this renames without looking first, so a copy finished meanwhile is
  // replaced. Only when the rename fails does such a copy serve instead.
  if (::rename(temp.c_str(), cache_file.c_str()) != 0) {
    int e = errno;
    remove_quietly(temp);
    if (usable()) return std::optional<std::string>(to_utf8_lossy(cache_file));
    return Error(platform::system_error_text(e));
  }
  return std::optional<std::string>(to_utf8_lossy(cache_file));
}

Result<std::optional<std::string>> playable_audio_path(const CatalogState& state, std::int64_t asset_id) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto path = asset_path_for_id(*db, asset_id);
  if (!path) return path.error();
  auto folder = playback_cache_folder(state, *db);
  if (!folder) return folder.error();
  return prepare_audio_playback(*path, asset_id, *folder);
}

Result<std::optional<std::string>> playable_video_path(const CatalogState& state, std::int64_t asset_id) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto path =
      catch_error([&] { return db::query_text(*db, "SELECT path FROM assets WHERE id=?1", asset_id); });
  // Two layers are unpacked: a failed Result means that the query failed, an empty optional inside
  // it that it found no path.
  if (!path) return path.error();
  if (!*path) return Error("Datei nicht im Katalog gefunden");
  auto folder = playback_cache_folder(state, *db);
  if (!folder) return folder.error();
  return prepare_video_playback(**path, asset_id, *folder);
}

}  // namespace lumora::media
