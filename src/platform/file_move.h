// Moving one file without ever replacing what lies at the target. On one file system the move is a
// rename that refuses a taken name; across file systems the file is linked or copied into the target's
// folder, flushed, put in place by an exclusive rename, and only then is the source removed. When the
// source cannot be removed the copy is taken back, so a failed move leaves the file in one place.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace lumora::platform {

// The name prefix of the hidden copy a move across file systems makes in the target's folder until
// the copy is whole: a name that says it is ours, so that what a kill leaves can be found and removed.
inline constexpr const char* kMoveCopyPrefix = ".lumora-kopie-";

// Success, or one German message. In every failure the source stays and nothing that existed at the
// target (a dangling link included) is changed. Paths holding a NUL byte are refused before anything
// is touched. A rename on one file system does not flush the folders (see sync_path).
Status move_file_no_replace(const std::string& source, const std::string& target);

// Moves each (source, target) pair as move_file_no_replace does, all or none: on the first failure
// every file is put back and that failure's message is the answer. The copies to other file systems
// are flushed together, once per file system, before any of them takes its name and before any source
// is removed, instead of one flush after another for each file.
Status move_files_no_replace(const std::vector<std::pair<std::string, std::string>>& moves);

// Copies into a new file at `target` (created exclusively), checks that every byte arrived, carries
// over times and permission bits and flushes. A partial copy is removed again.
Status copy_file_with_size_check(const std::string& source, const std::string& target);

// Removes the file on a detached thread, retrying for about ten seconds while it stays in use.
void remove_file_in_background(std::string path);

// Tests only: failures no file system here produces on demand. Asked before each of these steps of
// the copy route; an answer other than 0 fails the step with that error number instead of running it.
// Null removes it.
enum class CopyRouteStep { ExclusiveRename, RemoveSource, RemoveTarget };
void set_copy_route_failure_hook(std::function<int(CopyRouteStep)> hook);

}  // namespace lumora::platform
