// Whole files put in place so that a crash at any moment leaves either the old file or the new one:
// fresh temporary names created exclusively, contents flushed before a rename, renames that can refuse
// to replace, and the folder flushed after. Errors are the system's text with its error number.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora::platform {

// The system's text for an error number, followed by " (os error N)".
std::string os_error_text(int error_number);

// Creates a new, empty file in `folder` named "<stem>.<random>.tmp" (O_EXCL, never following a link)
// and returns its path.
Result<std::string> create_temp_file_in(std::string_view folder, std::string_view stem);

// Deletes the file; a file that is not there counts as deleted.
Status remove_file_if_present(std::string_view path);

// Copies the bytes of `source` into `target`, which must already exist (it is truncated first; links
// are not followed), and flushes the target to disk.
Status copy_file_contents(std::string_view source, std::string_view target);

// Flushes a file's contents, or a folder's entries, to disk.
Status sync_path(std::string_view path);

enum class Replace { Allowed, Refused };

// Renames `from` to `to` and flushes the folder of `to`. With Replace::Refused an existing `to`
// (of any kind) makes the rename fail with EEXIST's text and leaves both names as they were.
Status rename_file(std::string_view from, std::string_view to, Replace replace);

// True when the error text of a failed rename_file says the target name was taken.
bool is_exists_error(const std::string& text);

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The folder opened for listing; null with errno set when it cannot be opened.
inline DirHandle open_dir(const std::string& path) { return DirHandle(::opendir(path.c_str())); }

// The folder part of a path ("." for a bare name).
std::string parent_folder(std::string_view path);

}  // namespace lumora::platform
