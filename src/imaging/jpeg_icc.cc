/*
 * Copies ICC profile segments between JPEGs at the byte level, without decoding any pixels.
 * jpeg_icc_segments collects the raw segments from a header; with_icc_segments splices that string
 * into another JPEG, and icc_profile_of_segments unwraps it into the bare profile. The file
 * functions add reading and writing around these.
 */
#include "imaging/jpeg_icc.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "media/image_input.h"
#include "platform/files.h"

namespace lumora::imaging {

namespace {

bool starts_as_jpeg(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFF &&
         static_cast<std::uint8_t>(bytes[1]) == 0xD8;
}

// The cast matters where char is signed: 0xFF would otherwise compare as -1.
std::uint8_t byte_at(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

// The explicit length keeps the closing NUL in the view; without it the identifier would be 11
// bytes.
constexpr std::string_view kIccIdentifier{"ICC_PROFILE\0", 12};

}  // namespace

std::string jpeg_icc_segments(std::string_view jpeg) {
  std::string collected;
  if (!starts_as_jpeg(jpeg)) return collected;
  const std::size_t size = jpeg.size();
  std::size_t pos = 2;
  while (pos + 4 <= size) {
    if (byte_at(jpeg, pos) != 0xFF) break;
    // `pos` stays on the first 0xFF while `marker_at` passes the fill bytes, so a copied segment
    // includes its fill.
    std::size_t marker_at = pos + 1;
    while (marker_at < size && byte_at(jpeg, marker_at) == 0xFF) ++marker_at;
    if (marker_at >= size) break;
    const std::uint8_t marker = byte_at(jpeg, marker_at);
    if (marker == 0xD9 || marker == 0xDA) break;
    // These markers stand alone; reading a length after them would misplace the rest of the walk.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos = marker_at + 1;
      continue;
    }
    if (marker_at + 2 >= size) break;
    // The length is big-endian and counts its own two bytes but not the marker. For 0x0010 the
    // payload is 14 bytes and the segment ends 17 bytes after `marker_at`.
    const std::size_t length =
        (static_cast<std::size_t>(byte_at(jpeg, marker_at + 1)) << 8) | byte_at(jpeg, marker_at + 2);
    const std::size_t end = marker_at + 1 + length;
    // A length below 2 would make `length - 2` wrap around.
    if (length < 2 || end > size) break;
    if (marker == 0xE2) {
      std::string_view payload = jpeg.substr(marker_at + 3, length - 2);
      if (payload.size() > 11 && payload.starts_with(kIccIdentifier))
        collected.append(jpeg.substr(pos, end - pos));
    }
    pos = end;
  }
  return collected;
}

std::string icc_profile_of_segments(std::string_view segments) {
  // The chunks are views into `segments`; the bytes are copied only when the profile is joined.
  std::vector<std::pair<std::uint8_t, std::string_view>> chunks;
  std::size_t pos = 0;
  while (pos < segments.size()) {
    while (pos < segments.size() && byte_at(segments, pos) == 0xFF) ++pos;
    // The marker (0xE2) and the length: the collected segments are whole, so they fit.
    if (pos + 3 > segments.size()) break;
    const std::size_t length =
        (static_cast<std::size_t>(byte_at(segments, pos + 1)) << 8) | byte_at(segments, pos + 2);
    if (length < 2 || pos + 1 + length > segments.size()) break;
    std::string_view payload = segments.substr(pos + 3, length - 2);
    // Behind the 12 identifier bytes come the chunk number and the chunk count, so profile data
    // starts at offset 14. The count is not consulted.
    if (payload.size() >= kIccIdentifier.size() + 2)
      chunks.emplace_back(byte_at(payload, kIccIdentifier.size()), payload.substr(kIccIdentifier.size() + 2));
    pos += 1 + length;
  }
  // Being stable, the sort leaves chunks with equal numbers in file order.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string profile;
  for (const auto& chunk : chunks) profile.append(chunk.second);
  return profile;
}

Result<std::string> jpeg_icc_segments_of_file(const std::string& path) {
  auto head = media::read_file_range(path, 0, 2);
  if (!head) return head.error();
  if (!starts_as_jpeg(*head)) return std::string();
  auto bytes = platform::read_file(path);
  if (!bytes) return bytes.error();
  return jpeg_icc_segments(*bytes);
}

std::optional<std::string> with_icc_segments(std::string_view jpeg, std::string_view segments) {
  if (segments.empty() || !starts_as_jpeg(jpeg)) return std::nullopt;
  std::string out;
  out.reserve(jpeg.size() + segments.size());
  // The first two bytes are the start-of-image marker, which has to remain in front.
  out.append(jpeg.substr(0, 2));
  out.append(segments);
  out.append(jpeg.substr(2));
  return out;
}

Status preserve_jpeg_icc_profile(const std::string& source, const std::string& output) {
  auto source_bytes = platform::read_file(source);
  if (!source_bytes) return source_bytes.error();
  const std::string segments = jpeg_icc_segments(*source_bytes);
  if (segments.empty()) return success();
  auto output_bytes = platform::read_file(output);
  if (!output_bytes) return output_bytes.error();
  auto rewritten = with_icc_segments(*output_bytes, segments);
  // An output that is no JPEG counts as success and is left unwritten.
  if (!rewritten) return success();
  return platform::write_file_atomically(output, *rewritten);
}

}  // namespace lumora::imaging
