// Writing one stretch of a track into a new file beside it with ffmpeg: copied as it is or encoded
// anew, first into a hidden file in the target folder, then moved under its name by a rename that
// never replaces anything. The region export writes to the name it reserved, the trim to the first
// free "{stem}_Schnitt_{n}". Also whole milliseconds, which the export timings share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/time.h"
#include "platform/files.h"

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

using RenameFunction = platform::RenameFunction;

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
// refusing rename (EINVAL) the file is copied into a newly created one instead. Fills
// publish_method; an unpublished temporary file is left for the caller to drop.
Result<std::string> publish_audio_region(platform::TempFile& temporary,
                                         const std::optional<std::string>& output, const std::string& folder,
                                         const std::string& stem, const std::string& extension,
                                         AudioWriteTimings& timings,
                                         const RenameFunction& rename = platform::rename_noreplace);

// Writes start … end of the source (end held to the duration) and answers the written file's path.
// With `output` the file goes exactly there or nowhere; without one the trim's name is chosen. The
// duration is taken when known (flag set, finite, above 0), else measured. A set cancel flag stops
// ffmpeg; the hidden file never outlives the call.
Result<std::string> write_audio_region_with_duration(
    const std::string& source, bool reencode, const std::optional<std::string>& output, bool duration_known,
    AudioWriteTimings& timings, double start, double end, double duration,
    std::shared_ptr<const std::atomic<bool>> cancel = nullptr,
    const RenameFunction& rename = platform::rename_noreplace);

}  // namespace lumora::audio_edit
