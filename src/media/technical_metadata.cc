#include "media/technical_metadata.h"

#include <charconv>
#include <cmath>

#include "catalog/asset_record.h"
#include "catalog/asset_sort_keys.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/time.h"
#include "core/utf8.h"
#include "media/media_tools.h"
#include "media/probes.h"
#include "media/tool_output.h"
#include "platform/files.h"
#include "runtime/runtime.h"

namespace lumora::media {

namespace {

struct AssetFile {
  std::string path;
  std::string extension;
};

Result<std::optional<AssetFile>> asset_file(db::Connection& db, std::int64_t asset_id) {
  auto asset = asset_by_id(db, asset_id);
  if (!asset) return asset.error();
  if (!*asset) return std::optional<AssetFile>();
  return std::optional<AssetFile>(AssetFile{(*asset)->path, (*asset)->extension});
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

LUMORA_JSON_FIELDS(VideoTechnicalMetadata, duration_seconds, container, codec)

LUMORA_JSON_FIELDS(AudioTechnicalMetadata, format, codec, sample_rate, bit_rate)

Result<std::optional<VideoTechnicalMetadata>> video_technical_metadata(runtime::Runtime& app,
                                                                       const CatalogState& state,
                                                                       std::int64_t asset_id) {
  using Answer = std::optional<VideoTechnicalMetadata>;
  auto db = open_database(state.db_path);
  if (!db) return db.error();

  // Indexed before: answer from the catalogue without starting ffprobe.
  auto cached = catch_error([&]() -> std::optional<VideoTechnicalMetadata> {
    db::Statement q(*db,
                    "SELECT a.extension, a.video_container, a.video_codec, am.duration FROM assets "
                    "a LEFT JOIN audio_metadata am ON am.asset_id=a.id WHERE a.id=?1 AND "
                    "a.video_codec_indexed_at IS NOT NULL AND (a.video_codec IS NOT NULL OR "
                    "a.video_container IS NOT NULL)");
    q.bind(1, asset_id);
    if (!q.step()) return std::nullopt;
    VideoTechnicalMetadata m;
    if (auto duration = q.opt_text(3)) m.duration_seconds = parse_duration_text(*duration);
    if (auto container = q.opt_text(1)) m.container = video_container_label(*container, q.text(0));
    m.codec = q.opt_text(2);
    return m;
  });
  if (!cached) return cached.error();
  if (*cached) return Answer(std::move(*cached));

  auto file = asset_file(*db, asset_id);
  if (!file) return file.error();
  if (!*file) return Answer();

  auto probe = run_video_probe((*file)->path,
                               {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                "format=duration,format_name:stream=codec_name", "-of", "json"},
                               kProbeTimeLimit);
  if (!probe) return probe.error();
  if (!probe->status.success()) return Error(trimmed_output_text(probe->err));
  auto parsed = parse_json(probe->out);
  if (!parsed) return parsed.error();
  const Json& answer = *parsed;

  auto write_db = open_database(state.db_path);
  if (!write_db) return write_db.error();
  if (auto stored = persist_video_search_metadata(*write_db, asset_id, answer); !stored) {
    return stored.error();
  }
  app.emit("search-metadata-changed", Json(nullptr));
  return Answer(video_technical_metadata_from_probe(answer, (*file)->extension));
}

VideoTechnicalMetadata video_technical_metadata_from_probe(const Json& answer, std::string_view extension) {
  VideoTechnicalMetadata m;
  if (const Json* format = member(answer, "format")) {
    if (const Json* d = member(*format, "duration"); d && d->is_string()) {
      auto seconds = parse_decimal(d->get<std::string>());
      if (seconds && std::isfinite(*seconds) && *seconds >= 0) m.duration_seconds = *seconds;
    }
    if (const Json* name = member(*format, "format_name"); name && name->is_string()) {
      m.container = video_container_label(name->get<std::string>(), extension);
    }
  }
  if (const Json* streams = member(answer, "streams"); streams && streams->is_array() && !streams->empty()) {
    if (const Json* codec = member((*streams)[0], "codec_name"); codec && codec->is_string()) {
      m.codec = codec->get<std::string>();
    }
  }
  return m;
}

AudioTechnicalMetadata parse_audio_technical_metadata(std::string_view output) {
  AudioTechnicalMetadata m;
  std::string text = to_utf8_lossy(output);
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with("format_name=")) {
      std::string_view value = line.substr(12);
      m.format = ascii_upper(value.substr(0, value.find(',')));
    } else if (line.starts_with("codec_name=")) {
      m.codec = ascii_upper(line.substr(11));
    } else if (line.starts_with("sample_rate=")) {
      m.sample_rate = parse_number<std::int64_t>(line.substr(12));
    } else if (line.starts_with("bit_rate=")) {
      // The stream section comes first: the container's overall rate is the one that stays.
      m.bit_rate = parse_number<std::int64_t>(line.substr(9));
    }
  }
  return m;
}

Result<std::optional<AudioTechnicalMetadata>> audio_technical_metadata(const CatalogState& state,
                                                                       std::int64_t asset_id) {
  using Answer = std::optional<AudioTechnicalMetadata>;
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto file = asset_file(*db, asset_id);
  if (!file) return file.error();
  if (!*file) return Answer();

  AudioTechnicalMetadata empty;
  if (!is_audio_extension((*file)->extension) || !platform::is_regular_file((*file)->path)) {
    return Answer(empty);
  }
  auto ffprobe = media_tool_command("ffprobe");
  if (!ffprobe) return Answer(empty);
  platform::Command command = *ffprobe;
  command.add_args({"-v", "error", "-select_streams", "a:0", "-show_entries",
                    "format=format_name,bit_rate:stream=codec_name,sample_rate,bit_rate", "-of",
                    "default=noprint_wrappers=1"});
  command.arg((*file)->path);
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;
  // This runs on the one command thread: a child that never ends would hold up every later
  // command, so it gets the probes' time limit.
  platform::RunOptions options;
  options.time_limit = kProbeTimeLimit;
  auto run = platform::run_command(command, options);
  if (!run.succeeded()) return Answer(empty);
  return Answer(parse_audio_technical_metadata(run.out));
}

Status update_audio_duration(const CatalogState& state, std::int64_t asset_id, double duration_seconds) {
  if (!std::isfinite(duration_seconds) || duration_seconds <= 0) return success();
  auto text = duration_text(duration_seconds);
  if (!text) return success();
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    db::execute(*db,
                "INSERT INTO audio_metadata(asset_id, duration, indexed_at, metadata_version) "
                "VALUES(?1, ?2, ?3, 0) ON CONFLICT(asset_id) DO UPDATE SET "
                "duration=excluded.duration, indexed_at=excluded.indexed_at",
                asset_id, *text, now_timestamp());
    refresh_asset_sort_keys(*db, asset_id);
    return Unit{};
  });
}

}  // namespace lumora::media
