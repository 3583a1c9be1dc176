// What the audio editor's commands share around their ffmpeg and ffprobe runs: the catalogued file
// they work on, bounded reads of a tool's output, and the reader's own refusal put before the tool's
// complaint about the pipe the reader closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/process.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::audio_edit {

// Nothing when the file may be heard (a sound file or a video), else "Bitte eine Ton- oder
// Videodatei wählen".
Status check_audible(std::string_view path);

// The path of the asset from its own catalogue connection, which is closed again. The catalogue's
// errors unchanged.
Result<std::string> catalogued_asset_path(const CatalogState& state, std::int64_t asset_id);
// The same, checked with check_audible.
Result<std::string> audible_asset_path(const CatalogState& state, std::int64_t asset_id);

// Up to `limit` bytes of the output, fewer at its end; a failed read is the system's text.
Result<std::string> read_at_most(platform::Fd& out, std::size_t limit);

// A reader that stops a tool early notes why here; once the reader has stopped, the tool fails on
// the closed pipe, and that is not what went wrong.
using ReaderRefusal = std::shared_ptr<std::optional<std::string>>;
inline ReaderRefusal make_reader_refusal() { return std::make_shared<std::optional<std::string>>(); }

// The run's outcome with a noted refusal in place of the tool's failure (a reader that broke down
// keeps its own text).
template <class T>
Result<T> refusal_first(Result<T> outcome, const ReaderRefusal& refusal) {
  if (outcome.ok() || !*refusal || outcome.error_message() == "Audiodaten konnten nicht gelesen werden") {
    return outcome;
  }
  return Error(**refusal);
}

}  // namespace lumora::audio_edit
