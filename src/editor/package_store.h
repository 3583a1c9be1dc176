// The editor package store: one folder of prepared analysis data (video information, waveform, cut
// points, filmstrip frames) per state of a source file, so the editors load instead of probing again.
//
// A package folder is named by the SHA-256 of the source's fingerprint (path, size, modification
// time in nanoseconds): an edited, replaced or moved file gets a new, empty package, and an old
// package can never be taken for new content. Reads are capped and never fail (anything unusable is
// absent, and the caller rebuilds it); writes are atomic and refused once the source has changed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.h"

namespace lumora {
struct CatalogState;
namespace platform {
struct FileStatus;
}
}  // namespace lumora

namespace lumora::editor::editor_data {

// The peaks of a waveform and the duration of the whole file (format in waveform_files.h).
struct Waveform {
  std::vector<float> peaks;
  double duration = 0;
};

// Read caps of the package files.
inline constexpr std::uint64_t kVideoInfoCap = 65'536;
inline constexpr std::uint64_t kCutpointsCap = 16'000'024;
inline constexpr std::uint64_t kFrameCap = 512'000;
// Package files copied from elsewhere (relocation, file-server import).
inline constexpr std::uint64_t kCopiedFileCap = 20'000'000;

inline constexpr std::string_view kSourceRecordName = "source.json";

// The folder "editor-data" beside the catalogue-caches folder (in it when that path has no parent).
// Nothing is created.
std::filesystem::path root(const CatalogState& state);

// The handle of one package: a plain value that holds no open file.
class Store {
 public:
  // The package of `source` in its present state under `root`. Reads the source's metadata
  // (following links) and creates nothing. Errors: the system's text (see error_text), or "second
  // time provided was later than self" for a modification time before 1970.
  static Result<Store> make(const std::filesystem::path& root, const std::filesystem::path& source);
  // The same from the source's metadata (following links) that the caller has just read.
  static Result<Store> make(const std::filesystem::path& root, const std::filesystem::path& source,
                            const platform::FileStatus& status);

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& source() const { return source_; }
  const std::string& fingerprint() const { return fingerprint_; }

  // The bytes of folder/name, or nothing when the file is missing, unreadable or larger than `cap`
  // (a file of exactly `cap` bytes is read).
  std::optional<std::string> read(std::string_view name, std::uint64_t cap) const;

  // What a crash may leave under the name of a file written just before it.
  enum class Durability {
    // The temporary file is flushed before the rename: the name holds the whole new file or none.
    whole,
    // No flush: the name may hold an empty or cut-off file after a crash (the file systems we run
    // on never show other bytes than the ones written). Only for files whose reader refuses a
    // shortened one, such as a JPEG that must end in its end marker; it spares a disk flush per file.
    shortened_refused,
  };

  // Puts `bytes` at folder/name through a temporary file and a rename, so no reader ever sees a
  // half-written file, then writes "source.json" when it is missing or says something else.
  // Refused with "Quelldatei wurde während der Vorbereitung geändert" when the source is no longer
  // in the state this store was made for. No temporary file survives a failure.
  Status write(std::string_view name, std::string_view bytes,
               Durability durability = Durability::whole) const;

  // "frame-{ms}.jpg" for a filmstrip frame at `time` seconds (negative and NaN give 0).
  static std::string frame_name(double time);

  // The complete waveform of the package, when "waveform.bin" holds a valid one (waveform_files.cc).
  std::optional<Waveform> wave() const;
  // Writes "waveform.bin" and removes "waveform-partial.bin", under the waveform write lock.
  Status save_wave(const Waveform& value) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path source_;
  std::string fingerprint_;
};

// True when the store's source still has the fingerprint the store was made with; every failure
// counts as false.
bool store_is_current(const Store& store);

// "editor-v1\n{path}\n{size}\n{mtime in ns}" (invalid UTF-8 of the path replaced by U+FFFD).
std::string fingerprint_text(std::string_view source_path, std::uint64_t size, std::int64_t seconds,
                             std::int64_t nanoseconds);
// The size and the modification time in nanoseconds that a fingerprint's last two lines name, each a
// decimal (an optional leading "+" allowed) of at most 64 and 128 bits; nothing when there is no line
// before the last or either number does not read. The path before them is not looked at.
struct FingerprintNumbers {
  std::uint64_t size = 0;
  unsigned __int128 nanoseconds = 0;
};
std::optional<FingerprintNumbers> fingerprint_numbers(std::string_view fingerprint);
// The 64 lower-case hex digits of the text's SHA-256.
std::string sha256_hex(std::string_view bytes);

// A package found under a root, as its "source.json" names it.
struct PackageEntry {
  std::filesystem::path folder;
  std::string source;
  std::string fingerprint;
};

// Every entry of `root` whose "source.json" is a JSON value with string members "source" and
// "fingerprint", in the order the file system lists them; a missing root gives none.
std::vector<PackageEntry> list_packages(const std::filesystem::path& root);
// The same test on one record's bytes.
std::optional<PackageEntry> read_source_record(const std::filesystem::path& folder, std::string_view bytes);

// The entries of `folder` in the file system's order; an unreadable folder gives none.
std::vector<std::filesystem::path> list_directory(const std::filesystem::path& folder);

// The display text of a system error: "No such file or directory (os error 2)".
std::string error_text(int error_number);
std::string error_text(const std::error_code& error);
// Six random letters or digits: the temporary file ".tmp" + these beside a file being replaced.
std::string random_temp_suffix();
// "failed to persist temporary file: {error}" for a failed rename of a temporary file.
std::string persist_error_text(std::string_view error);

}  // namespace lumora::editor::editor_data
