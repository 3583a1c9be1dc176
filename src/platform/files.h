// Whole-file reads and writes as every feature does them.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/result.h"
#include "platform/process.h"

namespace lumora::platform {

// Writes every byte to the open descriptor, going on after interruptions; the system's text on failure.
Status write_all(int fd, std::string_view bytes);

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
// True when the path names a folder, following symbolic links.
bool is_directory(const std::filesystem::path& path);
// True when anything stands at the path, a dangling symbolic link included (links are not followed).
bool exists(const std::filesystem::path& path);

// ---- what the file system records of a file ----------------------------------------------------
// The members are the system's own types, so sizes, times and identities compare and convert as
// they always did.

struct FileStatus {
  mode_t mode = 0;  // the kind and the permission bits
  off_t size = 0;
  timespec modified{};  // to the nanosecond
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  timespec changed{};  // the status change time, to the nanosecond
  nlink_t links = 0;   // how many names the file has

  bool is_regular_file() const;
  bool is_directory() const;
  bool is_symlink() const;
  // The permission bits alone (with set-id and sticky), as chmod takes them.
  mode_t permissions() const;
};

// Whether a symbolic link at the path is looked through (stat) or described itself (lstat).
enum class Links { Follow, NoFollow };

// The status of the file at `path`; nothing, with errno set, when there is none to read.
std::optional<FileStatus> file_status(const std::string& path, Links links = Links::Follow);
// The same for an entry of an open folder, by name (fstatat).
std::optional<FileStatus> file_status_at(int folder_fd, const char* name, Links links);
// The same for an open file.
std::optional<FileStatus> file_status_of(int fd);

// Whole seconds since 1970 of the file's modification; 0 for a time before it.
std::int64_t file_modified_timestamp(const FileStatus& st);

// Creates the folder (mkdir, `mode` narrowed by the umask); false with errno set on failure.
bool make_directory(const std::string& path, mode_t mode);
// Sets the permission bits (chmod, links followed); false with errno set on failure.
bool set_permissions(const std::string& path, mode_t mode);
// Sets the modification time, leaving the access time alone (links followed); false with errno set.
bool set_modified_time(const std::string& path, const timespec& modified, Links links = Links::Follow);
// The process's umask (reading it means setting it for a moment).
mode_t current_umask();

// True when an error text says the disk (or the user's quota) is full: SQLite's "database or disk is
// full" or the system's text for ENOSPC or EDQUOT.
bool is_disk_full_error(std::string_view text);

// ---- whole files put in place durably ------------------------------------------------------------
// A crash at any moment leaves either the old file or the new one: fresh temporary names created
// exclusively, contents flushed before a rename, renames that can refuse to replace, and the folder
// flushed after. Errors are the system's text.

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

// ---- new outputs: one hidden temporary file, published under a name never replaced ---------------

// renameat2(RENAME_NOREPLACE): 0, or the errno of the failure (EEXIST when the name is taken,
// EINVAL where the file system does not know the flag).
int rename_noreplace(const std::string& from, const std::string& to);
using RenameFunction = std::function<int(const std::string& from, const std::string& to)>;

// Whether a temporary file and the folder entry of its publishing are flushed to disk.
enum class Durability { Unflushed, Flushed };

// What a new media output is created with, narrowed by the umask. Settings and key files that must
// stay owner-only pass their own mode.
inline constexpr mode_t kOutputMode = 0666;

struct PublishOptions {
  Replace replace = Replace::Refused;
  mode_t mode = kOutputMode;  // narrowed by the umask
  // The refusing rename; a caller may wrap it (to wait for something first, or to test the copy).
  // Returns 0 or an errno. Unused with Replace::Allowed.
  RenameFunction rename;
};

// A new file "{folder}/{prefix}XXXXXX[.{extension}]", created O_CREAT|O_EXCL|O_NOFOLLOW (owner-only
// until published), with its device and inode noted: a file later found under the path that is not
// this one is never touched. Removed when dropped unless published.
class TempFile {
 public:
  // The failure is the errno's text as `describe` gives it (the system's text by default).
  static Result<TempFile> create(std::string_view folder, std::string_view prefix,
                                 std::string_view extension = {},
                                 Durability durability = Durability::Unflushed,
                                 std::string (*describe)(int) = system_error_text);

  // publish's answer when the temporary path no longer names the file made here.
  static constexpr int kNotOurs = -1;

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  // Open for writing until close(); -1 after. A tool that writes the path itself gets it closed.
  int fd() const { return fd_.get(); }
  Status write(std::string_view bytes);
  void close();

  // True while the path (not followed if a link) is still the regular file made here.
  bool still_ours() const;
  // Removes the file now if it is still ours (what is found there otherwise stays).
  void remove();

  // Moves the file under `target`: checked to be still ours (same device and inode), given the
  // options' mode (narrowed by the umask), flushed when durable, renamed (refusing to replace unless
  // allowed) and the folder flushed when durable. Where the file system does not know the refusing
  // rename (EINVAL) its bytes are copied into a newly created `target` instead. 0 when the file stands
  // under `target`, kNotOurs, or the errno of the failure (EEXIST: the name is taken and nothing was
  // replaced); on any failure the temporary file stays ours to publish elsewhere or drop.
  int publish(const std::string& target, const PublishOptions& options = {});
  // After a publish that copied instead of renaming, the rename's errno; 0 otherwise.
  int copied_after() const { return copied_after_; }

 private:
  TempFile(Fd fd, std::string path, dev_t device, ino_t inode, Durability durability);

  Fd fd_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  Durability durability_ = Durability::Unflushed;
  bool published_ = false;
  int copied_after_ = 0;
};

// The text of a failed publish: the system's text, or that the temporary file was replaced.
std::string publish_error_text(int error);

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The folder opened for listing; null with errno set when it cannot be opened.
inline DirHandle open_dir(const std::string& path) { return DirHandle(::opendir(path.c_str())); }

// The names of the entries in `folder`, read in one pass, so that many names can be known free without
// a look-up each. Nothing when the folder cannot be listed, when it holds more than `most` entries, or
// when its file system may find an entry by a name other than the same bytes (case folding): there
// only a look-up of the name itself tells.
std::optional<std::unordered_set<std::string>> exact_entry_names(const std::string& folder, std::size_t most);

// The absolute path with every link resolved (realpath), or empty when it cannot be resolved.
std::string resolved_path(const std::string& path);

// The folder part of a path ("." for a bare name).
std::string parent_folder(std::string_view path);

}  // namespace lumora::platform
