/*
 * Keeps prepared editor files in one folder per state of a source file. Store::make builds a
 * fingerprint from the source's path, size and modification time and names the folder by its
 * SHA-256, so a changed source leads to another folder and older files are not mixed with newer
 * ones. Store::write first makes that fingerprint again and refuses when it differs, then puts
 * down the data file and after it the "source.json" record. The listing functions go the other
 * way: they read those records back from the folders under a root, since a hash alone does not
 * tell the source.
 */
#include "editor/package_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <random>

#include "catalog/catalog_state.h"
#include "core/json.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::editor::editor_data {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChangedSource = "Quelldatei wurde während der Vorbereitung geändert";

// Digits come out lowest first, hence the insertion at the front. The do-while makes zero "0" and
// not an empty string.
std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// A decimal of digits with an optional leading "+", up to `max`.
std::optional<unsigned __int128> parse_decimal(std::string_view text, unsigned __int128 max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Asks whether value * 10 + digit would pass `max` without computing it, as that could wrap.
    // With max 255 and value 25, digit 5 passes (25 > 25 is false) and digit 6 is refused (249 /
    // 10 is 24). `max` must be at least 9, or the subtraction itself wraps.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The bytes under `name` in the package folder through a temporary file there, replacing what was
// there. Package files stay owner-only, as they always were.
Status write_through_temp(const fs::path& folder, std::string_view name, std::string_view bytes, bool flush) {
  auto temp = platform::TempFile::create(
      folder.string(), ".tmp", {}, flush ? platform::Durability::Flushed : platform::Durability::Unflushed,
      error_text);
  if (!temp) return temp.error();
  if (auto written = temp->write(bytes); !written) {
    // As the system's text, with the temporary file named.
    return Error(error_text(errno) + " at path \"" + temp->path() + "\"");
  }
  platform::PublishOptions how;
  how.replace = platform::Replace::Allowed;
  how.mode = 0600;
  if (const int error = temp->publish((folder / fs::path(name)).string(), how); error != 0)
    return Error(persist_error_text(
        error == platform::TempFile::kNotOurs ? platform::publish_error_text(error) : error_text(error)));
  return success();
}

// Must give the same bytes for the same store: Store::write compares them with the file on disk to
// decide whether to replace it. The path takes the same lossy conversion as in the fingerprint, so
// both hold the same text.
std::string source_record(const Store& store) {
  Json record;
  record["fingerprint"] = store.fingerprint();
  record["format"] = 1;
  record["source"] = to_utf8_lossy(store.source().native());
  return record.dump();
}

}  // namespace

// A sibling of the catalog's cache folder: "/x/catalog" gives "/x/editor-data". A bare relative
// name has no parent, so "catalog" gives "catalog/editor-data".
fs::path root(const CatalogState& state) {
  fs::path caches(state.catalog_caches_dir);
  fs::path parent = caches.parent_path();
  return (parent.empty() ? caches : parent) / "editor-data";
}

// Size 5, modified at 2 s and 7 ns, ends in "\n5\n2000000007". The time must not be negative,
// since the cast to unsigned would wrap; Store::make refuses such times beforehand. A change to
// this format renames every package folder, and fingerprint_numbers relies on the last two lines.
std::string fingerprint_text(std::string_view source_path, std::uint64_t size, std::int64_t seconds,
                             std::int64_t nanoseconds) {
  unsigned __int128 ns =
      static_cast<unsigned __int128>(seconds) * 1'000'000'000u + static_cast<unsigned __int128>(nanoseconds);
  return "editor-v1\n" + to_utf8_lossy(source_path) + "\n" + std::to_string(size) + "\n" + decimal(ns);
}

// Reads from the end, because a path may itself contain line breaks while the last two lines are
// the size and the nanoseconds. What stands before them is not checked.
std::optional<FingerprintNumbers> fingerprint_numbers(std::string_view fingerprint) {
  const auto last = fingerprint.rfind('\n');
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view rest = fingerprint.substr(0, last);
  const auto before = rest.rfind('\n');
  auto size = parse_decimal(before == std::string_view::npos ? rest : rest.substr(before + 1),
                            std::numeric_limits<std::uint64_t>::max());
  auto nanoseconds = parse_decimal(fingerprint.substr(last + 1), ~static_cast<unsigned __int128>(0));
  if (!size || !nanoseconds) return std::nullopt;
  return FingerprintNumbers{static_cast<std::uint64_t>(*size), *nanoseconds};
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // A failure is thrown, not returned, so it passes through Store::make as an exception despite
  // its Result.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw Error("SHA-256 unavailable");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xf]);
  }
  return out;
}

Result<Store> Store::make(const fs::path& root, const fs::path& source) {
  auto info = platform::file_status(source.native());
  if (!info) return Error(error_text(errno));
  return make(root, source, *info);
}

// Only computes: the folder is created by the first write, not here.
Result<Store> Store::make(const fs::path& root, const fs::path& source, const platform::FileStatus& info) {
  if (info.modified.tv_sec < 0) return Error("second time provided was later than self");
  Store store;
  store.source_ = source;
  store.fingerprint_ = fingerprint_text(source.native(), static_cast<std::uint64_t>(info.size),
                                        info.modified.tv_sec, info.modified.tv_nsec);
  store.folder_ = root / sha256_hex(store.fingerprint_);
  return store;
}

