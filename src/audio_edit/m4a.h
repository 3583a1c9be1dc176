// An M4A copy of a track, or of a video's sound, beside its source: AAC (the source's stream copied
// when it already is AAC or ALAC), the source's tags, its cover or a frame of the video as the cover
// picture, and the index at the front for a quick start. Catalogued as derived from the source and
// cancelled by its request id like the MP4 conversion, on the same runner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/result.h"
#include "editing/generated_outputs.h"
#include "runtime/runtime.h"

namespace lumora::audio_edit {

// Removes the temporary folder of an extracted cover picture, with what is in it, when dropped.
class PreviewGuard {
 public:
  explicit PreviewGuard(std::string folder) : folder_(std::move(folder)) {}
  PreviewGuard(const PreviewGuard&) = delete;
  PreviewGuard& operator=(const PreviewGuard&) = delete;
  ~PreviewGuard();

 private:
  std::string folder_;
};

// The codec probe may take this long; a hung network file would otherwise never end it.
inline constexpr std::chrono::seconds kCodecProbeLimit{30};

// The name of the n-th candidate: "<stem>.m4a", then "<stem>_<n>.m4a" for n = 1 … 9999.
std::string m4a_output_name(std::string_view stem, int n);

// ffmpeg's arguments for the encode: the audio copied for "aac" and "alac", else AAC at 256 kbit/s;
// the cover picture, when there is one, as the attached picture.
std::vector<std::string> m4a_encode_arguments(const std::string& source, const std::string& codec,
                                              const std::optional<std::string>& cover,
                                              const std::string& output);

// Writes the M4A beside `source` and answers its path, or the German reason. The encode goes to a
// hidden temporary file that is renamed to the first free name without replacing anything; a failed
// or cancelled run leaves no file behind. The catalogue is not touched.
Result<std::string> convert_file_to_m4a_with_cancel(const std::string& source,
                                                    const std::shared_ptr<const std::atomic<bool>>& cancel);

// The command: converts the asset under the conversion job of `request_id` (a fresh id without one)
// and catalogues the M4A after its source. Runs on the blocking pool.
Result<GeneratedOutput> convert_asset_to_m4a(runtime::Runtime& app, const CatalogState& state,
                                             std::int64_t asset_id,
                                             const std::optional<std::string>& request_id);

}  // namespace lumora::audio_edit
