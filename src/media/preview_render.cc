/*
 * Turns a catalogue file into an upright JPEG. A render first settles on a file to decode: the
 * source itself, a raster picture standing in for an Affinity document, or a picture that a helper
 * process wrote into a temporary folder. That file is decoded to 8-bit pixels in memory, turned by
 * the source's orientation, encoded and written, and the size reported to the caller is worked out
 * separately, since the pixels may already be reduced. PSD pairs take their own route, where one
 * ffmpeg run writes both JPEGs directly. Cancellation travels as a shared flag and comes back
 * mostly as kPreviewCancelledMessage, a text that callers compare to tell a stop from a failed
 * decoder.
 */
#include "media/preview_render.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <future>

#include "core/file_types.h"
#include "core/json.h"
#include "core/pixel_budget.h"
#include "media/affinity_snapshots.h"
#include "media/child_processes.h"
#include "media/exif.h"
#include "media/heic_decode.h"
#include "media/media_tools.h"
#include "media/probes.h"
#include "media/video_frames.h"
#include "platform/process.h"

namespace lumora::media {

namespace fs = std::filesystem;

namespace {

// A null flag means the caller cannot cancel, so it counts as not cancelled.
bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

// The error_code overload keeps a missing or unreadable path from throwing; it simply answers
// false. Symbolic links are followed.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A temporary folder removed when the scope ends.
struct ScopedFolder {
  std::string path;
  ScopedFolder() = default;
  explicit ScopedFolder(std::string p) : path(std::move(p)) {}
  // The exchange leaves the moved-from object with an empty path, so exactly one object removes
  // the folder.
  ScopedFolder(ScopedFolder&& other) noexcept : path(std::exchange(other.path, {})) {}
  // After the swap, a folder held before the assignment belongs to `other` and goes when that
  // object is destroyed. Assigning a temporary to an empty ScopedFolder therefore leaves the
  // temporary with nothing to delete.
  ScopedFolder& operator=(ScopedFolder&& other) noexcept {
    std::swap(path, other.path);
    return *this;
  }
  ~ScopedFolder() {
    std::error_code ec;
    // The empty path marks an object that owns nothing, either default-built or moved from.
    // Removal errors are dropped because a destructor has nobody to report them to.
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

Result<ScopedFolder> anonymous_temp_folder() {
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "lumora-decode-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters in place, so `pattern` must be a
  // writable string and holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) return Error(platform::system_error_text(errno));
  return ScopedFolder(pattern);
}

// The sides are those stored in the file, before any orientation is applied. Precision is the
// number of bits per sample, and one component means a grey picture.
struct JpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int precision = 8;
  int components = 3;
};

// The frame header of a JPEG, found by walking the marker segments; nothing on any read error.
std::optional<JpegHeader> read_jpeg_header(const std::string& path) {
  auto soi = read_file_range(path, 0, 2);
  // Without the start-of-image bytes the file is not a JPEG, so large_jpeg_header can be asked
  // about files of any kind, the scratch PNGs included.
  if (!soi || *soi != "\xFF\xD8") return std::nullopt;
  std::uint64_t at = 2;
  // The bound covers every step, fill bytes and length-less markers too, so a malformed file
  // cannot keep the walk going for long.
  for (int segments = 0; segments < 4096; ++segments) {
    auto head = read_file_range(path, at, 4);
    // Two bytes are enough here because a marker without a length may sit at the very end; the
    // length bytes are checked further down, once they are needed.
    if (!head || head->size() < 2 || static_cast<unsigned char>((*head)[0]) != 0xFF) return std::nullopt;
    auto byte = [&](const std::string& b, std::size_t i) { return static_cast<unsigned char>(b[i]); };
    int marker = byte(*head, 1);
    // Any number of FF bytes may precede a marker. With FF FF E0 at offset 20, the walk moves to
    // 21 and finds FF E0 there.
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (head->size() < 4) return std::nullopt;
    int length = (byte(*head, 2) << 8) | byte(*head, 3);
    // The length counts its own two bytes, so anything under 2 is malformed.
    if (length < 2) return std::nullopt;
    // C0 to CF are frame headers except C4, C8 and CC, which are Huffman tables, a reserved marker
    // and arithmetic-coding settings. Reading one of those as a frame would yield meaningless
    // sides.
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      auto frame = read_file_range(path, at + 4, 6);
      // Eight is the smallest length that covers the fields read here: two length bytes, one of
      // precision, two of height, two of width and one for the component count.
      if (length < 8 || !frame || frame->size() < 6) return std::nullopt;
      JpegHeader header;
      header.precision = byte(*frame, 0);
      // Height is stored before width, both with the high byte first: 0F A0 is 15 * 256 + 160 =
      // 4000.
      header.height = static_cast<std::uint32_t>((byte(*frame, 1) << 8) | byte(*frame, 2));
      header.width = static_cast<std::uint32_t>((byte(*frame, 3) << 8) | byte(*frame, 4));
      header.components = byte(*frame, 5);
      return header;
    }
    // Compressed data follows a start-of-scan marker and nothing follows the end marker, so a
    // frame header not met by now will not be found by walking segments.
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    // Two marker bytes plus the length lead to the next marker: a segment at offset 2 with length
    // 16 is followed by one at 20.
    at += 2 + static_cast<std::uint64_t>(length);
  }
  return std::nullopt;
}

std::optional<JpegHeader> large_jpeg_header(const std::string& path) {
  auto header = read_jpeg_header(path);
  if (!header) return std::nullopt;
  // The limit itself is not large: 8000 x 4000 is exactly 32,000,000 pixels and gives nothing,
  // while 8000 x 4001 gives the header.
  if (static_cast<std::uint64_t>(header->width) * header->height < 32'000'001ull) return std::nullopt;
  return header;
}

// Decodes an image file into memory, fitted to the edge, at 8-bit sRGB.
Result<DecodedImage> decode_in_memory(const std::string& path, std::uint32_t target_edge,
                                      const DecodeControl& control, bool pict = false) {
  auto decoded =
      pict ? decode_pict_file(path, target_edge, control) : decode_image_file(path, target_edge, control);
  // An AVIF comes back as the decoder left it, neither fitted nor converted, and only its flag
  // matters: decode_preview_source sees it and takes another route.
  if (!decoded || decoded->avif) return decoded;
  auto fitted = fit_within(decoded->image, target_edge);
  if (!fitted) return fitted.error();
  // The pixels are brought into memory here, so the result no longer depends on the file. Callers
  // rely on this when they return the image while their temporary folder is being removed.
  auto pixels = rgb8_in_memory(*fitted, control);
  if (!pixels) return pixels.error();
  // Only the image is replaced. The width and height in `decoded` stay those of the file, which is
  // what render_preview_image reports when the picture has been reduced.
  decoded->image = *pixels;
  return decoded;
}

DecodeControl control_for(const CancelFlag& cancel) {
  DecodeControl control;
  control.cancel = cancel;
  return control;
}

// Orientations 5 to 8 include a quarter turn, so a 6000 x 4000 file with orientation 6 is shown as
// 4000 x 6000. A missing orientation counts as 1, already upright.
bool swaps_sides(std::optional<std::uint32_t> orientation) {
  auto o = orientation.value_or(1);
  return o >= 5 && o <= 8;
}

// The Quick Look rendering of an Affinity document into `folder`: the PNG it wrote.
Result<std::string> quick_look_png(const std::string& source, std::uint32_t max_edge,
                                   const std::string& folder, const CancelFlag& cancel) {
  // `folder` must be new and used for this call alone, since the output is found by looking for a
  // PNG in it and not by a known name. The requested edge is capped at 1600, so a 2400 px viewer
  // preview is made from a 1600 px rendering.
  platform::Command command("/usr/bin/qlmanage");
  command.add_args(
      {"-t", "-s", std::to_string(std::min<std::uint32_t>(max_edge, 1600)), "-o", folder, source});
  command.stdout_mode = platform::Stdio::Inherit;
  command.stderr_mode = platform::Stdio::Inherit;
  platform::RunOptions options;
  options.poll_interval = std::chrono::milliseconds(50);
  options.cancel_flag = cancel;
  options.time_limit = std::chrono::seconds(60);
  auto run = platform::run_command(command, options);
  switch (run.end) {
    case platform::RunEnd::StartFailed:
      return Error("Quick Look konnte nicht gestartet werden: " + run.error);
    case platform::RunEnd::WaitFailed:
      return Error(run.error);
    case platform::RunEnd::Cancelled:
      return Error(kPreviewCancelledMessage);
    case platform::RunEnd::TimedOut:
      return Error("Quick Look konnte keine Medienvorschau erzeugen");
    case platform::RunEnd::Exited:
      break;
  }
  if (!run.status.success()) return Error("Quick Look konnte keine Medienvorschau erzeugen");
  auto png = first_png_in_folder(folder);
  // A successful exit does not prove that a picture was written, so an empty folder is an error of
  // its own.
  if (!png) return Error("Quick Look hat keine .af-Vorschau geliefert");
  return *png;
}

}  // namespace

std::optional<PixelSize> large_jpeg_dimensions(const std::string& path) {
  auto header = large_jpeg_header(path);
  if (!header) return std::nullopt;
  return PixelSize{header->width, header->height};
}

// Recognises version 2 pictures only. The first 512 bytes of a PICT file are a free header without
// a signature, so the test relies on what lies behind it: the version opcode 00 11 02 FF at offset
// 522 and a frame that is not empty.
bool is_pict_file(const std::string& path) {
  auto bytes = read_file_range(path, 0, 526);
  if (!bytes || bytes->size() < 526) return false;
  auto head = [&](std::size_t i) { return static_cast<unsigned char>((*bytes)[i]); };
  if (head(522) != 0x00 || head(523) != 0x11 || head(524) != 0x02 || head(525) != 0xFF) return false;
  auto s16 = [&](std::size_t at) { return static_cast<std::int16_t>((head(at) << 8) | head(at + 1)); };
  // The frame is top, left, bottom and right from offset 514 on. The numbers are signed because a
  // frame may start left of or above zero; top must be less than bottom and left less than right.
  return s16(514) < s16(518) && s16(516) < s16(520);
}

// The first match follows the directory's own order, which is unspecified, so the answer is only
// definite when the folder holds a single PNG. A folder that cannot be read gives nothing.
std::optional<std::string> first_png_in_folder(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (ascii_lower(it->path().extension().string()) == ".png") return it->path().string();
  }
  return std::nullopt;
}

