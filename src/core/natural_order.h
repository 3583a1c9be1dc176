// The order in which people read file names: digit runs by value (img2 before img10), other runs
// with ASCII letters folded, then the extension, then the plain bytes so that only identical names
// are equal. Registered in SQLite as the collation NATURAL_FILENAME.
#pragma once

#include <string_view>

namespace lumora {

// -1 when a comes first, 0 for identical texts, +1 when b comes first. Allocates nothing.
int natural_filename_cmp(std::string_view a, std::string_view b);

}  // namespace lumora
