/*
 * Runs ffprobe as a child process, turns its text or JSON answer into optional values and writes
 * those to the catalogue database. Each probe that takes a path builds an argument list and goes
 * through run_video_probe; a run that could not finish and an unsuccessful exit both count as no
 * data. The captured output then goes to a parser that needs no process or file. The combined run
 * for new videos rewrites its JSON as the tag reader's lines, so both routes share
 * parse_media_metadata. The storing functions turn database exceptions into a Status and refresh
 * the asset's sort keys after changing its audio_metadata row.
 */
#include "media/probes.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "catalog/asset_sort_keys.h"
#include "core/file_types.h"
#include "core/time.h"
#include "core/utf8.h"
#include "media/child_processes.h"
#include "media/media_tools.h"
#include "media/tool_output.h"
#include "platform/regular_file.h"

namespace lumora::media {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The result has at least one element: "" gives one empty part and "a,,b" gives "a", "", "b".
// Callers may therefore take front() without a test. The parts are views into the caller's text
// and must not outlive it.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return parts;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) { return parse_number<double>(text); }

std::optional<std::string> duration_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  // Rounding comes before the split into minutes and seconds. Rounding only the remainder would
  // turn 119.6 into "1:60", where this gives 120 and so "2:00".
  double whole = std::round(seconds);  // halves away from zero
  // Converting a double outside the range of int64 is undefined, so the bound has to stand before
  // the cast. It also keeps the minutes to 15 digits, well within the buffer.
  if (whole > 9.0e15) return std::nullopt;
  auto total = static_cast<std::int64_t>(whole);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(total / 60),
                static_cast<long long>(total % 60));
  return std::string(buffer);
}

Result<ProbeOutput> run_video_probe(const std::string& path, const std::vector<std::string>& args,
                                    std::chrono::nanoseconds limit,
                                    std::shared_ptr<const std::atomic<bool>> cancel_flag) {
  auto ffprobe = media_tool_command("ffprobe");
  if (!ffprobe) return ffprobe.error();
  // The file is opened and checked here and ffprobe reads that very file as its standard input: a
  // FIFO or device put in its place would otherwise hold the probe until its time limit.
  auto file = platform::open_regular_file(path);
  if (!file) return file.error();
  platform::Command command = *ffprobe;
  command.add_args(args);
  // The path itself is not on ffprobe's command line: it is told to read its standard input, which
  // is the descriptor opened above. `file` stays in scope until the run is over, so that
  // descriptor is still open when the child starts.
  command.arg("/dev/stdin");
  command = nice_command(command);
  command.stdin_mode = platform::Stdio::File;
  command.stdin_file = file->get();
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;

  // Declared here rather than in a narrower scope so that whatever guarded_run_options puts into
  // it lasts until run_command has returned.
  std::optional<media::ProcessGuard> registration;
  platform::RunOptions options = guarded_run_options(registration, std::move(cancel_flag));
  // Set after guarded_run_options because that call returns a complete options object, which would
  // replace earlier settings.
  options.time_limit = limit;
  options.poll_interval = std::chrono::milliseconds(50);
  auto run = platform::run_command(command, options);
  switch (run.end) {
    case platform::RunEnd::StartFailed:
      return Error("ffprobe konnte nicht gestartet werden: " + run.error);
    case platform::RunEnd::WaitFailed:
      return Error(run.error);
    case platform::RunEnd::Cancelled:
      return Error("Vorschauerzeugung abgebrochen");
    case platform::RunEnd::TimedOut:
      return Error("Video-Prüfung nach Zeitlimit übersprungen");
    case platform::RunEnd::Exited:
      break;
  }
  return ProbeOutput{run.status, std::move(run.out), std::move(run.err)};
}

