#include "imaging/image_turn.h"

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <mutex>

#include <vips/vips8>

#include "core/pixel_budget.h"
#include "imaging/jpeg_turn.h"
#include "media/image_input.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::imaging {

using vips::VImage;

namespace {

std::mutex executable_mutex;
std::optional<std::string> executable_override;

// A picture that gets past the budgets below (a decoder allocating more than its header says) meets
// these: an allocation failure or SIGXCPU ends the child, never the machine.
constexpr rlim_t kChildAddressSpace = rlim_t{6} << 30;
constexpr rlim_t kChildCpuSeconds = 300;

// Files larger than this are no picture a camera or an editor writes; they are not read whole.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;

enum class Format { Jpeg, Png, Tiff, Webp, Heif };

std::optional<Format> format_of_loader(std::string_view loader) {
  if (loader.starts_with("jpegload")) return Format::Jpeg;
  if (loader.starts_with("pngload")) return Format::Png;
  if (loader.starts_with("tiffload")) return Format::Tiff;
  if (loader.starts_with("webpload")) return Format::Webp;
  if (loader.starts_with("heifload")) return Format::Heif;
  return std::nullopt;
}

// A WebP whose image is stored losslessly (a "VP8L" chunk) stays lossless.
bool is_lossless_webp(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP") return false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::string_view tag = bytes.substr(at, 4);
    if (tag == "VP8L") return true;
    if (tag == "VP8 ") return false;
    auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 4 + i]));
    };
    std::uint64_t size = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    at += 8 + size + (size & 1);
  }
  return false;
}

std::string format_name(std::string_view loader) {
  auto end = loader.find("load");
  return std::string(loader.substr(0, end));
}

