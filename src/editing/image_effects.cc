/*
 * Runs two picture effects along the same path: check the request, open a database connection,
 * find the source on disk, prepare the output names, decode, turn upright, compute, encode.
 * `publish` then writes, catalogues and places the result. A failing stage returns its error
 * immediately, and since the output is first written in `publish`, a failure before it leaves no
 * picture behind. The effects differ in what they accept: scaling falls back to the preview
 * decoders for HEIC, PSD and AVIF, whereas sharpening takes three formats and keeps the one it was
 * given.
 */
#include "editing/image_effects.h"

#include <optional>

#include "catalog/database.h"
#include "core/file_types.h"
#include "core/utf8.h"
#include "editing/generated_outputs.h"
#include "imaging/generated_file_names.h"
#include "imaging/jpeg_icc.h"
#include "imaging/resample.h"
#include "imaging/unsharp.h"
#include "media/exif.h"
#include "media/image_input.h"
#include "media/preview_render.h"
#include "platform/files.h"

namespace lumora::editing {

namespace {

using vips::VImage;

// Applies to each side separately, so the largest accepted request is 16384 × 16384, or
// 268,435,456 pixels, about 805 MB as 8-bit RGB.
constexpr std::uint32_t kMaxEdge = 16384;

// The source's path from the catalogue, present on disk.
Result<std::string> source_on_disk(db::Connection& db, std::int64_t asset_id) {
  auto path = asset_path_for_id(db, asset_id);
  if (!path) return path.error();
  if (!platform::exists(*path)) return Error("Originaldatei nicht gefunden: " + to_utf8_lossy(*path));
  return path;
}

// The decoded source and the colour profile its decoder reported. HEIC, PSD and AVIF come through the
// preview decoders, which give no profile.
struct ScaleSource {
  VImage image;
  std::string profile;
};

Result<ScaleSource> decode_for_scale(const std::string& path, const media::DecodeControl& control) {
  ScaleSource source;
  bool through_preview = is_heic_file(path) || extension_from_name(path) == "psd";
  if (!through_preview) {
    auto decoded = media::decode_image_file(path, 0, control);
    if (!decoded) return decoded.error();
    // HEIC and PSD are recognised beforehand, but AVIF shows itself only once the shared decoder
    // has run. The block below then replaces the image, and the profile stays empty.
    through_preview = decoded->avif;
    source.image = decoded->image;
    if (!through_preview) source.profile = media::icc_profile_of(decoded->image).value_or("");
  }
  if (through_preview) {
    auto decoded = media::decode_preview_source(path, nullptr);
    if (!decoded) return decoded.error();
    source.image = decoded->image;
  }
  return source;
}

// Writes the encoded picture under the first free of `names` and catalogues it after its source, with
// the source's information fields.
Result<GeneratedOutput> publish(runtime::Runtime& app, db::Connection& db, const CatalogState& state,
                                std::int64_t source_id, const imaging::GeneratedNames& names,
                                const std::string& bytes) {
  // The folder is taken from the first name and used for the temporary file, so all names must lie
  // in that one folder. The lambda builds a name just when its turn comes.
  auto path = write_generated_file(platform::parent_folder(names.at(0)), bytes, names.count(),
                                   [&](int i) { return names.at(i); });
  if (!path) return path.error();
  auto id = import_generated_image(app, db, state, *path);
  if (!id) return id.error();
  return place_generated_output(db, source_id, *id, *path);
}

// What the extension of a source decides: the encoder to use and the spelling of the extension in
// the new name.
struct SharpenFormat {
  media::StillFormat format;
  const char* extension;  // of the output's name
};

// Goes by the name alone, ignoring case: "IMG.JPEG" yields the JPEG encoder and the extension
// "jpg". A name that cannot be split, has an extension in invalid UTF-8 or belongs to another
// format gives nothing, which the caller reports as unsupported.
std::optional<SharpenFormat> sharpen_format(const std::string& path) {
  imaging::FileNameParts parts;
  if (!imaging::split_file_name(path, parts) || !is_valid_utf8(parts.extension)) return std::nullopt;
  const std::string extension = ascii_lower(parts.extension);
  if (extension == "jpg" || extension == "jpeg") return SharpenFormat{media::StillFormat::Jpeg, "jpg"};
  if (extension == "png") return SharpenFormat{media::StillFormat::Png, "png"};
  if (extension == "webp") return SharpenFormat{media::StillFormat::Webp, "webp"};
  return std::nullopt;
}

}  // namespace

Result<GeneratedOutput> scale_image_asset(runtime::Runtime& app, const CatalogState& state,
                                          std::int64_t asset_id, std::uint32_t width, std::uint32_t height) {
  // Checked before the database is opened or a picture decoded, so an impossible size costs
  // nothing.
  if (width < 1 || width > kMaxEdge || height < 1 || height > kMaxEdge)
    return Error("Breite und Höhe müssen zwischen 1 und 16.384 Pixeln liegen");
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto path = source_on_disk(*db, asset_id);
  if (!path) return path.error();
  auto names = imaging::GeneratedNames::beside(*path, "scale");
  if (!names) return names.error();

  const media::DecodeControl control = media::whole_picture_control();
  auto source = decode_for_scale(*path, control);
  if (!source) return source.error();
  // Turning comes before resizing so that width and height refer to the picture as it is seen. A
  // 4000 × 3000 file with orientation 6 becomes 3000 × 4000 first, and a request for 1500 × 2000
  // then halves it evenly.
  auto upright = media::upright_image(source->image, media::exif_orientation(*path), control);
  if (!upright) return upright.error();
  // libvips reports errors by throwing; the wrapper turns them into a `Result` like those of the
  // other stages.
  auto scaled =
      catch_result([&]() -> Result<VImage> { return imaging::resize_exact(*upright, width, height); });
  if (!scaled) return scaled.error();
  // Pixels converted to sRGB from CMYK or grey are no longer described by the source's profile.
  const std::string profile = media::is_rgb_icc_profile(source->profile) ? source->profile : "";
  auto jpeg = media::encode_jpeg_with_profile(*scaled, 92, profile, control);
  if (!jpeg) return jpeg.error();
  return publish(app, *db, state, asset_id, *names, *jpeg);
}

Result<GeneratedOutput> sharpen_image_asset(runtime::Runtime& app, const CatalogState& state,
                                            std::int64_t asset_id, const std::string& strength_name) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto path = source_on_disk(*db, asset_id);
  if (!path) return path.error();
  // Format and strength are both settled before decoding, because the output name needs the
  // extension from one and the suffix from the other.
  auto format = sharpen_format(*path);
  if (!format) return Error("Bildschärfe unterstützt derzeit JPEG, PNG und WebP");
  auto strength = imaging::sharpen_strength(strength_name);
  if (!strength) return Error("Unbekannte Stärke für lokale Bildschärfung");
  auto names = imaging::GeneratedNames::beside(*path, strength->suffix, format->extension);
  if (!names) return names.error();