// An empty file gives an empty string; nothing means it could not be opened or read, or is larger
// than `cap`.
std::optional<std::string> Store::read(std::string_view name, std::uint64_t cap) const {
  fs::path path = folder_ / fs::path(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto info = platform::file_status_of(fd);
  // Checked before the buffer is made, so an oversized file costs no memory.
  if (!info || info->size < 0 || static_cast<std::uint64_t>(info->size) > cap) return std::nullopt;
  // Read to the end, but never past the cap: a file that grows meanwhile is too large too.
  std::string bytes(static_cast<std::size_t>(info->size), '\0');
  std::size_t done = 0;
  for (;;) {
    // A full buffer does not prove the end of the file, which may have grown since its size was
    // taken. A file of 100 bytes under a large cap fills the buffer, which grows to 4196, and the
    // next read returns 0. At the cap itself a single extra byte is probed for instead: finding
    // one means too large.
    if (done == bytes.size()) {
      if (done >= cap) {
        char probe;
        ssize_t extra = ::read(fd, &probe, 1);
        if (extra == 0) break;
        if (extra < 0 && errno == EINTR) continue;
        return std::nullopt;
      }
      bytes.resize(std::min<std::uint64_t>(cap, std::max<std::uint64_t>(done * 2, done + 4096)));
    }
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Cuts off the unused zero bytes, left by the growth above or by a file that shrank meanwhile.
  bytes.resize(done);
  return bytes;
}

// The record goes last, so a first write that fails on its data leaves no record. `durability`
// applies to the data file alone; the record is never flushed.
Status Store::write(std::string_view name, std::string_view bytes, Durability durability) const {
  if (!store_is_current(*this)) return Error(std::string(kChangedSource));
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return Error(error_text(ec));
  if (auto data = write_through_temp(folder_, name, bytes, durability == Durability::whole); !data)
    return data;
  // A record that already says the same is left alone: replacing a file by rename makes some file
  // systems (ext4) push the new file to the disk at once, which would cost as much as the data file.
  std::string record = source_record(*this);
  // The new record's length serves as the cap: a longer old record reads as nothing, compares
  // unequal and is replaced.
  if (read(kSourceRecordName, record.size()) == record) return success();
  return write_through_temp(folder_, kSourceRecordName, record, false);
}

// Whole milliseconds: 0.0625 s is 62.5 ms and gives "frame-63.jpg". NaN and negative times give
// "frame-0.jpg".
std::string Store::frame_name(double time) {
  std::uint64_t ms = 0;
  if (!std::isnan(time)) {
    double scaled = std::round(std::max(time, 0.0) * 1000.0);  // halves away from zero
    // The bound is 2^64, as a double cannot hold 2^64 - 1 exactly. Converting a value this large,
    // or infinity, to the integer would be undefined, so it is clamped.
    if (scaled >= 18446744073709551616.0) {
      ms = std::numeric_limits<std::uint64_t>::max();
    } else {
      ms = static_cast<std::uint64_t>(scaled);
    }
  }
  return "frame-" + std::to_string(ms) + ".jpg";
}

// Looks at the source afresh; one that is gone or cannot be examined counts as not current. Only
// fingerprints are compared, so the root passed here merely completes the call.
bool store_is_current(const Store& store) {
  auto now = Store::make(store.folder().parent_path(), store.source());
  return now && now->fingerprint() == store.fingerprint();
}

// Both texts must be present and be strings, or there is no entry. "format" is not looked at, and
// the folder is not compared with the fingerprint's hash.
std::optional<PackageEntry> read_source_record(const fs::path& folder, std::string_view bytes) {
  auto record = parse_json(bytes);
  if (!record || !record->is_object()) return std::nullopt;
  auto source = record->find("source");
  auto fingerprint = record->find("fingerprint");
  if (source == record->end() || !source->is_string() || fingerprint == record->end() ||
      !fingerprint->is_string()) {
    return std::nullopt;
  }
  return PackageEntry{folder, source->get<std::string>(), fingerprint->get<std::string>()};
}

std::vector<PackageEntry> list_packages(const fs::path& root) {
  std::vector<PackageEntry> out;
  for (const auto& entry : list_directory(root)) {
    // Stores only read below a package folder, so a bare one reads the record with no cap.
    int fd = ::open((entry / kSourceRecordName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string bytes;
    char buffer[8192];
    bool failed = false;
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A record read only in part is dropped, not parsed.
    if (failed) continue;
    if (auto package = read_source_record(entry, bytes)) out.push_back(std::move(*package));
  }
  return out;
}

// Entries of every kind, in the order the system returns them, unsorted. A folder that cannot be
// opened looks the same as an empty one.
std::vector<fs::path> list_directory(const fs::path& folder) {
  std::vector<fs::path> out;
  platform::DirHandle dir = platform::open_dir(folder.string());
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    out.push_back(folder / name);
  }
  return out;
}

std::string error_text(int error_number) {
  return platform::system_error_text(error_number) + " (os error " + std::to_string(error_number) + ")";
}

// Only these two categories carry system error numbers; a value of another category would get an
// unrelated text.
std::string error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return error_text(error.value());
  }
  return error.message();
}

std::string random_temp_suffix() {
  static constexpr std::string_view alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, seeded on its first use, so threads need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out(6, '\0');
  for (char& c : out) c = alphabet[pick(generator)];
  return out;
}

std::string persist_error_text(std::string_view error) {
  return "failed to persist temporary file: " + std::string(error);
}

}  // namespace lumora::editor::editor_data
