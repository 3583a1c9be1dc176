// Writing one planned region of a video into a new file on this machine: a stream copy (the plan put
// the cuts on keyframes) or re-encoded with a quality preset's words. ffmpeg writes a hidden file in
// the output folder, which is then moved under the output name without ever replacing a file there;
// the new file carries the source's modification time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::video_edit {

inline constexpr std::chrono::hours kVideoExportLimit{6};
inline constexpr std::chrono::milliseconds kVideoExportPoll{100};
inline constexpr std::size_t kVideoExportStderrKept = 32768;
inline constexpr std::string_view kVideoExportCancelled = "Videoexport abgebrochen";

// ffmpeg's arguments after the program, nine decimals, the seek before the input; with re-encoding
// the preset's words (or the given command's) stand between input and output. The preset's refusal.
Result<std::vector<std::string>> video_region_arguments(const std::string& source, double start, double end,
                                                        bool reencode, const std::string& quality,
                                                        const std::optional<std::string>& encoding_command,
                                                        const std::string& temporary);

// The last `limit` bytes of everything appended.
class TailBuffer {
 public:
  explicit TailBuffer(std::size_t limit) : limit_(limit) {}
  void append(const char* data, std::size_t size);
  const std::string& text() const { return text_; }

 private:
  std::size_t limit_;
  std::string text_;
};

// Runs the prepared ffmpeg (input and output on the null device, standard error drained into a
// TailBuffer) and polls it until it ends, `limit` passes ("Videoexport hat sechs Stunden
// überschritten") or the flag is set ("Videoexport abgebrochen"); a stopped ffmpeg is killed and
// reaped before this returns. A failed exit gives "Videoexport fehlgeschlagen: " and the trimmed
// end of its error output.
Status run_video_export_tool(platform::Command command,
                             const std::shared_ptr<const std::atomic<bool>>& cancel,
                             std::chrono::nanoseconds limit = kVideoExportLimit);

// Moves the hidden file onto `output` if it is still the file made for it and nothing has appeared
// under the output name meanwhile; what is found instead is never touched.
Status publish_video_output(platform::TempFile& temporary, const std::string& output);

// Writes start … end of the source to `output`, which must not exist yet. `may_publish`, when given,
// is asked right before the written file is moved under its name; on false it is not.
Status write_region_with_command(const std::string& source, const std::string& output, double start,
                                 double end, bool reencode, const std::string& quality,
                                 const std::optional<std::string>& encoding_command,
                                 const std::shared_ptr<const std::atomic<bool>>& cancel = nullptr,
                                 const std::function<bool()>& may_publish = nullptr);

}  // namespace lumora::video_edit