VipsBlob* encode(const VImage& image, Format format, std::string_view original) {
  switch (format) {
    case Format::Jpeg:
      return image.jpegsave_buffer(
          VImage::option()
              ->set("Q", 92)
              ->set("optimize_coding", true)
              ->set("restart_interval", static_cast<int>(jpeg_restart_interval(original))));
    case Format::Png:
      return image.pngsave_buffer();
    case Format::Tiff:
      // Lossless whatever the original used: a turn must not lose detail to a second lossy pass.
      return image.tiffsave_buffer(VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW));
    case Format::Webp:
      if (is_lossless_webp(original)) return image.webpsave_buffer(VImage::option()->set("lossless", true));
      return image.webpsave_buffer(VImage::option()->set("Q", 92));
    case Format::Heif: {
      bool av1 = image.get_typeof("heif-compression") != 0 &&
                 image.get_string("heif-compression") == std::string("av1");
      return image.heifsave_buffer(VImage::option()->set("Q", 90)->set(
          "compression", av1 ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1 : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
    }
  }
  return nullptr;
}

Result<std::string> turned_bytes(const std::string& bytes, int angle) {
  if (!vips_foreign_find_load_buffer(bytes.data(), bytes.size())) {
    vips_error_clear();
    return Error("Die Datei ist kein lesbares Bild");
  }
  VImage loaded = VImage::new_from_buffer(bytes, "", VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
  std::string loader = loaded.get_typeof("vips-loader") != 0 ? loaded.get_string("vips-loader") : "";
  auto format = format_of_loader(loader);
  if (!format) {
    return Error("Dieses Bildformat kann nicht gedreht werden: " +
                 (loader.empty() ? std::string("unbekannt") : format_name(loader)));
  }
  // Only the first page or frame would be written back: the others would be lost.
  if (loaded.get_typeof("n-pages") != 0 && loaded.get_int("n-pages") > 1) {
    return Error("Bilder mit mehreren Seiten oder Einzelbildern können nicht gedreht werden");
  }
  auto width = static_cast<std::uint64_t>(loaded.width());
  auto height = static_cast<std::uint64_t>(loaded.height());
  if (!fits_pixel_budget(width, height)) {
    return Error("Bild ist zu groß: " + std::to_string(width) + " × " + std::to_string(height) + " Pixel");
  }
  std::uint64_t decoded = width * height * static_cast<std::uint64_t>(loaded.bands()) *
                          static_cast<std::uint64_t>(vips_format_sizeof(loaded.format()));
  if (decoded > kDecodedBytesBudget) return Error("Bild ist zu groß für den Arbeitsspeicher");

  VImage image;
  try {
    image = loaded.copy_memory();
  } catch (const vips::VError&) {
    return Error("Die Bilddaten sind beschädigt oder unvollständig");
  }
  // libheif has already applied the file's own transformations; for the others the EXIF
  // orientation says how the stored pixels are shown.
  std::optional<std::uint32_t> orientation;
  if (*format != Format::Heif && image.get_typeof(VIPS_META_ORIENTATION) != 0) {
    orientation = static_cast<std::uint32_t>(image.get_int(VIPS_META_ORIENTATION));
  }
  // A JPEG whose sides are whole blocks turns without a new lossy pass; the decode above still
  // refused a damaged one.
  if (*format == Format::Jpeg) {
    if (auto lossless = turn_jpeg_losslessly(bytes, angle, orientation)) return std::move(*lossless);
  }
  VImage turned = media::apply_image_orientation(image, orientation)
                      .rot(angle == 90 ? VIPS_ANGLE_D90 : VIPS_ANGLE_D270)
                      .copy();
  // The pixels are upright now: the writers then store orientation 1. The embedded EXIF preview
  // still shows the old picture and goes.
  turned.remove(VIPS_META_ORIENTATION);
  turned.remove("jpeg-thumbnail-data");

  VipsBlob* blob = nullptr;
  try {
    blob = encode(turned, *format, bytes);
  } catch (const vips::VError& e) {
    return Error("Bild konnte nicht geschrieben werden: " + media::image_error_text(e));
  }
  if (!blob) return Error("Bild konnte nicht geschrieben werden");
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string out(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(blob));
  if (*format == Format::Jpeg) out = with_original_jpeg_markers(bytes, std::move(out));
  return out;
}

}  // namespace

Status turn_image_file(const std::string& path, int angle) {
  if (angle != 90 && angle != 270) return Error("Drehwinkel muss 90 oder 270 sein");
  media::ensure_image_library();
  auto st = platform::file_status(path);
  if (!st) return Error(platform::system_error_text(errno));
  if (!st->is_regular_file()) return Error("Keine reguläre Datei: " + path);
  if (static_cast<std::uint64_t>(st->size) > kMaxFileBytes) return Error("Bilddatei ist zu groß");
  auto bytes = platform::read_file(path);
  if (!bytes) return bytes.error();

  Result<std::string> turned = Error("");
  try {
    turned = turned_bytes(*bytes, angle);
  } catch (const vips::VError&) {
    // The header itself could not be read.
    return Error("Die Bilddaten sind beschädigt oder unvollständig");
  }
  if (!turned) return turned.error();

  // A catalogued path that is a symbolic link keeps its link: the picture it points to is turned.
  std::error_code ec;
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return Error(ec.message());
  if (auto written = platform::write_file_atomically(target, *turned, st->permissions()); !written) {
    return written.error();
  }
  // The new file was created under the umask: the original's permission bits come back.
  (void)platform::set_permissions(target.string(), st->permissions());
  return success();
}

int run_rotate_child(const std::vector<std::string>& args) {
  if (args.size() != 4 || (args[2] != "90" && args[2] != "270")) {
    std::cerr << "Aufruf: " << kRotateChildFlag << " 90|270 <Datei>\n";
    return 2;
  }
  rlimit memory{kChildAddressSpace, kChildAddressSpace};
  setrlimit(RLIMIT_AS, &memory);
  rlimit cpu{kChildCpuSeconds, kChildCpuSeconds + 5};
  setrlimit(RLIMIT_CPU, &cpu);
  if (auto turned = turn_image_file(args[3], args[2] == "90" ? 90 : 270); !turned) {
    std::cerr << turned.error_message() << "\n";
    return 1;
  }
  return 0;
}

void set_rotate_child_executable(std::optional<std::string> path) {
  std::lock_guard lock(executable_mutex);
  executable_override = std::move(path);
}

Result<std::string> rotate_child_executable() {
  {
    std::lock_guard lock(executable_mutex);
    if (executable_override) return *executable_override;
  }
  return platform::own_executable_path();
}

}  // namespace lumora::imaging
