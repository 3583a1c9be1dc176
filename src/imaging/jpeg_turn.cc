#include "imaging/jpeg_turn.h"

// jpeglib.h needs the size types declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace lumora::imaging {

namespace {

// The places in the EXIF block a turn rewrites, as offsets into the file.
struct ExifFields {
  std::optional<std::size_t> orientation;  // the SHORT value of the orientation entry
  std::uint16_t orientation_value = 1;
  std::optional<std::size_t> next_ifd;  // IFD0's link to IFD1, the embedded preview
  struct Size {
    std::size_t at;
    bool is_long;
  };
  std::optional<Size> width, height;  // PixelXDimension, PixelYDimension
  bool little_endian = false;
};

struct Markers {
  bool found_frame = false;
  bool progressive = false;
  std::optional<ExifFields> exif;
  bool malformed_exif = false;
};

class Tiff {
 public:
  Tiff(std::string_view bytes, std::size_t start, std::size_t size)
      : bytes_(bytes), start_(start), size_(size) {}

  bool read_header() {
    if (size_ < 8) return false;
    std::string_view order = bytes_.substr(start_, 2);
    if (order == "II") {
      little_ = true;
    } else if (order != "MM") {
      return false;
    }
    return u16(2) == 42;
  }
  bool fits(std::size_t offset, std::size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  std::uint32_t u16(std::size_t offset) const { return value(offset, 2); }
  std::uint32_t u32(std::size_t offset) const { return value(offset, 4); }
  std::size_t absolute(std::size_t offset) const { return start_ + offset; }
  bool little() const { return little_; }

 private:
  std::uint32_t value(std::size_t offset, int width) const {
    std::uint32_t out = 0;
    for (int i = 0; i < width; ++i) {
      auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[start_ + offset + i]));
      out |= little_ ? byte << (8 * i) : byte << (8 * (width - 1 - i));
    }
    return out;
  }

  std::string_view bytes_;
  std::size_t start_, size_;
  bool little_ = false;
};

constexpr std::uint16_t kShort = 3, kLong = 4;

// Visits the entries of the IFD at `offset`; false when it does not lie inside the block.
template <typename Visit>
bool each_entry(const Tiff& tiff, std::uint32_t offset, Visit visit, std::size_t* next_link = nullptr) {
  if (!tiff.fits(offset, 2)) return false;
  std::uint32_t count = tiff.u16(offset);
  if (!tiff.fits(offset + 2, std::size_t{count} * 12 + 4)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t entry = offset + 2 + std::size_t{i} * 12;
    visit(tiff.u16(entry), tiff.u16(entry + 2), tiff.u32(entry + 4), entry);
  }
  if (next_link) *next_link = offset + 2 + std::size_t{count} * 12;
  return true;
}

std::optional<ExifFields> read_exif(const Tiff& tiff) {
  ExifFields fields;
  fields.little_endian = tiff.little();
  std::optional<std::uint32_t> exif_ifd;
  bool sound = true;
  std::size_t next_link = 0;
  bool read = each_entry(
      tiff, tiff.u32(4),
      [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::size_t entry) {
        if (tag == 0x0112) {
          if (type != kShort || count != 1 || fields.orientation) sound = false;
          fields.orientation = tiff.absolute(entry + 8);
          fields.orientation_value = static_cast<std::uint16_t>(tiff.u16(entry + 8));
        } else if (tag == 0x8769 && count == 1 && type == kLong) {
          exif_ifd = tiff.u32(entry + 8);
        }
      },
      &next_link);
  if (!read || !sound) return std::nullopt;
  if (tiff.u32(next_link) != 0) fields.next_ifd = tiff.absolute(next_link);
  if (exif_ifd) {
    // Only the pixel size is rewritten here; a sub-block we cannot walk keeps it as it was.
    each_entry(tiff, *exif_ifd,
               [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::size_t entry) {
                 if ((tag != 0xA002 && tag != 0xA003) || count != 1 || (type != kShort && type != kLong))
                   return;
                 ExifFields::Size size{tiff.absolute(entry + 8), type == kLong};
                 (tag == 0xA002 ? fields.width : fields.height) = size;
               });
  }
  return fields;
}

