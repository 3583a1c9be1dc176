// Internal to the editor module. The remembered package records of a root (package_records.cc):
// availability's per-root memory, watched once a poll has answered, and the clean-up's listing in
// the order of the root; and what they share with the remembered verdicts of package_check.cc: the
// identity of a file and the folder-relative reads it is taken from.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/package_check.h"
#include "platform/files.h"

namespace lumora::editor::package_memory {

// ---- shared with package_check.cc ---------------------------------------------------------------

// What the file system says of a file; the remembered verdicts compare the change time and count
// the names too.
using FullStatus = std::optional<platform::FileStatus>;

// The whole of an open file when it is a regular file of at most `cap` bytes; the file's status, as
// the descriptor shows it, goes to `seen`. Closes the descriptor.
std::optional<std::string> read_open_file(int fd, std::uint64_t cap, FullStatus* seen = nullptr);

// The identity of a file: while it is the same, so is what was read from it.
struct Stamp {
  bool present = false;
  mode_t mode = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t seconds = 0, nanoseconds = 0;
  // The change time too: a modification time set back by hand does not hide a rewrite.
  std::int64_t changed_seconds = 0, changed_nanoseconds = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const FullStatus& st);

// A file whose every change shows as an event of the folder it was opened in: a regular file with
// this one name, not reached through a symbolic link. (A write through a second name elsewhere is
// reported to that name's folder only.)
bool plain_single_file(const FullStatus& st, bool through_link);

// The stamps of the files of one folder, looked up from the folder opened once: a package's files
// are many, and a lookup by the whole path walks every folder above them again. A folder that is a
// link is not opened: it has no files.
class FolderStamps {
 public:
  explicit FolderStamps(const std::filesystem::path& folder);
  ~FolderStamps();
  FolderStamps(const FolderStamps&) = delete;
  FolderStamps& operator=(const FolderStamps&) = delete;

  Stamp of(const std::string& name) const;
  // The file opened for reading, or -1; `through_link` tells whether its last part was a symbolic
  // link (which is followed, as any reader would).
  int open(const std::string& name, bool& through_link) const;

 private:
  int fd_;
};

// Folders (or records) remembered at most; a memory that grows beyond starts again.
inline constexpr std::size_t kRememberedFolders = 20'000;

// The verdict of package_is_complete, from memory while the files it read are unchanged; with
// `reread` read again in any case. `watchable` hears whether every file read was a plain single file.
bool complete_remembered(const std::filesystem::path& folder, bool is_video, bool reread = false,
                         bool* watchable = nullptr);

// The remembered verdicts as a whole, for a look at several under one lock: what each video
// folder's verdict was drawn from, and whether it is complete.
class RememberedVerdicts {
 public:
  RememberedVerdicts();
  // The files read (in order) and their stamps, when the folder has a remembered verdict of a
  // video whose every file was a plain single file.
  bool plain_video_files(const std::filesystem::path& folder, std::vector<std::string>& names,
                         std::vector<Stamp>& stamps) const;
  // Whether the folder's remembered verdict is of a video and drawn from files of these stamps.
  bool video_drawn_from(const std::filesystem::path& folder, const std::vector<Stamp>& stamps) const;
  // The remembered verdict of a video folder.
  std::optional<bool> video_complete(const std::filesystem::path& folder) const;

 private:
  std::lock_guard<std::mutex> lock_;
};

// ---- the record memory (package_records.cc) -----------------------------------------------------

struct RootMemory;

// One availability poll of a root: holds the root's memory from the look at its records until the
// poll has answered, so polls of one root run one after another.
class RecordPoll {
 public:
  explicit RecordPoll(const std::filesystem::path& root);
  ~RecordPoll();

  // Whether a package of this source (equal component by component) for which `matches` holds is
  // complete; the packages are tried in turn.
  bool complete_package_of(std::string_view source,
                           const std::function<bool(const editor_data::KnownPackage&)>& matches);
  // To be called once the poll has answered: an unwatched root's watch is set up then, off the
  // poll's path.
  void answered();

 private:
  std::filesystem::path root_;
  std::shared_ptr<RootMemory> memory_;
  std::unique_lock<std::mutex> lock_;
  bool watched_ = false;
};

// Forgets every root's records and drops the watches.
void forget_package_records();

}  // namespace lumora::editor::package_memory