std::optional<std::string> preview_source_format(const std::string& path) {
  if (extension_from_name(path) != "af") return std::nullopt;
  // The photo-editor round trip's newest snapshot shows the document as it was last taken over.
  if (auto snapshot = affinity_snapshot_companion(path)) return snapshot->second;
  // Names appended to the full file name win over names that replace the extension: for plan.af,
  // plan.af.webp is preferred to plan.png. Within each group the listed order decides.
  for (const char* suffix : {".png", ".tiff", ".tif", ".jpeg", ".jpg", ".webp"}) {
    std::string candidate = path + suffix;
    if (is_regular_file(candidate)) return candidate;
  }
  for (const char* ext : {"png", "tiff", "tif", "jpeg", "jpg", "webp"}) {
    std::string candidate = fs::path(path).replace_extension(ext).string();
    if (is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Asks the probe for the first video stream only; a probe that cannot run or exits with an error
// gives nothing, and the caller keeps the size it has.
std::optional<PixelSize> displayed_video_dimensions(const std::string& path) {
  auto probe = run_video_probe(path,
                               {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height:stream_side_data=rotation", "-of", "json"},
                               kProbeTimeLimit);
  if (!probe || !probe->status.success()) return std::nullopt;
  return displayed_video_dimensions_from_probe(probe->out);
}

std::optional<PixelSize> displayed_video_dimensions_from_probe(std::string_view probe_output) {
  auto parsed = parse_json(probe_output);
  if (!parsed) return std::nullopt;
  Json answer = std::move(*parsed);
  // The shape is checked step by step before each access, because the text comes from another
  // program and may be valid JSON without any stream.
  if (!answer.is_object() || !answer.contains("streams") || !answer["streams"].is_array() ||
      answer["streams"].empty() || !answer["streams"][0].is_object()) {
    return std::nullopt;
  }
  const Json& stream = answer["streams"][0];
  // The unsigned test also turns away negative numbers, fractions and numbers sent as strings.
  if (!stream.contains("width") || !stream.contains("height") || !stream["width"].is_number_unsigned() ||
      !stream["height"].is_number_unsigned()) {
    return std::nullopt;
  }
  PixelSize size{stream["width"].get<std::uint32_t>(), stream["height"].get<std::uint32_t>()};
  if (size.width == 0 || size.height == 0) return std::nullopt;
  if (stream.contains("side_data_list") && stream["side_data_list"].is_array()) {
    for (const auto& side : stream["side_data_list"]) {
      if (!side.is_object() || !side.contains("rotation") || !side["rotation"].is_number()) continue;
      // Only the parity of the quarter turns matters: -90 gives -1 and swaps the sides, 180 gives
      // 2 and keeps them. Rounding absorbs a value such as 89.9.
      auto quarter = static_cast<long>(std::lround(side["rotation"].get<double>() / 90.0));
      if (quarter % 2 != 0) std::swap(size.width, size.height);
      // The first side-data entry with a numeric rotation decides; a second one would swap the
      // sides back.
      break;
    }
  }
  return size;
}

// Lets ffmpeg write the first picture of the first video stream as a PNG and reads that back. The
// folder lives until the return, by which time decode_in_memory has already taken the pixels into
// memory. `label` only names the format in error messages.
Result<DecodedImage> decode_first_frame_with_ffmpeg(const std::string& path, CancelFlag cancel,
                                                    const std::string& label, std::uint32_t target_edge) {
  if (cancelled(cancel)) return Error(kPreviewCancelledMessage);
  auto folder = anonymous_temp_folder();
  if (!folder) return folder.error();
  auto command = media_tool_command("ffmpeg");
  if (!command) return command.error();
  std::string decoded = (fs::path(folder->path) / "decoded.png").string();
  command->add_args({"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                     "-frames:v", "1", "-threads", "1", "-update", "1", "-y", decoded});
  platform::RunOptions options;
  options.poll_interval = std::chrono::milliseconds(40);
  options.cancel_flag = cancel;
  options.time_limit = std::chrono::seconds(20);
  auto run = platform::run_command(*command, options);
  switch (run.end) {
    case platform::RunEnd::StartFailed:
      return Error(label + "-Vorschau konnte nicht gestartet werden: " + run.error);
    case platform::RunEnd::WaitFailed:
      return Error(label + "-Vorschau konnte nicht geprüft werden: " + run.error);
    case platform::RunEnd::Cancelled:
      return Error(kPreviewCancelledMessage);
    case platform::RunEnd::TimedOut:
      return Error(label + "-Vorschau nach 20 Sekunden übersprungen");
    case platform::RunEnd::Exited:
      break;
  }
  if (!run.status.success() || !is_regular_file(decoded))
    return Error(label + "-Vorschau konnte mit FFmpeg nicht erzeugt werden");
  auto image = decode_in_memory(decoded, target_edge, control_for(cancel));
  if (!image) {
    // The cancellation text is passed on without the label, because decode_preview_source compares
    // it exactly to decide whether to try another decoder.
    if (image.error_message() == kPreviewCancelledMessage) return image;
    return Error(label + "-Vorschau nicht lesbar: " + image.error_message());
  }
  return image;
}

Result<DecodedImage> decode_preview_source(const std::string& path, CancelFlag cancel,
                                           std::uint32_t target_edge) {
  if (extension_from_name(path) == "psd")
    return decode_first_frame_with_ffmpeg(path, cancel, "PSD (zusammengefügtes Bild)", target_edge);
  if (is_heic_file(path)) {
    auto folder = anonymous_temp_folder();
    if (!folder) return folder.error();
    std::string png = (fs::path(folder->path) / "original.png").string();
    // The edge 0 asks for full size, so the stored size is still known when decode_in_memory
    // reduces the PNG to the target edge.
    if (auto decoded = decode_heic_sdr(path, png, 0, cancel); !decoded) return decoded.error();
    auto image = decode_in_memory(png, target_edge, control_for(cancel));
    if (!image) return Error("HEIC-Bilddaten konnten nicht gelesen werden: " + image.error_message());
    return image;
  }
  auto image = decode_in_memory(path, target_edge, control_for(cancel));
  if (image && image->avif) {
    auto through_ffmpeg = decode_first_frame_with_ffmpeg(path, cancel, "AVIF", target_edge);
    // Only a genuine failure moves on to libheif; a cancelled run must not start a second decoder.
    if (through_ffmpeg || through_ffmpeg.error_message() == kPreviewCancelledMessage) return through_ffmpeg;
    // An ffmpeg without an AVIF decoder: libheif reads it in-process, within the same bounds.
    try {
      vips::VImage avif = vips::VImage::heifload(path.c_str(), vips::VImage::option()
                                                                   ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                                   ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
      // The size is known from opening the file, so an image over the pixel budget is turned away
      // before its pixels are decoded. Every way out of this fallback without an image returns
      // ffmpeg's error, not libheif's.
      if (!fits_pixel_budget(static_cast<std::uint64_t>(avif.width()),
                             static_cast<std::uint64_t>(avif.height())))
        return through_ffmpeg;
      DecodedImage decoded;
      decoded.width = static_cast<std::uint32_t>(avif.width());
      decoded.height = static_cast<std::uint32_t>(avif.height());
      auto fitted = fit_within(avif, target_edge);
      if (!fitted) return through_ffmpeg;
      auto pixels = rgb8_in_memory(*fitted, control_for(cancel));
      if (!pixels) return through_ffmpeg;
      decoded.image = *pixels;
      return decoded;
    } catch (const std::exception&) {
      return through_ffmpeg;
    }
  }
  // The PICT test comes only after the normal decoder has refused the file, so ordinary images
  // never pay for the extra read.
  if (!image && image.error_message() != kPreviewCancelledMessage && is_pict_file(path)) {
    auto through_ffmpeg = decode_first_frame_with_ffmpeg(path, cancel, "PICT", target_edge);
    if (through_ffmpeg || through_ffmpeg.error_message() == kPreviewCancelledMessage) return through_ffmpeg;
    // ffmpeg has no PICT decoder on this platform; ImageMagick reads it, within the same bounds.
    auto through_magick = decode_in_memory(path, target_edge, control_for(cancel), true);
    // When both decoders fail, ffmpeg's error is the one reported.
    return through_magick ? through_magick : through_ffmpeg;
  }
  return image;
}

// Takes the size from the file header and both pictures from a single decode, which is split into
// two scaled branches. Success requires a clean exit and both files; otherwise neither is left
// behind.
Result<PixelSize> psd_previews_with_ffmpeg(const std::string& source, const std::string& thumbnail_output,
                                           const std::string& viewer_output, CancelFlag cancel) {
  if (cancelled(cancel)) return Error(kPreviewCancelledMessage);
  auto bytes = read_file_range(source, 0, 26);
  if (!bytes) return bytes.error();
  if (bytes->size() < 26) return Error("Kein gültiger PSD-Dateikopf");
  std::array<unsigned char, 26> head{};
  std::copy(bytes->begin(), bytes->end(), head.begin());
  // The signature 8BPS must be followed by version 1; the large-document variant, version 2, is
  // refused here.
  if (head[0] != '8' || head[1] != 'B' || head[2] != 'P' || head[3] != 'S' || head[4] != 0 || head[5] != 1)
    return Error("Kein gültiger PSD-Dateikopf");
  auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(head[at]) << 24) | (static_cast<std::uint32_t>(head[at + 1]) << 16) |
           (static_cast<std::uint32_t>(head[at + 2]) << 8) | static_cast<std::uint32_t>(head[at + 3]);
  };
  // The header holds height at offset 14 and width at 18, hence the reversed order. The sides are
  // big-endian: 00 00 17 70 is 6000.
  PixelSize size{be32(18), be32(14)};
  if (size.width == 0 || size.height == 0) return Error("PSD enthält keine gültigen Bildabmessungen");
  auto command = media_tool_command("ffmpeg");
  if (!command) return command.error();
  // The min() in each scale keeps small pictures from being enlarged: 6000 x 4000 becomes 2400 x
  // 1600 for the viewer, while 300 x 200 stays as it is in both outputs.
  command->add_args({"-hide_banner",
                     "-loglevel",
                     "error",
                     "-nostdin",
                     "-threads",
                     "1",
                     "-i",
                     source,
                     "-filter_complex_threads",
                     "1",
                     "-filter_complex",
                     "[0:v:0]split=2[t][v];[t]scale=w='min(640,iw)':h='min(640,ih)':force_original_aspect_"
                     "ratio=decrease,setsar=1["
                     "thumb];[v]scale=w='min(2400,iw)':h='min(2400,ih)':force_original_aspect_ratio=decrease,"
                     "setsar=1[viewer]",
                     "-map",
                     "[thumb]",
                     "-frames:v",
                     "1",
                     "-c:v",
                     "mjpeg",
                     "-pix_fmt",
                     "yuvj444p",
                     "-q:v",
                     "4",
                     "-threads",
                     "1",
                     "-update",
                     "1",
                     "-y",
                     thumbnail_output,
                     "-map",
                     "[viewer]",
                     "-frames:v",
                     "1",
                     "-c:v",
                     "mjpeg",
                     "-pix_fmt",
                     "yuvj444p",
                     "-q:v",
                     "2",
                     "-threads",
                     "1",
                     "-update",
                     "1",
                     "-y",
                     viewer_output});
  platform::RunOptions options;
  options.poll_interval = std::chrono::milliseconds(20);
  options.cancel_flag = cancel;
  options.time_limit = std::chrono::seconds(60);
  auto run = platform::run_command(*command, options);
  // ffmpeg writes straight to the output paths, so a run that stopped early may leave one file
  // finished and the other partial. Both are removed so that neither can pass for a complete
  // preview.
  auto fail = [&](std::string message) -> Result<PixelSize> {
    std::error_code ec;
    fs::remove(thumbnail_output, ec);
    fs::remove(viewer_output, ec);
    return Error(std::move(message));
  };
  switch (run.end) {
    case platform::RunEnd::StartFailed:
      // Nothing ran in this case, so there is no output to clean up and `fail` is not used.
      return Error("PSD-Vorschauerzeugung konnte nicht gestartet werden: " + run.error);
    case platform::RunEnd::WaitFailed:
      return fail(run.error);
    case platform::RunEnd::Cancelled:
      return fail("PSD-Vorschauerzeugung abgebrochen");
    case platform::RunEnd::TimedOut:
      return fail("PSD-Vorschauerzeugung nach 60 Sekunden übersprungen");
    case platform::RunEnd::Exited:
      break;
  }
  if (run.status.success() && is_regular_file(thumbnail_output) && is_regular_file(viewer_output))
    return size;
  return fail("PSD-Vorschauen konnten mit FFmpeg nicht erzeugt werden");
}

Result<PixelSize> render_preview_image(const std::string& source, const std::string& output,
                                       std::uint32_t max_edge, int quality, CancelFlag cancel,
                                       std::optional<double> video_duration) {
  if (cancelled(cancel)) return Error(kPreviewCancelledMessage);

  // The file to decode and the temporary folder that holds it, if any.
  std::string decode_path = source;
  // Declared outside the branches because the decoded file must stay until it has been read; each
  // helper's folder is handed over to it and removed on every return.
  ScopedFolder scratch;
  // A video's displayed size comes from a probe of its own, run while the frame is taken (off the
  // editor preparation's thread, whose tools are niced and paused with it).
  std::future<std::optional<PixelSize>> displayed;
  auto raster = preview_source_format(source);
  bool is_video = !raster && is_video_file(source);
  bool is_heic = !raster && !is_video && is_heic_file(source);
  if (raster) {
    decode_path = *raster;
  } else if (is_audio_extension(extension_from_name(source))) {
    auto cover = audio_cover_preview(source, max_edge, cancel);
    if (!cover) return cover.error();
    scratch = ScopedFolder(cover->folder);
    decode_path = cover->file;
  } else if (is_video) {
    if (!preparation_worker_thread()) {
      try {
        // A future from std::async waits in its destructor, so an early return, for instance after
        // a failed frame, still waits for this probe to end. The probe runs under its own time
        // limit.
        displayed = std::async(std::launch::async, [source]() -> std::optional<PixelSize> {
          try {
            return displayed_video_dimensions(source);
          } catch (const std::exception&) {
            return std::nullopt;
          }
        });
      } catch (const std::system_error&) {
        // No thread: probed after the frame, in turn.
      }
    }
    auto frame = video_duration ? extract_video_frame(source, max_edge, cancel, video_duration)
                                : extract_video_frame(source, max_edge, cancel);
    if (!frame) return frame.error();
    scratch = ScopedFolder(frame->folder);
    decode_path = frame->file;
  } else if (extension_from_name(source) == "af") {
    auto folder = make_named_temp_folder("lumora-quicklook-");
    if (!folder) return folder.error();
    scratch = ScopedFolder(*folder);
    auto png = quick_look_png(source, max_edge, *folder, cancel);
    if (!png) return png.error();
    decode_path = *png;
  } else if (is_heic) {
    auto folder = make_named_temp_folder("lumora-heic-");
    if (!folder) return folder.error();
    scratch = ScopedFolder(*folder);
    decode_path = (fs::path(*folder) / "preview.png").string();
    if (auto decoded = decode_heic_sdr(source, decode_path, max_edge, cancel); !decoded)
      return decoded.error();
  }
  if (cancelled(cancel)) return Error(kPreviewCancelledMessage);

  std::optional<JpegHeader> large;
  if (max_edge != 0) {
    // Asked about the file to be decoded, not the source, so a large JPEG standing in for an
    // Affinity document or serving as a cover counts too.
    large = large_jpeg_header(decode_path);
    // The special route is for reduction only. An 8000 x 5000 JPEG stays large for an edge of
    // 2400, but for an edge of 8000 it is treated like any other file.
    if (large && max_edge >= std::max(large->width, large->height)) large.reset();
  }
  // A placeholder, since a Result needs a value or an error; both branches below replace it or
  // return.
  Result<DecodedImage> decoded = Error("");
  if (large) {
    if (large->precision > 8 && large->components == 1)
      return Error("JPEG-Vorschau: 16-Bit-JPEG wird nicht unterstützt");
    // A large JPEG goes directly to the in-memory decoder, without the AVIF and PICT fallbacks of
    // decode_preview_source.
    decoded = decode_in_memory(decode_path, max_edge, control_for(cancel));
    if (!decoded && decoded.error_message() != kPreviewCancelledMessage)
      return Error("JPEG-Vorschau: " + decoded.error_message());
  } else {
    // Files decoded from scratch (frames, covers, HEIC output) are ours; the source is the user's.
    decoded = (decode_path == source || raster)
                  ? decode_preview_source(decode_path, cancel, max_edge)
                  : decode_in_memory(decode_path, max_edge, control_for(cancel));
  }
  if (!decoded) return decoded.error();
  if (cancelled(cancel)) return Error(kPreviewCancelledMessage);

  auto orientation = exif_orientation(source);
  vips::VImage upright;
  // libvips reports its errors by throwing, and here they are turned into a Result like the
  // others.
  try {
    upright = apply_image_orientation(decoded->image, orientation);
  } catch (const std::exception& e) {
    return Error(image_error_text(e));
  }

  // The last resort, used when no better size is known. It may be the reduced size: a 6000 x 4000
  // photo at edge 640 has only 640 pixels on its long side here, which is why the branches below
  // look for the source's own.
  PixelSize reported{static_cast<std::uint32_t>(upright.width()),
                     static_cast<std::uint32_t>(upright.height())};
  // Stored sides must be exchanged like the picture itself, so that the reported size matches the
  // upright JPEG.
  auto stored_upright = [&](std::uint32_t w, std::uint32_t h) {
    return swaps_sides(orientation) ? PixelSize{h, w} : PixelSize{w, h};
  };
  if (is_video) {
    // get() waits for the probe that ran beside the frame extraction. Without a future, on a
    // preparation thread or when no thread could be started, the probe runs now. If it finds
    // nothing, the frame's size stands.
    if (auto size = displayed.valid() ? displayed.get() : displayed_video_dimensions(source))
      reported = *size;
  } else if (is_heic) {
    if (auto size = sips_dimensions(source)) reported = PixelSize{size->first, size->second};
  } else if (large) {
    reported = stored_upright(large->width, large->height);
  } else if (decoded->width > 0 && decoded->height > 0) {
    reported = stored_upright(decoded->width, decoded->height);
  }

  // The JPEG is complete in memory before the output is touched, so a failed or cancelled encode
  // leaves an existing preview as it was.
  auto jpeg = encode_jpeg(upright, quality, control_for(cancel));
  if (!jpeg) return jpeg.error();
  if (auto written = write_file_replacing(output, *jpeg); !written) return written.error();
  return reported;
}

}  // namespace lumora::media