// Walks the markers before the first scan: the frame's kind and the first EXIF block.
Markers read_markers(std::string_view bytes) {
  Markers out;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return out;
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (byte(at) != 0xFF) return out;
    unsigned char marker = byte(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return out;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length of their own
      at += 2;
      continue;
    }
    std::size_t length = std::size_t{byte(at + 2)} << 8 | byte(at + 3);
    if (length < 2 || at + 2 + length > bytes.size()) return out;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      out.found_frame = true;
      out.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    }
    constexpr std::string_view kExif("Exif\0\0", 6);
    if (marker == 0xE1 && !out.exif && !out.malformed_exif && length >= 2 + kExif.size() &&
        bytes.substr(at + 4, kExif.size()) == kExif) {
      Tiff tiff(bytes, at + 4 + kExif.size(), length - 2 - kExif.size());
      if (tiff.read_header()) out.exif = read_exif(tiff);
      if (!out.exif) out.malformed_exif = true;
    }
    at += 2 + length;
  }
  return out;
}

// One segment before the first scan: its marker and where it lies, marker bytes included.
struct Segment {
  unsigned char marker;
  std::size_t at, size;
};

std::vector<Segment> header_segments(std::string_view bytes) {
  std::vector<Segment> out;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return out;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && byte(at) == 0xFF) {
    unsigned char marker = byte(at + 1);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) break;
    std::size_t length = std::size_t{byte(at + 2)} << 8 | byte(at + 3);
    if (length < 2 || at + 2 + length > bytes.size()) break;
    out.push_back({marker, at, 2 + length});
    at += 2 + length;
  }
  return out;
}

bool is_jfif(std::string_view bytes, const Segment& s) {
  return s.marker == 0xE0 && s.size >= 9 && bytes.substr(s.at + 4, 5) == std::string_view("JFIF\0", 5);
}

// The JFIF header as the original had it (its embedded preview included), in place of the one the
// encoder wrote.
void keep_jfif_header(std::string_view original, std::string& turned) {
  std::optional<std::string_view> kept;
  for (const auto& s : header_segments(original)) {
    if (is_jfif(original, s)) {
      kept = original.substr(s.at, s.size);
      break;
    }
  }
  if (!kept) return;
  for (const auto& s : header_segments(turned)) {
    if (is_jfif(turned, s)) {
      turned.replace(s.at, s.size, *kept);
      return;
    }
  }
}

void put(std::string& bytes, std::size_t at, std::uint32_t value, int width, bool little) {
  for (int i = 0; i < width; ++i) {
    int shift = little ? 8 * i : 8 * (width - 1 - i);
    bytes[at + i] = static_cast<char>((value >> shift) & 0xFF);
  }
}

// A picture's turn as one of the eight symmetries of a rectangle: first mirrored left to right
// (or not), then turned clockwise by quarter turns.
struct Symmetry {
  int quarter_turns;
  bool mirrored;
};

// How the stored pixels are put upright for each EXIF orientation.
Symmetry upright(std::uint32_t orientation) {
  switch (orientation) {
    case 2:
      return {0, true};
    case 3:
      return {2, false};
    case 4:
      return {2, true};
    case 5:
      return {3, true};
    case 6:
      return {1, false};
    case 7:
      return {1, true};
    case 8:
      return {3, false};
    default:
      return {0, false};
  }
}

