// A mutator that knows the TIFF structure of an EXIF block: it finds the block in the input (bare,
// behind "Exif\0\0", or inside a container), walks its directories and changes one entry the way a
// broken camera or a hostile file would: its count, type or tag, one number of a date (to a value
// at or just beyond the bound of its field), one part of a rational, or where its value lies. Changing bytes
// at random seldom hits these fields; this way every boundary of the readers behind them is a few steps away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace lumora::fuzz {

// One number of a "YYYY:MM:DD HH:MM:SS" date at `date` set to a value at or just beyond one of its
// field's bounds, chosen by `pick(n)`.
template <class Pick>
void set_date_number(std::uint8_t* date, Pick&& pick) {
  struct Field {
    std::size_t at, digits;
    std::vector<const char*> values;
  };
  static const Field kFields[] = {{0, 4, {"0000", "1582", "1900", "1969", "1970", "2000", "2100", "9999"}},
                                  {5, 2, {"00", "01", "12", "13", "02", "99"}},
                                  {8, 2, {"00", "01", "28", "29", "30", "31", "32"}},
                                  {11, 2, {"00", "23", "24", "99"}},
                                  {14, 2, {"00", "59", "60", "99"}},
                                  {17, 2, {"00", "59", "60", "61"}}};
  const Field& field = kFields[pick(std::size(kFields))];
  std::memcpy(date + field.at, field.values[pick(field.values.size())], field.digits);
}

inline bool looks_like_date(const std::uint8_t* text) {
  return text[4] == ':' && text[7] == ':' && text[10] == ' ' && text[13] == ':' && text[16] == ':';
}

class TiffMutator {
 public:
  TiffMutator(std::uint8_t* data, std::size_t size, unsigned seed)
      : data_(data), size_(size), random_(seed) {}

