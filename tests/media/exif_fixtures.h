// Test fixtures for EXIF reading: raw EXIF blocks assembled tag by tag (so that malformed values can
// be written that no tool would produce), JPEG files carrying such a block, and images made by vips
// and tagged by exiftool.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumora::testing {

enum TiffType : std::uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kUndefined = 7,
  kSShort = 8,
  kSRational = 10,
};

struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::string data;  // already in the block's byte order
};

// Builds the TIFF structure of an EXIF block: IFD0 with optional EXIF and GPS sub-directories, and
// IFD1 (the embedded thumbnail's directory).
class ExifBlockBuilder {
 public:
  enum Directory { kIfd0, kExif, kGps, kIfd1 };

  explicit ExifBlockBuilder(bool big_endian = false) : big_(big_endian) {}

  // Writes each directory's entries in the order they were added instead of by tag, as some
  // phones do.
  ExifBlockBuilder& unsorted() {
    order_ = Order::AsAdded;
    return *this;
  }
  // Writes every directory's entries, the sub-directory pointers of IFD0 included, by falling tag.
  ExifBlockBuilder& descending() {
    order_ = Order::Descending;
    return *this;
  }

  ExifBlockBuilder& ascii(Directory d, std::uint16_t tag, const std::string& text) {
    return raw(d, tag, kAscii, text + std::string(1, '\0'), static_cast<std::uint32_t>(text.size() + 1));
  }
  // ASCII bytes exactly as given (no terminator added).
  ExifBlockBuilder& ascii_bytes(Directory d, std::uint16_t tag, const std::string& bytes) {
    return raw(d, tag, kAscii, bytes, static_cast<std::uint32_t>(bytes.size()));
  }
  ExifBlockBuilder& bytes(Directory d, std::uint16_t tag, std::uint16_t type, const std::string& bytes) {
    return raw(d, tag, type, bytes, static_cast<std::uint32_t>(bytes.size()));
  }
  ExifBlockBuilder& rationals(Directory d, std::uint16_t tag,
                              const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values,
                              std::uint16_t type = kRational) {
    std::string data;
    for (auto [n, den] : values) data += u32(n) + u32(den);
    return raw(d, tag, type, data, static_cast<std::uint32_t>(values.size()));
  }
  ExifBlockBuilder& shorts(Directory d, std::uint16_t tag, const std::vector<std::uint16_t>& values,
                           std::uint16_t type = kShort) {
    std::string data;
    for (auto v : values) data += u16(v);
    return raw(d, tag, type, data, static_cast<std::uint32_t>(values.size()));
  }
  ExifBlockBuilder& longs(Directory d, std::uint16_t tag, const std::vector<std::uint32_t>& values) {
    std::string data;
    for (auto v : values) data += u32(v);
    return raw(d, tag, kLong, data, static_cast<std::uint32_t>(values.size()));
  }
  ExifBlockBuilder& raw(Directory d, std::uint16_t tag, std::uint16_t type, std::string data,
                        std::uint32_t count) {
    dirs_[d].push_back({tag, type, count, std::move(data)});
    return *this;
  }

  std::string build() const {
    // Pointers to the sub-directories live in IFD0; their values are patched once offsets are known.
    auto ifd0 = entries(kIfd0);
    bool has_exif = !entries(kExif).empty(), has_gps = !entries(kGps).empty();
    if (has_exif) ifd0.push_back({0x8769, kLong, 1, u32(0)});
    if (has_gps) ifd0.push_back({0x8825, kLong, 1, u32(0)});
    std::vector<std::pair<Directory, std::vector<TiffEntry>>> order = {{kIfd0, ifd0}};
    if (has_exif) order.push_back({kExif, entries(kExif)});
    if (has_gps) order.push_back({kGps, entries(kGps)});
    if (!entries(kIfd1).empty()) order.push_back({kIfd1, entries(kIfd1)});
    for (auto& [d, list] : order) {
      if (order_ == Order::Ascending)
        std::sort(list.begin(), list.end(),
                  [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
      if (order_ == Order::Descending)
        std::sort(list.begin(), list.end(),
                  [](const TiffEntry& a, const TiffEntry& b) { return a.tag > b.tag; });
    }

    std::map<Directory, std::uint32_t> offset;
    std::uint32_t at = 8;
    for (auto& [d, list] : order) {
      offset[d] = at;
      at += 2 + 12 * static_cast<std::uint32_t>(list.size()) + 4;
    }
    std::uint32_t data_at = at;
    for (auto& [d, list] : order)
      for (auto& e : list) {
        if (e.tag == 0x8769) e.data = u32(offset[kExif]);
        if (e.tag == 0x8825) e.data = u32(offset[kGps]);
      }

    std::string out = big_ ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    out += u32(8);
    std::string data_area;
    for (std::size_t i = 0; i < order.size(); ++i) {
      auto& [d, list] = order[i];
      out += u16(static_cast<std::uint16_t>(list.size()));
      for (const auto& e : list) {
        out += u16(e.tag) + u16(e.type) + u32(e.count);
        if (e.data.size() <= 4) {
          out += e.data + std::string(4 - e.data.size(), '\0');
        } else {
          out += u32(data_at + static_cast<std::uint32_t>(data_area.size()));
          data_area += e.data;
          if (data_area.size() % 2) data_area += '\0';
        }
      }
      std::uint32_t next = (d == kIfd0 && offset.count(kIfd1)) ? offset[kIfd1] : 0;
      out += u32(next);
    }
    return out + data_area;
  }

  std::string u16(std::uint16_t v) const {
    std::string s(2, '\0');
    s[big_ ? 1 : 0] = static_cast<char>(v & 0xFF);
    s[big_ ? 0 : 1] = static_cast<char>(v >> 8);
    return s;
  }
  std::string u32(std::uint32_t v) const {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[big_ ? 3 - i : i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  }

 private:
  std::vector<TiffEntry> entries(Directory d) const {
    auto it = dirs_.find(d);
    return it == dirs_.end() ? std::vector<TiffEntry>{} : it->second;
  }
  enum class Order { Ascending, AsAdded, Descending };
  bool big_;
  Order order_ = Order::Ascending;
  std::map<Directory, std::vector<TiffEntry>> dirs_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs a program with an argument vector (no shell) and returns its exit status.
inline int run_tool(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A small JPEG made by vips with `block` inserted as its EXIF segment right after the start marker.
inline void write_jpeg_with_block(const std::string& path, const std::string& block) {
  if (run_tool({"vips", "black", path, "16", "16", "--bands", "3"}) != 0)
    throw std::runtime_error("vips failed");
  std::string jpeg = read_file(path);
  std::string payload = std::string("Exif\0\0", 6) + block;
  std::size_t length = payload.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xFF);
  write_file(path, jpeg.substr(0, 2) + segment + payload + jpeg.substr(2));
}

}  // namespace lumora::testing