// For a tag, the first non-empty value in the output wins, whichever of its keys carries it:
// "TAG:year=1999" followed by "TAG:date=2001" gives the date 1999. For the duration, the last line
// that can be read wins. Unknown lines are skipped.
AudioTags parse_media_metadata(std::string_view output) {
  AudioTags tags;
  // The lines, keys and values below are views into this string, so it has to live until the loop
  // ends. Only the copies stored in `tags` outlast it.
  std::string text = to_utf8_lossy(output);
  // Each member with the keys its tag line may carry, in the order they are tested.
  struct Member {
    std::optional<std::string> AudioTags::*field;
    std::vector<std::string_view> keys;
  };
  const Member members[] = {
      {&AudioTags::artist, {"artist"}},     {&AudioTags::album, {"album"}},
      {&AudioTags::title, {"title"}},       {&AudioTags::album_artist, {"album_artist", "albumartist"}},
      {&AudioTags::track, {"track"}},       {&AudioTags::disc, {"disc"}},
      {&AudioTags::date, {"date", "year"}}, {&AudioTags::genre, {"genre"}},
      {&AudioTags::composer, {"composer"}}, {&AudioTags::comment, {"comment"}},
  };
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with("TAG:")) {
      std::string_view rest = line.substr(4);
      // The split is at the first "=", so a value may contain more of them: "TAG:title=a=b" gives
      // the title "a=b".
      auto eq = rest.find('=');
      if (eq != std::string_view::npos) {
        std::string_view key = rest.substr(0, eq);
        std::string_view value = trim_blanks(rest.substr(eq + 1));
        for (const auto& m : members) {
          // An empty value does not occupy the field, so "TAG:date=" still lets a later
          // "TAG:year=1999" fill it.
          if (tags.*m.field || value.empty()) continue;
          for (auto k : m.keys) {
            if (equals_ignoring_ascii_case(key, k)) {
              tags.*m.field = std::string(value);
              break;
            }
          }
        }
      }
    }
    if (line.starts_with("duration=")) {
      // Text that is not a number, such as ffprobe's "N/A", leaves the duration as it was.
      if (auto seconds = parse_decimal(trim_blanks(line.substr(9)))) {
        if (auto text_value = duration_text(*seconds)) tags.duration = std::move(text_value);
      }
    }
  }
  return tags;
}

namespace {
// Shared by the tag reader and the combined run so that both ask for the same tags. A tag added
// here also needs an entry in the table of parse_media_metadata, or its line is ignored.
constexpr const char* kTagEntries =
    "format_tags=artist,album,title,album_artist,track,disc,date,year,genre,composer,comment";
}  // namespace

AudioTags read_media_metadata(const std::string& path) {
  auto probe = run_video_probe(path,
                               {"-v", "error", "-show_entries", std::string("format=duration:") + kTagEntries,
                                "-of", "default=noprint_wrappers=1"},
                               kProbeTimeLimit);
  if (!probe || !probe->status.success()) return {};
  return parse_media_metadata(probe->out);
}

std::future<AudioTags> read_media_metadata_early(const std::string& path) {
  // std::async keeps its own copy of `path`, so the caller's string may go away meanwhile. If a
  // thread was started, destroying the returned future waits for it; a caller that drops the
  // result therefore blocks right there.
  return std::async(std::launch::async | std::launch::deferred, read_media_metadata, path);
}

// The upsert replaces every tag column, also with absent values, so tags removed from the file
// disappear from the row on the next read.
Status store_audio_metadata(db::Connection& db, std::int64_t asset_id, const AudioTags& tags) {
  return catch_error([&] {
    db::execute(db,
                "INSERT INTO audio_metadata(asset_id, artist, album, title, album_artist, track, "
                "disc, date, genre, composer, comment, duration, indexed_at, metadata_version) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
                "ON CONFLICT(asset_id) DO UPDATE SET artist=excluded.artist, "
                "album=excluded.album, title=excluded.title, album_artist=excluded.album_artist, "
                "track=excluded.track, disc=excluded.disc, date=excluded.date, "
                "genre=excluded.genre, composer=excluded.composer, comment=excluded.comment, "
                "duration=excluded.duration, indexed_at=excluded.indexed_at, "
                "metadata_version=excluded.metadata_version",
                asset_id, tags.artist, tags.album, tags.title, tags.album_artist, tags.track, tags.disc,
                tags.date, tags.genre, tags.composer, tags.comment, tags.duration, now_timestamp(),
                kMetadataVersion);
    refresh_asset_sort_keys(db, asset_id);
    // The mark comes last: if writing the row or refreshing the sort keys throws, this statement
    // is not reached and the asset is not marked as read.
    db::execute(db, "UPDATE assets SET metadata_indexed_at=?1, metadata_version=?2 WHERE id=?3",
                now_timestamp(), kMetadataVersion, asset_id);
    return Unit{};
  });
}

