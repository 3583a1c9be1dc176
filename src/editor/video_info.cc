/*
 * Finds the properties of a video that the editor needs and keeps them as a JSON record in the
 * video's package. A lookup tries the stored record first and an ffprobe run last; for a catalogue
 * asset, a file-server import comes in between. The probe's answer is reduced to a VideoEditInfo
 * and written back before it is returned. A stored record that cannot be read counts as absent and
 * is replaced. The helpers that read the record throw Error and rely on catch_error in their
 * caller, while those for ffprobe's answer return nothing or a default.
 */
#include "editor/video_info.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/json_errors.h"
#include "core/json_text.h"
#include "editor/file_server_seam.h"
#include "editor/package_store.h"
#include "media/probes.h"
#include "media/tool_output.h"

namespace lumora::editor {

namespace {

constexpr std::chrono::seconds kProbeLimit{20};

// ---- reading the record ---------------------------------------------------------------------------

const Json& required(const Json& record, const char* key) {
  // A member that is present but null passes here and then fails the type test of the caller's
  // conversion.
  auto it = record.find(key);
  if (it == record.end()) throw Error(std::string("missing field `") + key + "`");
  return *it;
}

double as_f64(const Json& value) {
  // Integers are accepted too, so a stored 25 reads as 25.0.
  if (!value.is_number()) throw Error(json_type_error(value, "f64"));
  return value.get<double>();
}

std::uint32_t as_u32(const Json& value) {
  // 4294967295 is the largest value that passes. 4294967296 and -1 are integers out of range and
  // get the "invalid value" text; 1920.0 is a float and gets the type error.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xffffffffu) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) throw Error("invalid value: integer `" + value.dump() + "`, expected u32");
  throw Error(json_type_error(value, "u32"));
}

bool as_bool(const Json& value) {
  if (!value.is_boolean()) throw Error(json_type_error(value, "a boolean"));
  return value.get<bool>();
}

// ---- reading ffprobe's answer ---------------------------------------------------------------------

// A string member that reads as a finite number.
std::optional<double> finite_number_member(const Json& object, const char* key) {
  // ffprobe's JSON gives durations and start times as strings, such as "12.480000"; a bare JSON
  // number yields nothing here.
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto value = media::parse_decimal(it->get_ref<const std::string&>());
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

bool string_member_is(const Json& object, const char* key, std::string_view expected) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// Cover art is listed as a stream of type "video" too. Without this test a file could be measured
// by its cover picture. A stream without a disposition counts as real video.
bool is_attached_picture(const Json& stream) {
  auto disposition = stream.find("disposition");
  if (disposition == stream.end() || !disposition->is_object()) return false;
  auto attached = disposition->find("attached_pic");
  return attached != disposition->end() && attached->is_number_integer() &&
         attached->get<std::int64_t>() == 1;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal is given no end for `b` and would read past a
  // shorter one. Only A to Z are folded, whatever the locale.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// The timecode a tags object yields: its first key (in byte order) that is "timecode" in any case
// decides, and only a string that is not blank gives one.
std::optional<std::string> timecode_of_tags(const Json& holder) {
  auto tags = holder.find("tags");
  if (tags == holder.end() || !tags->is_object()) return std::nullopt;
  const Json* first = nullptr;
  std::string_view first_key;
  for (auto it = tags->begin(); it != tags->end(); ++it) {
    if (!equals_ignoring_ascii_case(it.key(), "timecode")) continue;
    // The smallest key wins however the object is iterated: of "timecode" and "TIMECODE" the
    // latter is taken, as 'T' (84) sorts before 't' (116). If its value is blank, the other is not
    // tried.
    if (!first || it.key() < first_key) {
      first = &it.value();
      first_key = it.key();
    }
  }
  if (!first || !first->is_string()) return std::nullopt;
  std::string_view text = media::trim_blanks(first->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::uint32_t dimension(const Json& stream, const char* key) {
  auto it = stream.find(key);
  // An absent, negative or fractional size gives 0 instead of failing the whole probe.
  if (it == stream.end() || !it->is_number_unsigned()) return 0;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>() & 0xffffffffu);
}

double frame_rate(const Json& stream) {
  auto it = stream.find("avg_frame_rate");
  if (it == stream.end() || !it->is_string()) return 25.0;
  std::string_view text = it->get_ref<const std::string&>();
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return 25.0;
  auto numerator = media::parse_decimal(text.substr(0, slash));
  auto denominator = media::parse_decimal(text.substr(slash + 1));
  if (!numerator || !denominator) return 25.0;
  // "30000/1001" gives about 29.97. "0/0" gives NaN and "25/0" infinity; the test below turns both
  // into the default of 25.
  double rate = *numerator / *denominator;
  return std::isfinite(rate) && rate > 0 ? rate : 25.0;
}

Result<VideoEditInfo> read_package_info(const editor_data::Store& store) {
  auto bytes = store.read(kVideoInfoFileName, editor_data::kVideoInfoCap);
  // This text reaches no user: both callers only test for success and go on to the next way of
  // getting the information.
  if (!bytes) return Error("absent");
  return read_video_info(*bytes);
}

Result<VideoEditInfo> probe_and_store(const editor_data::Store& store, const std::string& path) {
  // The null flag means that this run cannot be cancelled from outside; kProbeLimit is what bounds
  // it.
  auto info = video_edit::probe_info_with_cancel(path, nullptr);
  if (!info) return info;
  // A failed write fails the whole call although the values are known. The store refuses when the
  // source changed during the probe, and the values may then describe content that is gone.
  if (auto written = store.write(kVideoInfoFileName, video_info_json(*info)); !written)
    return written.error();
  return info;
}

}  // namespace

// The names must match those read_video_info looks up. It requires all but "timecode" and
// "last_frame_time", so renaming another on one side only would make stored records unreadable and
// cause a new probe each time.
std::string video_info_json(const VideoEditInfo& info) {
  JsonText out;
  out.begin_object();
  out.member("duration", info.duration);
  out.member("fps", info.fps);
  out.member("width", static_cast<std::int64_t>(info.width));
  out.member("height", static_cast<std::int64_t>(info.height));
  out.member("has_audio", info.has_audio);
  out.member("hdr", info.hdr);
  out.member("start_time", info.start_time);
  out.member("timecode", info.timecode);
  out.member("last_frame_time", info.last_frame_time);
  out.end_object();
  Json text = out.take();
  return std::string(*prewritten_text(text));
}

Result<VideoEditInfo> read_video_info(std::string_view bytes) {
  auto parsed = parse_json_unique_keys(bytes);
  if (!parsed) return parsed.error();
  // Turns an Error thrown by the conversion helpers into a failed Result, so one bad member
  // rejects the whole record.
  return catch_error([&] {
    const Json& record = *parsed;
    if (!record.is_object()) throw Error(json_type_error(record, "struct VideoEditInfo"));
    VideoEditInfo info;
    info.duration = as_f64(required(record, "duration"));
    info.fps = as_f64(required(record, "fps"));
    info.width = as_u32(required(record, "width"));
    info.height = as_u32(required(record, "height"));
    info.has_audio = as_bool(required(record, "has_audio"));
    info.hdr = as_bool(required(record, "hdr"));
    info.start_time = as_f64(required(record, "start_time"));
    // Missing and null both mean no timecode, but a value of another type rejects the record.
    if (auto it = record.find("timecode"); it != record.end() && !it->is_null()) {
      if (!it->is_string()) throw Error(json_type_error(*it, "a string"));
      info.timecode = it->get<std::string>();
    }
    // Optional in the same way; info_from_probe_output does not set it.
    if (auto it = record.find("last_frame_time"); it != record.end() && !it->is_null()) {
      info.last_frame_time = as_f64(*it);
    }
    return info;
  });
}

namespace video_edit {

Result<VideoEditInfo> info_from_probe_output(std::string_view output) {
  auto parsed = parse_json(output);
  if (!parsed) return parsed.error();
  const Json& answer = *parsed;
  const Json* streams = nullptr;
  if (answer.is_object()) {
    if (auto it = answer.find("streams"); it != answer.end() && it->is_array()) streams = &*it;
  }
  if (!streams) return Error("Keine Videospuren gefunden");

  const Json* video = nullptr;
  // The first real video stream supplies the picture data; further ones are ignored.
  for (const auto& stream : *streams) {
    if (stream.is_object() && string_member_is(stream, "codec_type", "video") &&
        !is_attached_picture(stream)) {
      video = &stream;
      break;
    }
  }
  if (!video) return Error("Keine Videospur gefunden");

  const Json* format = nullptr;
  // `answer` is known to be an object here, since its streams were found. The format section may
  // be missing, and then only the streams are consulted.
  if (auto it = answer.find("format"); it != answer.end() && it->is_object()) format = &*it;

  VideoEditInfo info;
  // The stream's own duration wins even when it is not positive; the container's only stands in
  // for a missing or unreadable one.
  std::optional<double> duration = finite_number_member(*video, "duration");
  if (!duration && format) duration = finite_number_member(*format, "duration");
  // A stream duration of "0.0" fails here even if the container says "12.5", because the container
  // was not asked.
  if (!duration || !(*duration > 0)) return Error("Videodauer konnte nicht ermittelt werden");
  info.duration = *duration;
  info.fps = frame_rate(*video);

  // The search goes from the most specific place to the most general: the video stream, then the
  // QuickTime timecode tracks ("tmcd"), then the container. The first usable timecode ends it.
  info.timecode = timecode_of_tags(*video);
  if (!info.timecode) {
    for (const auto& stream : *streams) {
      if (!stream.is_object() || !string_member_is(stream, "codec_tag_string", "tmcd")) continue;
      // The assignment is intended: a timecode track without a usable tag leaves the value empty
      // and the loop goes on.
      if ((info.timecode = timecode_of_tags(stream))) break;
    }
  }
  if (!info.timecode && format) info.timecode = timecode_of_tags(*format);

  info.width = dimension(*video, "width");
  info.height = dimension(*video, "height");
  info.has_audio = std::any_of(streams->begin(), streams->end(), [](const Json& stream) {
    return stream.is_object() && string_member_is(stream, "codec_type", "audio");
  });
  // These are ffprobe's names for the HLG and PQ transfer curves. Only the transfer decides;
  // resolution and frame rate play no part.
  info.hdr = string_member_is(*video, "color_transfer", "arib-std-b67") ||
             string_member_is(*video, "color_transfer", "smpte2084");
  info.start_time = finite_number_member(*video, "start_time").value_or(0.0);
  return info;
}

const std::vector<std::string>& probe_arguments() {
  // ffprobe prints only the entries named here, so a member newly read in info_from_probe_output
  // must be added to this list as well. Otherwise it would look absent in every file.
  static const std::vector<std::string> args = {
      "-v",
      "error",
      "-show_entries",
      "stream=codec_type,width,height,avg_frame_rate,start_time,duration,color_transfer,codec_tag_string:"
      "stream_disposition=attached_pic:stream_tags=timecode:format=duration:format_tags=timecode",
      "-of",
      "json"};
  return args;
}

Result<VideoEditInfo> probe_info_with_cancel(const std::string& path,
                                             std::shared_ptr<const std::atomic<bool>> cancel) {
  auto run = media::run_video_probe(path, probe_arguments(), kProbeLimit, std::move(cancel));
  if (!run) return run.error();
  // ffprobe's exit status says nothing its answer does not: a failed run prints no JSON.
  return info_from_probe_output(run->out);
}

// Works from a path alone and does not ask the file server, unlike video_edit_info. The first call
// for a file may therefore wait for a probe; later ones read the record while the source stays
// unchanged.
Result<VideoEditInfo> cached_info(const std::string& path, const CatalogState& state) {
  auto store = editor_data::Store::make(editor_data::root(state), path);
  if (!store) return store.error();
  if (auto stored = read_package_info(*store)) return stored;
  return probe_and_store(*store, path);
}

}  // namespace video_edit

Result<Json> video_edit_info(CatalogState& state, std::int64_t asset_id) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto path = asset_path_for_id(*db, asset_id);
  if (!path) return path.error();
  // Refused before any package or server work is done for a file that is not a video.
  if (!is_video_file(*path)) return Error("Bitte ein Video wählen");
  auto root = editor_data::root(state);
  auto store = editor_data::Store::make(root, *path);
  if (!store) return store.error();
  // Every way out goes through the same serialiser, so a stored, an imported and a freshly probed
  // record give the same layout.
  auto answer = [](const VideoEditInfo& info) { return prewritten_json(video_info_json(info)); };
  if (auto stored = read_package_info(*store)) return answer(*stored);
  // A failed import ends the call instead of falling back to a probe. Success does not promise a
  // record, so the package is read again below and the probe runs only if there is still none.
  if (auto imported = file_server()->import_for_source(state, *path, root); !imported)
    return imported.error();
  if (auto stored = read_package_info(*store)) return answer(*stored);
  // The store still carries the fingerprint taken before the import, so a source that changed at
  // any point since then is refused on writing.
  auto info = probe_and_store(*store, *path);
  if (!info) return info.error();
  return answer(*info);
}

}  // namespace lumora::editor
