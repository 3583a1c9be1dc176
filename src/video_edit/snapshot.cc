/*
 * Saves a picture of a video frame, sent as Base64, beside its video and enters it in the
 * catalogue. The command checks before it writes: that the asset is a video, then the picture's
 * size, encoding, signature and chosen format. The bytes then go into a temporary file that is
 * published under the first free name, and the new row takes over the video's info fields and its
 * place in collections. The catalogue steps build on the path and the id gained before them, and
 * the first error ends the command.
 */
#include "video_edit/snapshot.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/base64.h"
#include "core/file_types.h"
#include "core/utf8.h"
#include "editing/generated_outputs.h"
#include "editor/package_store.h"
#include "platform/files.h"

namespace lumora::video_edit {

namespace {

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

std::string save_failed(const std::string& reason) {
  return "Snapshot konnte nicht gespeichert werden: " + reason;
}

// What valid Base64 text decodes to, known before decoding: three bytes per four characters, less
// the padding.
std::size_t decoded_length(std::string_view text) {
  // At most two = are padding. "QUI=" leaves 3 characters, so 0 + 9 / 4 = 2 bytes; "QQ==" leaves
  // 2, so 0 + 6 / 4 = 1 byte.
  for (int i = 0; i < 2 && !text.empty() && text.back() == '='; ++i) text.remove_suffix(1);
  return text.size() / 4 * 3 + (text.size() % 4 * 3) / 4;
}

}  // namespace

std::optional<ImageFormat> image_format_of(std::string_view b) {
  if (starts_with(b, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with(b, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return ImageFormat::Gif;
  // The length check must come first: substr throws when its start lies beyond the end. Bytes 4 to
  // 7 hold the RIFF size and are not compared.
  if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return ImageFormat::WebP;
  if (starts_with(b, "BM")) return ImageFormat::Bmp;
  // These signatures contain a zero byte, at which a view made from a plain literal would end,
  // hence the explicit length 4.
  if (starts_with(b, std::string_view("II*\0", 4)) || starts_with(b, std::string_view("MM\0*", 4)))
    return ImageFormat::Tiff;
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    auto brand = b.substr(8, 4);
    for (std::string_view heif : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif"})
      if (brand == heif) return ImageFormat::Heif;
  }
  return std::nullopt;
}

std::string snapshot_file_name(const std::string& video_path, std::uint64_t frame_number,
                               std::string_view extension, int counter) {
  // clip.mp4, frame 42 and png give clip.000042.png, and with counter 2 clip.000042-2.png. Six
  // digits are a minimum: frame 1234567 keeps all seven.
  std::string stem = std::filesystem::path(video_path).stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "Video";
  char frame[32];
  std::snprintf(frame, sizeof frame, "%06llu", static_cast<unsigned long long>(frame_number));
  std::string name = stem + "." + frame;
  if (counter > 0) name += "-" + std::to_string(counter);
  return name + "." + std::string(extension);
}

Result<std::string> write_video_snapshot(const std::string& video_path, std::string_view bytes,
                                         std::uint64_t frame_number, std::string_view extension) {
  std::filesystem::path folder = std::filesystem::path(video_path).parent_path();
  if (folder.empty()) return Error("Videoordner konnte nicht bestimmt werden");

  auto temp =
      platform::TempFile::create(folder.string(), ".lumora-snapshot", {}, platform::Durability::Flushed);
  if (!temp) return Error(save_failed(temp.error().message()));
  if (!temp->write(bytes)) return Error(save_failed(editor::editor_data::error_text(errno)));
  // The same temporary file is offered under one name after another, counters 0 to 9999, so the
  // bytes are written once. A taken name (EEXIST) leads to the next; another error ends the
  // search.
  for (int counter = 0; counter <= kMaxSnapshotAlternatives; ++counter) {
    std::string target = (folder / snapshot_file_name(video_path, frame_number, extension, counter)).string();
    const int error = temp->publish(target);
    if (error == 0) return target;
    if (error != EEXIST) return Error(save_failed(platform::publish_error_text(error)));
  }
  return Error("Kein freier Snapshot-Dateiname gefunden");
}

Result<GeneratedOutput> save_video_frame(runtime::Runtime& app, const CatalogState& state,
                                         std::int64_t asset_id, const std::string& image_base64,
                                         const std::string& snapshot_format, std::uint64_t frame_number) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto video = asset_path_for_id(*db, asset_id);
  if (!video) return video.error();
  if (!is_video_file(*video)) return Error("Die Datei ist kein Video");
  // Judged from the text's length, so that an oversized picture is refused before memory is spent
  // on decoding it. The real size is checked below.
  if (decoded_length(image_base64) > kMaxSnapshotBytes) return Error("Das Videobild ist zu groß");
  auto bytes = base64_decode(image_base64);
  if (!bytes) return Error("Das Videobild enthält keine gültigen Bilddaten");
  if (bytes->size() > kMaxSnapshotBytes) return Error("Das Videobild ist zu groß");
  auto format = image_format_of(*bytes);
  if (!format) return Error("Das Videobild enthält kein bekanntes Bildformat");
  std::optional<ImageFormat> expected;
  if (snapshot_format == "jpg") expected = ImageFormat::Jpeg;
  if (snapshot_format == "png") expected = ImageFormat::Png;
  if (!expected) return Error("Unbekanntes Snapshot-Format");
  // snapshot_format also becomes the file's extension, so the bytes must match it: a PNG sent as
  // jpg is refused.
  if (*format != *expected) return Error("Das Videobild entspricht nicht dem gewählten Format");

  auto path = write_video_snapshot(*video, *bytes, frame_number, snapshot_format);
  if (!path) return path.error();
  auto id = editing::import_generated_image(app, *db, state, *path);
  if (!id) return id.error();
  if (auto inherited = editing::inherit_generated_info_fields(*db, asset_id, *id); !inherited)
    return inherited.error();
  if (auto placed = editing::add_generated_crop_after_source_in_collections(*db, asset_id, *id); !placed)
    return placed.error();
  auto size = editing::asset_dimensions_for_id(*db, *id, *path);
  if (!size) return size.error();
  // The path may hold bytes that are not UTF-8; the caller gets the lossy text, while the steps
  // above worked with the real path.
  return GeneratedOutput{to_utf8_lossy(*path), *id, 1, size->first, size->second};
}

}  // namespace lumora::video_edit