// The first line that is not blank decides alone; if it does not hold two positive numbers, later
// lines are not tried. Fields after the second are ignored, so "1920,1080,x" still gives 1920 by
// 1080.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_video_dimensions(std::string_view output) {
  for (std::string_view line : split_lines(output)) {
    line = trim_blanks(line);
    if (line.empty()) continue;
    auto fields = split_commas(line);
    if (fields.size() < 2) return std::nullopt;
    auto width = parse_number<std::uint32_t>(trim_blanks(fields[0]));
    auto height = parse_number<std::uint32_t>(trim_blanks(fields[1]));
    if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
    return std::make_pair(*width, *height);
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> video_dimensions(const std::string& path) {
  auto probe = run_video_probe(
      path,
      {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0"},
      kProbeTimeLimit);
  if (!probe || !probe->status.success()) return std::nullopt;
  return parse_video_dimensions(probe->out);
}

std::optional<Json> probe_video_search_metadata(const std::string& path) {
  auto probe = run_video_probe(path,
                               {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                "format=format_name:stream=codec_name", "-of", "json"},
                               kProbeTimeLimit);
  if (!probe || !probe->status.success()) return std::nullopt;
  auto answer = parse_json(probe->out);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

// `search` is cut down to the codec and format names, as the narrower probe would answer. It
// carries no duration, so persist_video_search_metadata writes only to the assets table when given
// it; the duration is in `tags` instead.
std::optional<VideoCatalogFacts> video_catalog_facts_from_probe(std::string_view output) {
  auto answer = parse_json(output);
  if (!answer || !answer->is_object()) return std::nullopt;
  VideoCatalogFacts facts;
  facts.search = Json::object();
  const Json* stream = nullptr;
  if (auto streams = answer->find("streams"); streams != answer->end() && streams->is_array()) {
    Json kept = Json::array();
    for (const Json& s : *streams) {
      Json one = Json::object();
      if (s.is_object() && s.contains("codec_name")) one["codec_name"] = s["codec_name"];
      // An entry that is not an object still adds an empty one, which keeps the positions the same
      // as in the answer. `stream` points into `answer` and takes the first real object.
      kept.push_back(std::move(one));
      if (!stream && s.is_object()) stream = &s;
    }
    facts.search["streams"] = std::move(kept);
  }
  if (auto format = answer->find("format"); format != answer->end() && format->is_object()) {
    Json kept = Json::object();
    if (format->contains("format_name")) kept["format_name"] = (*format)["format_name"];
    facts.search["format"] = std::move(kept);

    // The tag reader's own text, in the order its run prints it: the duration, then the tags.
    std::string text;
    if (auto d = format->find("duration"); d != format->end() && d->is_string())
      text += "duration=" + d->get<std::string>() + "\n";
    if (auto tags = format->find("tags"); tags != format->end() && tags->is_object()) {
      for (const auto& [key, value] : tags->items()) {
        // One tag that is not a string discards the whole answer rather than just that tag, and
        // the caller gets nothing from this run.
        if (!value.is_string()) return std::nullopt;
        text += "TAG:" + key + "=" + value.get<std::string>() + "\n";
      }
    }
    // A duration of "245.5" and a title "X" arrive here as "duration=245.5" and "TAG:title=X", and
    // come out as "4:06" and "X".
    facts.tags = parse_media_metadata(text);
  }
  if (stream) {
    auto width = stream->find("width"), height = stream->find("height");
    if (width != stream->end() && height != stream->end() && width->is_number_unsigned() &&
        height->is_number_unsigned()) {
      // Read as 64 bits and checked before narrowing, because a cast alone would turn 4294967297
      // into 1. A size that fails the checks leaves only `dimensions` absent.
      auto w = width->get<std::uint64_t>(), h = height->get<std::uint64_t>();
      if (w > 0 && h > 0 && w <= UINT32_MAX && h <= UINT32_MAX)
        facts.dimensions = std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
  }
  return facts;
}

std::optional<VideoCatalogFacts> probe_video_catalog_facts(const std::string& path) {
  auto probe = run_video_probe(
      path,
      {"-v", "error", "-select_streams", "v:0", "-show_entries",
       std::string("format=duration,format_name:") + kTagEntries + ":stream=codec_name,width,height", "-of",
       "json"},
      kProbeTimeLimit);
  if (!probe || !probe->status.success()) return std::nullopt;
  return video_catalog_facts_from_probe(probe->out);
}

Status store_video_search_metadata(db::Connection& db, std::int64_t asset_id, const std::string& path) {
  auto answer = probe_video_search_metadata(path);
  // Reporting success leaves the codec columns from an earlier probe untouched.
  if (!answer) return success();
  return persist_video_search_metadata(db, asset_id, *answer);
}

Status persist_video_search_metadata(db::Connection& db, std::int64_t asset_id, const Json& answer) {
  std::optional<std::string> codec, container;
  if (answer.is_object()) {
    auto streams = answer.find("streams");
    // The emptiness test must come before the access to element 0. Only that first stream supplies
    // the codec.
    if (streams != answer.end() && streams->is_array() && !streams->empty() && (*streams)[0].is_object()) {
      auto name = (*streams)[0].find("codec_name");
      if (name != (*streams)[0].end() && name->is_string()) codec = name->get<std::string>();
    }
  }
  const Json* format = nullptr;
  if (answer.is_object()) {
    auto f = answer.find("format");
    if (f != answer.end() && f->is_object()) format = &*f;
  }
  if (format) {
    auto name = format->find("format_name");
    if (name != format->end() && name->is_string()) container = name->get<std::string>();
  }
  return catch_error([&] {
    std::optional<std::int64_t> indexed_at;
    // With neither name present the time stays absent too, and the update below clears whatever an
    // earlier probe had stored.
    if (codec || container) indexed_at = now_timestamp();
    db::execute(db,
                "UPDATE assets SET video_codec=?1, video_container=?2, video_codec_indexed_at=?3 "
                "WHERE id=?4",
                codec, container, indexed_at, asset_id);
    if (format) {
      auto d = format->find("duration");
      if (d != format->end() && d->is_string()) {
        auto seconds = parse_decimal(d->get<std::string>());
        if (seconds && std::isfinite(*seconds) && *seconds >= 0) {
          // A new row gets version 0, below kMetadataVersion, because its tags have not been read
          // yet. An existing row keeps its tags and its version.
          db::execute(db,
                      "INSERT INTO audio_metadata(asset_id, duration, indexed_at, "
                      "metadata_version) VALUES(?1, ?2, ?3, 0) ON CONFLICT(asset_id) DO UPDATE "
                      "SET duration=excluded.duration, indexed_at=excluded.indexed_at",
                      asset_id, *duration_text(*seconds), now_timestamp());
          refresh_asset_sort_keys(db, asset_id);
        }
      }
    }
    return Unit{};
  });
}

// Prefers the file's own extension when ffprobe's name list contains it: "mov,mp4,m4a" with "MP4"
// gives "MP4", but with "avi" it falls back to the first name, "MOV". The extension is expected
// without its dot.
std::string video_container_label(std::string_view format_name, std::string_view extension) {
  std::string ext = ascii_lower(extension);
  auto names = split_commas(format_name);
  for (auto name : names) {
    if (name == ext) return ascii_upper(ext);
  }
  // These extensions are not among the names ffprobe lists for their containers, so the loop above
  // cannot match them.
  if (ext == "m4v" && format_name.find("mp4") != std::string_view::npos) return ascii_upper(ext);
  if (format_name == "mpegts" && (ext == "m2ts" || ext == "mts")) return ascii_upper(ext);
  return ascii_upper(names.front());
}

}  // namespace lumora::media
