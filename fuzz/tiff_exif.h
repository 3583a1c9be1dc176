// Small EXIF blocks made by code for the seeds of the harnesses that read images: a little-endian
// TIFF structure with IFD0, the EXIF and the GPS directory, and the containers that carry it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora::fuzz {

// One directory entry before it is laid out. Whether the value sits inside the entry or behind the
// directory is decided in `tiff_block` from the length of `value`.
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED
  // Counts units of the type, not bytes: one RATIONAL has count 1 and eight bytes. Nothing
  // compares it with `value`, so whoever builds an entry by hand must keep the two in step.
  std::uint32_t count;
  std::string value;  // the value's bytes, little-endian
};

// Bits above the low 16 are dropped. The braces build the string from two characters, so zero
// bytes are kept: 8 becomes 08 00.
inline std::string le16(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}
inline std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }
// JPEG segment lengths are big-endian, even when the TIFF block inside is little-endian.
inline std::string be16(std::uint32_t v) {
  return {static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }

// The count includes the closing NUL, as TIFF asks for ASCII values: "Canon" gives count 6 and six
// bytes.
inline TiffEntry ascii(std::uint16_t tag, const std::string& text) {
  return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), text + '\0'};
}
inline TiffEntry short_value(std::uint16_t tag, std::uint16_t v) { return {tag, 3, 1, le16(v)}; }
// Each pair is a numerator and a denominator, so {28, 10} stands for 2.8.
inline TiffEntry rationals(std::uint16_t tag,
                           const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values) {
  std::string bytes;
  for (auto [n, d] : values) bytes += le32(n) + le32(d);
  return {tag, 5, static_cast<std::uint32_t>(values.size()), bytes};
}

// A TIFF structure: IFD0 with `ifd0`, and pointers to an EXIF and a GPS directory when they have
// entries.
inline std::string tiff_block(std::vector<TiffEntry> ifd0, const std::vector<TiffEntry>& exif,
                              const std::vector<TiffEntry>& gps) {
  // Two bytes for the entry count, twelve per entry, four for the next directory's offset, then
  // each value longer than four bytes, rounded up to even. This must agree with `write_ifd`,
  // because the offsets are fixed before anything is written.
  auto ifd_size = [](const std::vector<TiffEntry>& entries) {
    std::size_t size = 2 + 12 * entries.size() + 4;
    for (const auto& e : entries) {
      if (e.value.size() > 4) size += (e.value.size() + 1) & ~std::size_t{1};
    }
    return size;
  };
  // The pointers go in before `ifd0` is measured, since each adds twelve bytes. Their placeholder
  // is already four bytes long, so filling in the offset later leaves the size unchanged.
  if (!exif.empty()) ifd0.push_back({0x8769, 4, 1, le32(0)});
  if (!gps.empty()) ifd0.push_back({0x8825, 4, 1, le32(0)});
  // The header takes eight bytes. With an EXIF pointer as the sole entry, IFD0 takes 2 + 12 + 4 =
  // 18, so the EXIF directory starts at 26.
  const std::uint32_t exif_at = static_cast<std::uint32_t>(8 + ifd_size(ifd0));
  const std::uint32_t gps_at = static_cast<std::uint32_t>(exif_at + (exif.empty() ? 0 : ifd_size(exif)));
  for (auto& e : ifd0) {
    if (e.tag == 0x8769) e.value = le32(exif_at);
    if (e.tag == 0x8825) e.value = le32(gps_at);
  }
  auto write_ifd = [](std::vector<TiffEntry> entries, std::uint32_t at) {
    // TIFF wants entries in ascending tag order, and callers need not supply it: `camera_exif`
    // lists 0x0132 before 0x010E. The entries are taken by value so that sorting leaves the
    // caller's list alone.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
    std::string head = le16(static_cast<std::uint32_t>(entries.size())), data;
    std::uint32_t data_at = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    for (const auto& e : entries) {
      head += le16(e.tag) + le16(e.type) + le32(e.count);
      // Short values stand at the front of the four-byte field, with zeros behind them.
      if (e.value.size() <= 4) {
        head += e.value + std::string(4 - e.value.size(), '\0');
      } else {
        // Offsets count from the start of the TIFF header, not of the container. The size of
        // `data` is read before the value is appended, so it marks the value's first byte.
        head += le32(data_at + static_cast<std::uint32_t>(data.size()));
        data += e.value;
        // Keeps the next value on an even offset; the entry's count still gives the unpadded
        // length.
        if (data.size() % 2) data += '\0';
      }
    }
    // The zero says that no further directory follows in the chain.
    return head + le32(0) + data;
  };
  std::string out = std::string("II*\0", 4) + le32(8);
  out += write_ifd(ifd0, 8);
  if (!exif.empty()) out += write_ifd(exif, exif_at);
  if (!gps.empty()) out += write_ifd(gps, gps_at);
  return out;
}

