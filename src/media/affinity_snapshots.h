// The JPEG snapshots that the photo-editor round trip writes next to an Affinity document
// ("abc_3.af.jpg" beside "abc.af"): the newest one stands for the document in thumbnails and
// previews, and numbers the next take-over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace lumora {

// The highest snapshot number of the document and its JPEG path; none when it has no snapshot. A
// snapshot is a regular file "<stem>_<n>.af.jpg" with n a decimal number ("+" allowed in front, no
// other sign) of 1 to 2^32-1, with no "<stem>_<n>.af" beside it (that JPEG belongs to the other
// document). On equal numbers ("007" and "7") the later entry of the folder wins.
std::optional<std::pair<std::uint32_t, std::string>> affinity_snapshot_companion(const std::string& document);

// The number of a snapshot's middle part ("+6" → 6); none for anything that does not count.
std::optional<std::uint32_t> snapshot_number(std::string_view middle);

}  // namespace lumora
