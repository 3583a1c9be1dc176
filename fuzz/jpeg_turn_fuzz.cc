// JPEG files turned block by block: whatever markers and EXIF block a file carries, the turn either
// declines or gives a JPEG of the same picture size, and never reads or writes astray.
//
// Input: one byte (the orientation the decoder reported, 0 for none; its top bit picks the turn to
// the left), then the file.
#include <turbojpeg.h>

#include <vector>

#include "fuzz.h"
#include "imaging/jpeg_turn.h"

namespace lumora::fuzz {

namespace {

std::string encoded(int width, int height, int subsampling) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 3));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 37);
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::string bytes;
  if (tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &out, &size, subsampling, 75, 0) == 0)
    bytes.assign(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

// A little-endian EXIF block: IFD0 with the orientation and a link to the EXIF IFD (pixel size),
// then a link to an IFD1 as an embedded preview would have.
std::string exif_segment(std::uint16_t orientation) {
  std::string tiff("II*\0\x08\0\0\0", 8);
  auto u16 = [&](std::uint32_t v) { tiff += static_cast<char>(v & 0xFF), tiff += static_cast<char>(v >> 8); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    u16(tag), u16(type), u32(1), type == 3 ? (u16(value), u16(0)) : u32(value);
  };
  u16(2);  // IFD0 at 8: 2 entries, then the link (at 34); the EXIF IFD at 38
  entry(0x0112, 3, orientation);
  entry(0x8769, 4, 38);
  u32(68);
  u16(2);
  entry(0xA002, 4, 32);
  entry(0xA003, 3, 16);
  u32(0);
  u16(0);  // IFD1 at 68, empty
  u32(0);
  std::string body = std::string("Exif\0\0", 6) + tiff;
  std::size_t length = body.size() + 2;
  return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) +
         body;
}

std::string with_exif(const std::string& jpeg, std::uint16_t orientation) {
  return jpeg.substr(0, 2) + exif_segment(orientation) + jpeg.substr(2);
}

}  // namespace

std::vector<std::string> seeds() {
  std::string blocks = encoded(32, 16, TJSAMP_420);
  return {
      std::string(1, '\x06') + with_exif(blocks, 6),
      std::string(1, '\x85') + with_exif(encoded(16, 16, TJSAMP_422), 5),
      std::string(1, '\x00') + blocks,
      std::string(1, '\x01') + with_exif(encoded(17, 9, TJSAMP_444), 1),
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  if (size < 1) return 0;
  std::optional<std::uint32_t> orientation;
  if ((data[0] & 0x7F) != 0) orientation = data[0] & 0x7F;
  std::string_view bytes = fuzz::text_of(data + 1, size - 1);
  // What the re-encoding turn does with the original's markers: the same bytes, or the original's
  // comments added and one digit of the XMP orientation set.
  (void)imaging::jpeg_restart_interval(bytes);
  std::string kept = imaging::with_original_jpeg_markers(bytes, std::string(bytes));
  if (kept.size() != bytes.size()) lumora::fuzz::fail("markers added to a file that had them");
  auto turned = imaging::turn_jpeg_losslessly(bytes, data[0] & 0x80 ? 270 : 90, orientation);
  if (!turned) return 0;

  tjhandle handle = tjInitDecompress();
  int before_w = 0, before_h = 0, after_w = 0, after_h = 0, subsampling = 0, colorspace = 0;
  bool read_before = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<unsigned long>(bytes.size()), &before_w, &before_h,
                                         &subsampling, &colorspace) == 0;
  bool read_after = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(turned->data()),
                                        static_cast<unsigned long>(turned->size()), &after_w, &after_h,
                                        &subsampling, &colorspace) == 0;
  tjDestroy(handle);
  if (!read_after) lumora::fuzz::fail("a turned JPEG no longer reads");
  if (read_before && static_cast<long>(before_w) * before_h != static_cast<long>(after_w) * after_h)
    lumora::fuzz::fail("the picture size changed");
  return 0;
}
