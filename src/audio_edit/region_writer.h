// Writing one stretch of a track into a new file beside it with ffmpeg: copied as it is or encoded
// anew, first into a hidden file in the target folder, then moved under its name by a rename that
// never replaces anything. The region export writes to the name it reserved, the trim to the first
// free "{stem}_Schnitt_{n}". Also the parts the video region writer shares: the hidden temporary
// file, whole milliseconds and the refusing rename.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lumora::audio_edit {

// Where the time of one region write went; all in whole milliseconds.
struct AudioWriteTimings {
  std::uint64_t probe_ms = 0;
  std::uint64_t process_ms = 0;
  std::uint64_t publish_ms = 0;
  // "exclusive_rename", "copy_fallback: {}" with the rename's error, or empty before publishing.
  std::string publish_method;
};
void to_json(Json& out, const AudioWriteTimings& timings);

// Seconds × 1000 + nanoseconds ÷ 1,000,000, truncated.
std::uint64_t whole_ms(std::chrono::nanoseconds elapsed);
inline std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return whole_ms(std::chrono::steady_clock::now() - start);
}

// A new, empty, closed file "{folder}/{prefix}XXXXXX.{extension}" and what it was when made: a file
// later found under the path with another device or inode is not ours and is left alone.
struct HiddenTemporary {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;

  // True while the path (not followed if a link) is still the file made here.
  bool still_ours() const;
  // Removes the file if it is still ours; anything else found there stays.
  void remove() const;
};
// The failure is io_error_message of the creation's error.
Result<HiddenTemporary> create_hidden_temporary(const std::string& folder, std::string_view prefix,
                                                std::string_view extension);

// renameat2(RENAME_NOREPLACE): 0, or the errno of the failure (EEXIST when the name is taken).
int rename_noreplace(const std::string& from, const std::string& to);
using RenameFunction = std::function<int(const std::string& from, const std::string& to)>;

// The container and ffmpeg's audio arguments of a re-encoding write, by the source's extension.
struct AudioEncoder {
  std::string extension;
  std::vector<std::string> arguments;
};
const AudioEncoder& audio_encoder_for(std::string_view extension);

// True when a copy of the stream can be written under the source's own extension: ffmpeg has no
// muxer named after .alac and .sd2 files.
bool copy_export_possible(std::string_view extension);

// ffmpeg's arguments after the program: seek before the input when copying (fast, on packets),
// after it when re-encoding (exact to the sample); six decimals.
std::vector<std::string> audio_region_arguments(const std::string& source, bool reencode, double start,
                                                double length, const std::string& temporary);

// Moves the temporary file to `output` or, without one, to the first free "{stem}_Schnitt_{n}.{ext}"
// in `folder` (n = 1 … 9999), never over an existing file. Where the file system refuses the
// refusing rename (EINVAL) the file is copied into a newly created one and flushed instead. Fills
// publish_method; the temporary file is left for the caller to remove.
Result<std::string> publish_audio_region(const HiddenTemporary& temporary,
                                         const std::optional<std::string>& output, const std::string& folder,
                                         const std::string& stem, const std::string& extension,
                                         AudioWriteTimings& timings,
                                         const RenameFunction& rename = rename_noreplace);

// Writes start … end of the source (end held to the duration) and answers the written file's path.
// With `output` the file goes exactly there or nowhere; without one the trim's name is chosen. The
// duration is taken when known (flag set, finite, above 0), else measured. A set cancel flag stops
// ffmpeg; the hidden file never outlives the call.
Result<std::string> write_audio_region_with_duration(
    const std::string& source, bool reencode, const std::optional<std::string>& output, bool duration_known,
    AudioWriteTimings& timings, double start, double end, double duration,
    std::shared_ptr<const std::atomic<bool>> cancel = nullptr,
    const RenameFunction& rename = rename_noreplace);

}  // namespace lumora::audio_edit
