/*
 * Wraps Linux file calls for reading, replacing, copying, inspecting and listing files. Failures
 * come back as system text in a Status or Result, or as a bare errno, false or an empty value from
 * the smaller helpers. Atomic writes go to a freshly created name and reach the target by rename;
 * TempFile splits this into create, write and publish, and remembers device and inode to recognise
 * its own file. A successful publish ends the object's duty to delete; without one the destructor
 * removes the temporary file.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/uuid.h"
#include "platform/process.h"

namespace lumora::platform {
namespace {

Error errno_error(int error_number) { return Error(system_error_text(error_number)); }

}  // namespace

// A write may take fewer bytes than offered, so the view shrinks by what was accepted: of 10 bytes
// with 4 taken, the next call gets the remaining 6. Empty input succeeds without a system call.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

// The temporary name lies in the target's own folder, because a rename cannot cross file systems:
// "a/b.txt" is first written as "a/.b.txt-UUID.tmp".
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path temp = folder / ("." + target.filename().string() + "-" + new_uuid_string() + ".tmp");
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return errno_error(errno);
  Status written = write_all(file.get(), bytes);
  if (written && ::fsync(file.get()) != 0) written = errno_error(errno);
  // Released from its owner so that the result of close can be checked and the descriptor is not
  // closed twice. This runs even after a failed write, and `written` keeps the first error.
  int closed = ::close(file.release());
  if (written && closed != 0) written = errno_error(errno);
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = errno_error(errno);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Without this the rename itself may be lost in a crash; a folder that cannot be opened for it
  // does not undo the write.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return success();
}

// An absent file gives an empty optional, an empty file an empty string. A folder can be opened
// but then fails in read with EISDIR, so it is an error and not an absence.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return std::optional<std::string>();
    return errno_error(errno);
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error(errno);
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto text = read_file_if_present(path);
  if (!text) return text.error();
  if (!*text) return errno_error(ENOENT);
  return std::move(**text);
}

bool is_regular_file(const std::filesystem::path& path) {
  auto status = file_status(path.native());
  return status && status->is_regular_file();
}

bool is_directory(const std::filesystem::path& path) {
  auto status = file_status(path.native());
  return status && status->is_directory();
}

// The link itself is looked at, so a dangling link counts as existing.
bool exists(const std::filesystem::path& path) {
  return file_status(path.native(), Links::NoFollow).has_value();
}

namespace {

// The values are given by position, so their order has to match the field order of FileStatus.
FileStatus status_of(const struct stat& st) {
  return FileStatus{st.st_mode, st.st_size, st.st_mtim, st.st_dev,
                    st.st_ino,  st.st_uid,  st.st_ctim, st.st_nlink};
}

}  // namespace

bool FileStatus::is_regular_file() const { return S_ISREG(mode); }
bool FileStatus::is_directory() const { return S_ISDIR(mode); }
bool FileStatus::is_symlink() const { return S_ISLNK(mode); }
mode_t FileStatus::permissions() const { return mode & 07777; }

std::optional<FileStatus> file_status(const std::string& path, Links links) {
  struct stat st;
  int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return status_of(st);
}

std::optional<FileStatus> file_status_at(int folder_fd, const char* name, Links links) {
  struct stat st;
  if (::fstatat(folder_fd, name, &st, links == Links::Follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return status_of(st);
}

// After an empty answer errno is still that of fstat; TempFile::create and publish read it.
std::optional<FileStatus> file_status_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return status_of(st);
}

bool make_directory(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode) == 0; }

bool set_permissions(const std::string& path, mode_t mode) { return ::chmod(path.c_str(), mode) == 0; }

bool set_modified_time(const std::string& path, const timespec& modified, Links links) {
  // UTIME_OMIT leaves the access time as it is.
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  return ::utimensat(AT_FDCWD, path.c_str(), times, links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

// Whole seconds, with times before 1970 raised to 0: -5 gives 0, 12.9 gives 12.
std::int64_t file_modified_timestamp(const FileStatus& st) {
  return st.modified.tv_sec > 0 ? st.modified.tv_sec : 0;
}

// umask(2) reports the old mask only while setting a new one, so the mask is set to 0 and put back
// at once.
mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Looks for the phrases anywhere in the text, so a message with words around them still matches.
// The first is SQLite's; the others are the system's for a full disk and an exhausted quota.
bool is_disk_full_error(std::string_view text) {
  for (const std::string& full :
       {std::string("database or disk is full"), system_error_text(ENOSPC), system_error_text(EDQUOT)}) {
    if (text.find(full) != std::string_view::npos) return true;
  }
  return false;
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".". A trailing slash is not trimmed: "a/b/" gives
// "a/b".
std::string parent_folder(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

Result<std::string> create_temp_file_in(std::string_view folder, std::string_view stem) {
  // Each attempt draws a new UUID, and a taken name is the one failure that leads to another try.
  // The descriptor is closed at once, so the caller gets a name and has to open it again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = std::string(folder) + "/" + std::string(stem) + "." + new_uuid_string() + ".tmp";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return Error(system_error_text(errno));
  }
  return Error(system_error_text(EEXIST));
}

Status remove_file_if_present(std::string_view path) {
  std::string p(path);
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return success();
  return errno_error(errno);
}

Status copy_file_contents(std::string_view source, std::string_view target) {
  std::string s(source), t(target);
  Fd in(::open(s.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno_error(errno);
  // Without O_CREAT a missing target fails with ENOENT. The source is opened before this, so one
  // that cannot be opened leaves the target untruncated.
  Fd out(::open(t.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!out) return errno_error(errno);
  std::vector<char> buffer(1 << 20);
  while (true) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_error(errno);
    if (got == 0) break;
    if (auto written = write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        !written) {
      return written;
    }
  }
  if (::fsync(out.get()) != 0) return errno_error(errno);
  return success();
}

Status sync_path(std::string_view path) {
  std::string p(path);
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_error(errno);
  // EINVAL means that the object behind the descriptor does not support flushing, which counts as
  // success.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno_error(errno);
  return success();
}

// An error can come from either step: when the flush reports it, the new name is already in place.
Status rename_file(std::string_view from, std::string_view to, Replace replace) {
  std::string f(from), t(to);
  int rc = replace == Replace::Allowed
               ? ::rename(f.c_str(), t.c_str())
               : ::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE);
  if (rc != 0) return errno_error(errno);
  // The rename is durable only once the folder entry is on disk.
  return sync_path(parent_folder(to));
}

namespace {

// File systems that find an entry only by its exact bytes, unless a folder asks for case folding.
bool names_are_exact(int folder_fd) {
  struct statfs fs {};
  if (::fstatfs(folder_fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      break;
    default:
      return false;
  }
#ifndef FS_CASEFOLD_FL
  constexpr int FS_CASEFOLD_FL = 0x40000000;
#endif
  int flags = 0;  // the kernel reads an int whatever the request's type says
  // ENOTTY or EOPNOTSUPP comes from a file system without such flags, where no folder can ask for
  // case folding. Other failures leave the question open and count as not exact.
  if (::ioctl(folder_fd, FS_IOC_GETFLAGS, &flags) != 0) return errno == ENOTTY || errno == EOPNOTSUPP;
  return (flags & FS_CASEFOLD_FL) == 0;
}

}  // namespace

// An empty optional means that no complete, exact set could be made, never that the folder is
// empty. The entries "." and ".." count towards `most`: with 3, a folder holding one file is
// listed and one holding two is not.
std::optional<std::unordered_set<std::string>> exact_entry_names(const std::string& folder,
                                                                 std::size_t most) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (!names_are_exact(fd)) {
    ::close(fd);
    return std::nullopt;
  }
  // On success the stream takes over the descriptor and DirHandle closes both; on failure the
  // descriptor still has to be closed here.
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::unordered_set<std::string> names;
  for (;;) {
    // readdir returns null at the end and on an error alike; clearing errno first lets the check
    // after the loop tell them apart.
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    if (names.size() >= most) return std::nullopt;
    names.emplace(entry->d_name);
  }
  if (errno != 0) return std::nullopt;
  return names;
}

// realpath allocates the result with malloc, hence free as the deleter. A path that cannot be
// resolved gives an empty string.
std::string resolved_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Compares the whole text, so a message with words added around it does not match.
bool is_exists_error(const std::string& text) { return text == system_error_text(EEXIST); }

int rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

namespace {

// Six random letters or digits for a temporary name.
std::string random_letters() {
  static constexpr std::string_view alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread needs no lock. The range of `pick` includes both ends, so it runs
  // from 0 to 61 for the 62 characters.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out(6, '\0');
  for (char& c : out) c = alphabet[pick(generator)];
  return out;
}

// The temporary file opened again by its path, never through a link and never waiting on a pipe.
Fd open_again(const std::string& path) {
  return Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Copies the bytes of `from` into `target`, created for them (O_EXCL): a taken name answers EEXIST
// and stays as it was; a failed copy is deleted again. 0 or the errno.
int copy_into_new_file(int from, const std::string& target, mode_t mode, Durability durability) {
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return errno;
  // The error number is passed by value, so it is kept before closing and unlinking can overwrite
  // errno.
  auto give_up = [&](int error) {
    out.reset();
    ::unlink(target.c_str());
    return error;
  };
  if (::lseek(from, 0, SEEK_SET) < 0) return give_up(errno);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return give_up(errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return give_up(errno);
      done += put;
    }
  }
  if (durability == Durability::Flushed && ::fsync(out.get()) != 0) return give_up(errno);
  if (::close(out.release()) != 0) {
    int error = errno;
    ::unlink(target.c_str());
    return error;
  }
  return 0;
}

}  // namespace

Result<TempFile> TempFile::create(std::string_view folder, std::string_view prefix,
                                  std::string_view extension, Durability durability,
                                  std::string (*describe)(int)) {
  const std::string suffix = extension.empty() ? std::string() : "." + std::string(extension);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = std::string(folder) + "/" + std::string(prefix) + random_letters() + suffix;
    // Mode 0600 keeps the contents to the owner until publish sets the wanted permissions.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return Error(describe(errno));
    }
    // Device and inode identify this file later, when another may lie under the same path. If they
    // cannot be read, the new file is deleted and creation fails.
    auto made = file_status_of(fd.get());
    if (!made) {
      int error = errno;
      ::unlink(path.c_str());
      return Error(describe(error));
    }
    return TempFile(std::move(fd), std::move(path), made->device, made->inode, durability);
  }
  return Error(describe(EEXIST));
}

TempFile::TempFile(Fd fd, std::string path, dev_t device, ino_t inode, Durability durability)
    : fd_(std::move(fd)), path_(std::move(path)), device_(device), inode_(inode), durability_(durability) {}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_),
      durability_(other.durability_),
      published_(other.published_),
      copied_after_(other.copied_after_) {
  // Runs after the initialisers have copied the old flag, so the new object takes over the duty to
  // remove the file.
  other.published_ = true;  // the moved-from one removes nothing
}

TempFile::~TempFile() {
  if (!published_) remove();
}

Status TempFile::write(std::string_view bytes) {
  // After close, remove or a successful publish there is no descriptor left, and the answer is
  // EBADF.
  if (!fd_) return errno_error(EBADF);
  return write_all(fd_.get(), bytes);
}

void TempFile::close() { fd_.reset(); }

bool TempFile::still_ours() const {
  auto now = file_status(path_, Links::NoFollow);
  return now && now->is_regular_file() && now->device == device_ && now->inode == inode_;
}

void TempFile::remove() {
  close();
  // A different file that has come to lie under the path is left alone.
  if (!path_.empty() && !published_ && still_ours()) ::unlink(path_.c_str());
}

// A failed return leaves published_ false, so publish can be tried again and the destructor still
// cleans up. A call after a success answers kNotOurs.
int TempFile::publish(const std::string& target, const PublishOptions& options) {
  if (published_) return kNotOurs;
  copied_after_ = 0;
  // The checks go through a descriptor of the file found under the path, so that what is checked is
  // what gets its mode and its flush.
  Fd file = open_again(path_);
  // O_NOFOLLOW makes open fail with ELOOP when a link lies under the path, which means the file
  // was replaced.
  if (!file) return errno == ELOOP ? kNotOurs : errno;
  auto found = file_status_of(file.get());
  if (!found) return errno;
  if (!found->is_regular_file() || found->device != device_ || found->inode != inode_) return kNotOurs;
  // fchmod ignores the umask, so it is applied by hand: 0666 with umask 022 becomes 0644. The copy
  // further down passes the plain mode, because open applies the umask itself.
  if (::fchmod(file.get(), options.mode & ~current_umask()) != 0) return errno;
  const bool durable = durability_ == Durability::Flushed;
  // The contents have to be on disk before the target name points to them, or a crash could leave
  // that name with incomplete data.
  if (durable && ::fsync(file.get()) != 0) return errno;

  int error = 0;
  if (options.replace == Replace::Allowed) {
    error = ::rename(path_.c_str(), target.c_str()) == 0 ? 0 : errno;
  } else {
    error = options.rename ? options.rename(path_, target) : rename_noreplace(path_, target);
    // EINVAL is how a file system without a no-replace rename answers. The copy creates the target
    // exclusively, so a taken name is still refused, with EEXIST.
    if (error == EINVAL) {
      const int copied = copy_into_new_file(file.get(), target, options.mode, durability_);
      if (copied != 0) return copied;
      ::unlink(path_.c_str());
      copied_after_ = EINVAL;
    }
  }
  // After a successful copy `error` still holds EINVAL, but copied_after_ is set and the work goes
  // on. A failed rename without a copy has copied_after_ at 0 and returns here.
  if (error != 0 && copied_after_ == 0) return error;
  published_ = true;
  close();
  // The result is ignored because the target is already in place, and an error would tell the
  // caller that nothing was published.
  if (durable) (void)sync_path(parent_folder(target));
  return 0;
}

// kNotOurs is publish's own answer and not the errno of a failed call, so it gets its text before
// the system is asked.
std::string publish_error_text(int error) {
  if (error == TempFile::kNotOurs) return "Die Zwischendatei wurde ersetzt";
  return system_error_text(error);
}

}  // namespace lumora::platform
