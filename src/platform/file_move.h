// Moving one file without ever replacing what lies at the target. On one file system the move is a
// rename that refuses a taken name; across file systems the file is linked or copied into the target's
// folder, flushed, put in place by an exclusive rename, and only then is the source removed. When the
// source cannot be removed the copy is taken back, so a failed move leaves the file in one place.
#pragma once

#include <string>

#include "core/result.h"

namespace lumora::platform {

// Success, or one German message. In every failure the source stays and nothing that existed at the
// target (a dangling link included) is changed. Paths holding a NUL byte are refused before anything
// is touched. A rename on one file system does not flush the folders (see sync_path).
Status move_file_no_replace(const std::string& source, const std::string& target);

// Copies into a new file at `target` (created exclusively), checks that every byte arrived, carries
// over times and permission bits and flushes. A partial copy is removed again.
Status copy_file_with_size_check(const std::string& source, const std::string& target);

// Removes the file on a detached thread, retrying for about ten seconds while it stays in use.
void remove_file_in_background(std::string path);

}  // namespace lumora::platform
