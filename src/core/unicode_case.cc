#include "core/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/file_types.h"

namespace lumora {

std::string unicode_full_lower(std::string_view text) {
  // Plain ASCII, most keywords, maps the same either way and skips the conversion to UTF-16.
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return ascii_lower(text);
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace lumora