int transform_of(Symmetry s) {
  static constexpr int kTurned[] = {TJXOP_NONE, TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270};
  static constexpr int kMirrored[] = {TJXOP_HFLIP, TJXOP_TRANSVERSE, TJXOP_VFLIP, TJXOP_TRANSPOSE};
  return (s.mirrored ? kMirrored : kTurned)[s.quarter_turns % 4];
}

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// Writing the turned blocks anew with the standard code tables would make a file whose own tables
// were fitted to it grow by several percent on the first turn; the codes are fitted again instead,
// which changes no coefficient.
struct Recoding {
  jpeg_error_mgr errors{};
  std::jmp_buf failed{};
  bool warned = false;
  jpeg_decompress_struct in{};
  jpeg_compress_struct out{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

[[noreturn]] void on_jpeg_error(j_common_ptr info) {
  std::longjmp(reinterpret_cast<Recoding*>(info->client_data)->failed, 1);
}

void on_jpeg_message(j_common_ptr info, int level) {
  if (level < 0) reinterpret_cast<Recoding*>(info->client_data)->warned = true;
}

bool is_header_written_anew(const jpeg_compress_struct& out, const jpeg_saved_marker_ptr marker) {
  auto starts = [&](const char* text) {
    std::size_t length = std::strlen(text) + 1;
    return marker->data_length >= length && std::memcmp(marker->data, text, length) == 0;
  };
  if (marker->marker == JPEG_APP0 && out.write_JFIF_header) return starts("JFIF");
  if (marker->marker == JPEG_APP0 + 14 && out.write_Adobe_marker) return starts("Adobe");
  return false;
}

// Kept apart from `with_fitted_codes` so no local of the caller lives across the jump back.
bool recode(Recoding& r, const std::string& jpeg, unsigned int restart_interval) {
  if (setjmp(r.failed) != 0) return false;
  jpeg_create_decompress(&r.in);
  jpeg_create_compress(&r.out);
  jpeg_mem_src(&r.in, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_save_markers(&r.in, JPEG_COM, 0xFFFF);
  for (int app = 0; app < 16; ++app) jpeg_save_markers(&r.in, JPEG_APP0 + app, 0xFFFF);
  jpeg_read_header(&r.in, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&r.in);
  jpeg_mem_dest(&r.out, &r.buffer, &r.size);
  jpeg_copy_critical_parameters(&r.in, &r.out);
  r.out.optimize_coding = TRUE;
  if (r.in.progressive_mode) jpeg_simple_progression(&r.out);
  r.out.restart_interval = restart_interval;
  // No header the original did not have.
  r.out.write_JFIF_header = r.in.saw_JFIF_marker;
  r.out.write_Adobe_marker = r.in.saw_Adobe_marker;
  jpeg_write_coefficients(&r.out, coefficients);
  for (jpeg_saved_marker_ptr m = r.in.marker_list; m; m = m->next) {
    if (!is_header_written_anew(r.out, m)) jpeg_write_marker(&r.out, m->marker, m->data, m->data_length);
  }
  jpeg_finish_compress(&r.out);
  jpeg_finish_decompress(&r.in);
  return !r.warned;
}

std::optional<std::string> with_fitted_codes(const std::string& jpeg, unsigned int restart_interval) {
  auto r = std::make_unique<Recoding>();
  r->in.err = r->out.err = jpeg_std_error(&r->errors);
  r->errors.error_exit = on_jpeg_error;
  r->errors.emit_message = on_jpeg_message;
  r->in.client_data = r->out.client_data = r.get();
  std::optional<std::string> out;
  if (recode(*r, jpeg, restart_interval) && r->buffer)
    out.emplace(reinterpret_cast<const char*>(r->buffer), r->size);
  jpeg_destroy_compress(&r->out);
  jpeg_destroy_decompress(&r->in);
  std::free(r->buffer);
  return out;
}

}  // namespace

std::optional<std::string> turn_jpeg_losslessly(std::string_view bytes, int angle,
                                                std::optional<std::uint32_t> orientation) {
  if (angle != 90 && angle != 270) return std::nullopt;
  std::uint32_t shown = orientation.value_or(1);
  if (shown < 1 || shown > 8) return std::nullopt;
  Markers markers = read_markers(bytes);
  if (!markers.found_frame || markers.malformed_exif) return std::nullopt;
  // The EXIF block must say what the reader said, or the orientation written back would lie.
  std::uint32_t stored = markers.exif && markers.exif->orientation ? markers.exif->orientation_value : 1;
  if (stored != shown) return std::nullopt;

  Symmetry turn = upright(shown);
  turn.quarter_turns += angle / 90;

  std::unique_ptr<void, HandleCloser> handle(tjInitTransform());
  if (!handle) return std::nullopt;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  auto size = static_cast<unsigned long>(bytes.size());
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
    return std::nullopt;

  tjtransform transform{};
  transform.op = transform_of(turn);
  // PERFECT: a side that is no whole number of blocks would keep its partial blocks in place.
  transform.options = TJXOPT_PERFECT | (markers.progressive ? TJXOPT_PROGRESSIVE : 0);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  int failed = tjTransform(handle.get(), data, size, 1, &out, &out_size, &transform, TJFLAG_STOPONWARNING);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
  if (failed != 0 || !out || out_size == 0) return std::nullopt;
  std::string turned(reinterpret_cast<const char*>(out), out_size);
  // A progressive file came out progressive, which fits its codes already; the restart interval
  // is set by the encoding of the codes alone.
  const unsigned int restart = jpeg_restart_interval(bytes);
  if (!markers.progressive || restart > 0) {
    auto fitted = with_fitted_codes(turned, restart);
    if (!fitted && restart > 0) return std::nullopt;
    if (fitted) turned = std::move(*fitted);
  }
  keep_jfif_header(bytes, turned);
  turned = with_original_jpeg_markers(bytes, std::move(turned));

  // The markers were copied as they stood: the EXIF block is found again in the new file.
  Markers copied = read_markers(turned);
  if (markers.exif) {
    if (!copied.exif) return std::nullopt;
    const ExifFields& exif = *copied.exif;
    const bool little = exif.little_endian;
    if (exif.orientation) put(turned, *exif.orientation, 1, 2, little);
    if (exif.next_ifd) put(turned, *exif.next_ifd, 0, 4, little);
    bool swapped = turn.quarter_turns % 2 == 1;
    int new_width = swapped ? height : width, new_height = swapped ? width : height;
    auto put_size = [&](const std::optional<ExifFields::Size>& field, int value) {
      if (!field || (!field->is_long && value > 0xFFFF)) return;
      put(turned, field->at, static_cast<std::uint32_t>(value), field->is_long ? 4 : 2, little);
    };
    put_size(exif.width, new_width);
    put_size(exif.height, new_height);
  }
  return turned;
}

unsigned int jpeg_restart_interval(std::string_view bytes) {
  for (const auto& s : header_segments(bytes)) {
    if (s.marker == 0xDD && s.size == 6)
      return static_cast<unsigned int>(static_cast<unsigned char>(bytes[s.at + 4])) << 8 |
             static_cast<unsigned char>(bytes[s.at + 5]);
  }
  return 0;
}

std::string with_original_jpeg_markers(std::string_view original, std::string turned) {
  // Comments the writer left out go after the turned file's application segments, in their order.
  std::vector<std::string_view> comments;
  for (const auto& s : header_segments(original))
    if (s.marker == 0xFE) comments.push_back(original.substr(s.at, s.size));
  auto segments = header_segments(turned);
  const bool has_comments =
      std::any_of(segments.begin(), segments.end(), [](const Segment& s) { return s.marker == 0xFE; });
  if (!comments.empty() && !has_comments && !segments.empty()) {
    std::size_t at = 2;
    for (const auto& s : segments) {
      if (s.marker < 0xE0 || s.marker > 0xEF) break;
      at = s.at + s.size;
    }
    std::string inserted;
    for (auto comment : comments) inserted += comment;
    turned.insert(at, inserted);
  }
  // The XMP orientation says what the EXIF one says now: the pixels stand upright.
  constexpr std::string_view kXmp("http://ns.adobe.com/xap/1.0/\0", 29);
  for (const auto& s : header_segments(turned)) {
    if (s.marker != 0xE1 || s.size < 4 + kXmp.size() || turned.compare(s.at + 4, kXmp.size(), kXmp) != 0)
      continue;
    const std::size_t end = s.at + s.size;
    for (std::string_view name : {"tiff:Orientation=\"", "tiff:Orientation='", "<tiff:Orientation>"}) {
      for (std::size_t at = turned.find(name, s.at); at != std::string::npos && at + name.size() < end;
           at = turned.find(name, at + 1)) {
        char& digit = turned[at + name.size()];
        if (digit >= '1' && digit <= '8') digit = '1';
      }
    }
  }
  return turned;
}

}  // namespace lumora::imaging