  const media::DecodeControl control = media::whole_picture_control();
  auto decoded = media::decode_image_file(*path, 0, control);
  if (!decoded) return decoded.error();
  // The format was chosen by extension, so AVIF data under a name such as "photo.jpg" gets this
  // far. The decoder's flag stops it here.
  if (decoded->avif) return Error("Unbekanntes Bildformat");
  // The output carries no orientation tag: it is sharpened upright, as the source is shown.
  auto upright = media::upright_image(decoded->image, media::exif_orientation(*path), control);
  if (!upright) return upright.error();
  auto sharpened = catch_result([&]() -> Result<VImage> {
    return imaging::unsharp_mask(*upright, strength->sigma, strength->threshold);
  });
  if (!sharpened) return sharpened.error();
  // The encoder follows the source's extension, not the content found while decoding.
  auto bytes = media::encode_as_decoded(*sharpened, format->format, control);
  if (!bytes) return bytes.error();
  if (format->format == media::StillFormat::Jpeg) {
    // The source's own profile segments, as they stood.
    auto segments = imaging::jpeg_icc_segments_of_file(*path);
    if (!segments) return segments.error();
    // When no combined file comes back, the encoded bytes go out unchanged.
    if (auto with_profile = imaging::with_icc_segments(*bytes, *segments)) bytes = std::move(*with_profile);
  }

  // The placement copies the source's information fields onto the new row first.
  return publish(app, *db, state, asset_id, *names, *bytes);
}

}  // namespace lumora::editing