  // Changes one entry of the first TIFF structure in the data; false when there is none.
  bool mutate() {
    if (!find_structure()) return false;
    walk();
    if (entries_.empty()) return false;
    std::size_t at = entries_[pick(entries_.size())];
    const std::uint16_t type = get16(at + 2);
    const std::uint32_t count = get32(at + 4);
    // A date is changed in its numbers half of the time it is picked.
    if (type == 2 && count >= 19 && pick(2) == 0) {
      if (std::size_t date = value_at(at, count); date != SIZE_MAX && looks_like_date(data_ + date)) {
        set_date_number(data_ + date, [&](std::size_t n) { return pick(n); });
        return true;
      }
    }
    switch (pick(7)) {
      case 0:
      case 1: {
        // Mostly one value more or less than the entry holds: the readers' bounds are counts.
        const std::uint32_t counts[] = {count - 1, count + 1, count - 1, count + 1, 0, 1, 2, 0xffffffffu};
        put32(at + 4, counts[pick(std::size(counts))]);
        return true;
      }
      case 2:
        put16(at + 2, static_cast<std::uint16_t>(1 + pick(13)));
        return true;
      case 3: {
        static constexpr std::uint16_t kTags[] = {0x0001, 0x0002, 0x0003, 0x0004, 0x001C, 0x010E, 0x010F,
                                                  0x0110, 0x0112, 0x0132, 0x829A, 0x829D, 0x8827, 0x9003,
                                                  0x9004, 0x9286, 0x920A, 0xA434, 0x8769, 0x8825};
        put16(at, kTags[pick(std::size(kTags))]);
        return true;
      }
      case 4:
      case 5:
        return rational_part(at, type, count);
      default: {
        const std::int64_t moves[] = {-8, -1, 1, 8};
        put32(at + 8, static_cast<std::uint32_t>(get32(at + 8) + moves[pick(4)]));
        return true;
      }
    }
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  bool fits(std::size_t at, std::size_t n) const { return at <= size_ && n <= size_ - at; }
  std::uint16_t get16(std::size_t at) const {
    return little_ ? data_[at] | data_[at + 1] << 8 : data_[at] << 8 | data_[at + 1];
  }
  std::uint32_t get32(std::size_t at) const {
    std::uint32_t a = get16(at), b = get16(at + 2);
    return little_ ? a | b << 16 : a << 16 | b;
  }
  void put16(std::size_t at, std::uint16_t v) {
    data_[at + (little_ ? 0 : 1)] = v & 0xff;
    data_[at + (little_ ? 1 : 0)] = v >> 8;
  }
  void put32(std::size_t at, std::uint32_t v) {
    put16(at + (little_ ? 0 : 2), v & 0xffff);
    put16(at + (little_ ? 2 : 0), v >> 16);
  }

  bool find_structure() {
    for (std::size_t i = 0; i + 8 <= size_; ++i) {
      if (std::memcmp(data_ + i, "II*\0", 4) == 0 || std::memcmp(data_ + i, "MM\0*", 4) == 0) {
        base_ = i;
        little_ = data_[i] == 'I';
        return true;
      }
    }
    return false;
  }

  // The entries of IFD0 and the directories it and its sub-directories point to.
  void walk() {
    std::vector<std::uint32_t> todo{get32(base_ + 4)};
    std::set<std::uint32_t> seen;
    while (!todo.empty() && seen.size() < 16) {
      std::uint32_t offset = todo.back();
      todo.pop_back();
      // Offset 0 ends the chain; nothing but the header lies before offset 8.
      if (offset < 8 || !seen.insert(offset).second || !fits(base_ + offset, 2)) continue;
      const std::size_t at = base_ + offset;
      const std::uint16_t n = get16(at);
      for (std::size_t i = 0; i < n && i < 64 && fits(at + 2 + 12 * i, 12); ++i) {
        const std::size_t entry = at + 2 + 12 * i;
        entries_.push_back(entry);
        const std::uint16_t tag = get16(entry);
        if (tag == 0x8769 || tag == 0x8825 || tag == 0xA005) todo.push_back(get32(entry + 8));
      }
      if (n < 64 && fits(at + 2 + 12 * n, 4)) todo.push_back(get32(at + 2 + 12 * n));
    }
  }

  // Where an entry's value of `bytes` bytes lies: in the entry, or at its offset; SIZE_MAX outside.
  std::size_t value_at(std::size_t entry, std::size_t bytes) const {
    if (bytes <= 4) return entry + 8;
    std::size_t at = base_ + get32(entry + 8);
    return fits(at, bytes) ? at : SIZE_MAX;
  }

  // One numerator or denominator of a RATIONAL or SRATIONAL value set to 0, 1 or an extreme.
  bool rational_part(std::size_t entry, std::uint16_t type, std::uint32_t count) {
    if ((type != 5 && type != 10) || count == 0 || count > 64) return false;
    std::size_t at = value_at(entry, 8 * static_cast<std::size_t>(count));
    if (at == SIZE_MAX) return false;
    const std::uint32_t values[] = {0, 1, 0x7fffffffu, 0x80000000u, 0xffffffffu};
    put32(at + 4 * pick(2 * count), values[pick(std::size(values))]);
    return true;
  }

  std::uint8_t* data_;
  std::size_t size_;
  std::minstd_rand random_;
  std::size_t base_ = 0;
  bool little_ = true;
  std::vector<std::size_t> entries_;
};

// Three times in four the structure-aware change, else libFuzzer's own (and always its own when the
// input holds no TIFF structure).
inline std::size_t mutate_tiff_or_bytes(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                        unsigned seed) {
  // A date's text on its own gets the same changes as a date inside a directory.
  if (seed % 4 != 0 && size == 19 && looks_like_date(data)) {
    std::minstd_rand random(seed / 4);
    set_date_number(
        data, [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); });
    return size;
  }
  if (seed % 4 != 0 && TiffMutator(data, size, seed / 4).mutate()) return size;
  return LLVMFuzzerMutate(data, size, max_size);
}

}  // namespace lumora::fuzz