// A camera's block: make, model, date, orientation, exposure, lens and a position.
inline std::string camera_exif(std::uint16_t orientation) {
  // The user comment is cut to 16 bytes to match its count: an eight-byte character code, then
  // "Kommenta". The latitude reads 52 degrees, 31 minutes and 1234/100 = 12.34 seconds.
  return tiff_block({ascii(0x010F, "Canon"), ascii(0x0110, "Canon EOS 5D"), short_value(0x0112, orientation),
                     ascii(0x0132, "2023:07:14 10:11:12"), ascii(0x010E, "Strand")},
                    {rationals(0x829A, {{1, 125}}),
                     rationals(0x829D, {{28, 10}}),
                     short_value(0x8827, 200),
                     ascii(0x9003, "2023:07:14 10:11:12"),
                     ascii(0x9004, "2023:07:14 10:11:13"),
                     rationals(0x920A, {{50, 1}}),
                     ascii(0xA434, "EF50mm f/1.8"),
                     {0x9286, 7, 16, std::string("ASCII\0\0\0Kommentar", 17).substr(0, 16)}},
                    {ascii(0x0001, "N"),
                     rationals(0x0002, {{52, 1}, {31, 1}, {1234, 100}}),
                     ascii(0x0003, "W"),
                     rationals(0x0004, {{13, 1}, {24, 1}, {0, 1}}),
                     {0x001C, 7, 6, "Berlin"}});
}

// The block in a JPEG's APP1 segment, with an XMP packet in a second one.
inline std::string jpeg_with_exif(const std::string& block, bool with_xmp) {
  std::string app1 = std::string("Exif\0\0", 6) + block;
  // A segment's length includes its own two bytes but not the marker, hence the + 2. It has 16
  // bits, so the block may be at most 65535 - 2 - 6 = 65527 bytes.
  std::string out = "\xFF\xD8\xFF\xE1" + be16(static_cast<std::uint32_t>(app1.size() + 2)) + app1;
  if (with_xmp) {
    // The 29 bytes are the 28 characters of the namespace and its closing NUL. The packet's date
    // in 2020 differs from the 2023 dates in `camera_exif`, so the two sources disagree.
    std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
                      "22-rdf-syntax-ns#\"><rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
                      "exif:DateTimeOriginal=\"2020-01-02T03:04:05\"/></rdf:RDF></x:xmpmeta>";
    out += "\xFF\xE1" + be16(static_cast<std::uint32_t>(xmp.size() + 2)) + xmp;
  }
  return out + "\xFF\xD9";
}

// A WebP container holding nothing but the block.
inline std::string webp_with_exif(const std::string& block) {
  // The flag 0x08 announces an EXIF chunk. Canvas sides are stored less one in three bytes, so 7
  // and 7 mean 8 by 8.
  std::string vp8x = "VP8X" + le32(10) + std::string("\x08\0\0\0", 4) + std::string("\x07\0\0\x07\0\0", 6);
  std::string exif = "EXIF" + le32(static_cast<std::uint32_t>(block.size())) + block;
  // RIFF chunks start at even offsets. The pad byte is left out of the chunk's own size, which was
  // written above.
  if (exif.size() % 2) exif += '\0';
  std::string body = "WEBP" + vp8x + exif;
  // This size covers all that follows it, "WEBP" and padding included: a 100-byte block gives 4 +
  // 18 + 108 = 130.
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

}  // namespace lumora::fuzz
