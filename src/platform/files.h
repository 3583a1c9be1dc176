// Whole-file reads and writes as every feature does them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora::platform {

// Replaces `target` with `bytes` so that a reader sees the old file or the new one, never a part:
// a temporary file of a new unique name in the same folder (created with O_EXCL|O_NOFOLLOW, so
// nothing already there is written through), flushed to disk, renamed over the target, and the
// folder flushed so the rename survives a crash. A symbolic link at `target` is replaced, not
// followed. On failure the target is unchanged, the temporary file is gone and the error is the
// system's text. `mode` is narrowed by the umask, as for any new file.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

// The whole file, or the system's text ("No such file or directory", …).
Result<std::string> read_file(const std::filesystem::path& path);

// As read_file, but a file that does not exist (ENOENT) is no error: settings files start absent.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

// True when the path names a regular file, following symbolic links.
bool is_regular_file(const std::filesystem::path& path);

}  // namespace lumora::platform
