/*
 * Draws random bytes from the kernel, sets the UUID version and variant bits in them, and writes
 * them as hex text. A single identity and a batch go through the same two steps, filling first and
 * marking second; marking has to come last because filling overwrites every byte.
 */
#include "core/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace lumora {
namespace {

void fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // The call may deliver fewer bytes than asked for, so the loop continues at `done`; an
    // interrupted call (EINTR) is simply repeated.
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel random source: fall back to the library's device, which never fails here.
      std::random_device device;
      for (; done < size; ++done) out[done] = static_cast<std::uint8_t>(device());
    }
  }
}

}  // namespace

namespace {

// Only six bits are fixed: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. The other
// 122 stay random.
void mark_version_4(UuidBytes& bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

}  // namespace

std::string new_uuid_string() {
  UuidBytes bytes{};
  fill_random(bytes.data(), bytes.size());
  mark_version_4(bytes);
  return uuid_text(bytes);
}

// new_uuid_bytes fills the vector as one block of bytes, which needs elements without padding.
static_assert(sizeof(UuidBytes) == 16, "identities lie back to back");

std::vector<UuidBytes> new_uuid_bytes(std::size_t count) {
  std::vector<UuidBytes> out(count);
  fill_random(reinterpret_cast<std::uint8_t*>(out.data()), count * sizeof(UuidBytes));
  for (auto& bytes : out) mark_version_4(bytes);
  return out;
}

std::string uuid_text(const UuidBytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 add four characters to the 32 digits, hence the 36
    // reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace lumora
