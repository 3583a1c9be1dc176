// Random identifiers: UUID version 4, as bytes and in its text form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

using UuidBytes = std::array<std::uint8_t, 16>;

// A new random UUID version 4 (RFC 4122 variant), 36 lower-case characters in 8-4-4-4-12 groups.
std::string new_uuid_string();

// `count` new random version-4 identities, drawn from the random source in one go. Their texts sort
// as the bytes do, so a caller may sort the bytes to write the texts in index order.
std::vector<UuidBytes> new_uuid_bytes(std::size_t count);

// The text form of new_uuid_string for the given bytes.
std::string uuid_text(const UuidBytes& bytes);

}  // namespace lumora
