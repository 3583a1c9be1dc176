/*
 * Orders two names in stages, each consulted only when the one before finds them equal: the stems
 * run by run, the extensions with case folded, then the raw bytes of the whole names. Every step
 * works on views of the caller's text.
 */
#include "core/natural_order.h"

namespace lumora {
namespace {

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
inline int sign(int v) { return (v > 0) - (v < 0); }
inline int cmp_size(std::size_t a, std::size_t b) { return (a > b) - (a < b); }

// Byte comparison with ASCII letters folded on the fly; a prefix comes first.
int folded_cmp(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = fold(static_cast<unsigned char>(a[i]));
    unsigned char y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return cmp_size(a.size(), b.size());
}

// compare() promises only a sign, not -1 or 1.
int bytes_cmp(std::string_view a, std::string_view b) { return sign(a.compare(b)); }

void split_extension(std::string_view name, std::string_view& stem, std::string_view& ext) {
  std::size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".profile" is all stem.
  if (dot == std::string_view::npos || dot == 0) {
    stem = name;
    ext = {};
  } else {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
}

std::size_t run_end(std::string_view s, std::size_t from, bool digits) {
  while (from < s.size() && is_digit(static_cast<unsigned char>(s[from])) == digits) ++from;
  return from;
}

// Two digit runs: by value, then fewer leading zeros first.
int digit_run_cmp(std::string_view a, std::string_view b) {
  // The last digit is kept even when it is zero, so "000" becomes "0".
  std::size_t za = 0, zb = 0;
  while (za + 1 < a.size() && a[za] == '0') ++za;
  while (zb + 1 < b.size() && b[zb] == '0') ++zb;
  std::string_view sa = a.substr(za), sb = b.substr(zb);
  // Without leading zeros the longer run is the larger number: "007" against "10" compares lengths
  // 1 and 2. Nothing is converted, so no run of digits can overflow.
  if (sa.size() != sb.size()) return cmp_size(sa.size(), sb.size());
  if (int c = bytes_cmp(sa, sb)) return c;
  // Equal values differ only in leading zeros here, so "7" comes before "07".
  return cmp_size(a.size(), b.size());
}

int stem_cmp(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return cmp_size(a.size(), b.size());
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[j]);
    bool dx = is_digit(x), dy = is_digit(y);
    // Can happen only at the first characters: runs that compare equal end together, and what
    // follows in both is the other kind or the end.
    if (dx != dy) {
      // A digit is ASCII; any non-ASCII character's lead byte lies above it as its code point does.
      unsigned char fx = fold(x), fy = fold(y);
      return fx < fy ? -1 : 1;
    }
    std::size_t ei = run_end(a, i, dx), ej = run_end(b, j, dy);
    int c = dx ? digit_run_cmp(a.substr(i, ei - i), b.substr(j, ej - j))
               : folded_cmp(a.substr(i, ei - i), b.substr(j, ej - j));
    if (c) return c;
    i = ei;
    j = ej;
  }
  // One stem is used up and all runs so far matched in length, so the shorter comes first: "img"
  // before "img2".
  return cmp_size(a.size(), b.size());
}

}  // namespace

int natural_filename_cmp(std::string_view a, std::string_view b) {
  std::string_view stem_a, ext_a, stem_b, ext_b;
  split_extension(a, stem_a, ext_a);
  split_extension(b, stem_b, ext_b);
  if (int c = stem_cmp(stem_a, stem_b)) return c;
  if (int c = folded_cmp(ext_a, ext_b)) return c;
  return bytes_cmp(a, b);
}

}  // namespace lumora
