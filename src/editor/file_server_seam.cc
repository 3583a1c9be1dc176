/*
 * Keeps one process-wide file server in a slot that the getter and the setter reach only under the
 * same mutex. Apart from that, it derives the settings path from the catalogue state and hashes a
 * bounded sample of a source, so a huge video costs at most 128 KiB of reading.
 */
#include "editor/file_server_seam.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "catalog/catalog_state.h"
#include "editor/package_store.h"
#include "platform/files.h"
#include "platform/regular_file.h"

namespace lumora::editor {

namespace {

std::mutex& server_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The reference is only good while server_mutex() is held; callers copy the pointer out or assign
// it under the lock.
std::shared_ptr<FileServer>& server_slot() {
  static std::shared_ptr<FileServer> server = std::make_shared<NullFileServer>();
  return server;
}

}  // namespace

std::shared_ptr<FileServer> file_server() {
  std::lock_guard lock(server_mutex());
  return server_slot();
}

void set_file_server(std::shared_ptr<FileServer> server) {
  std::lock_guard lock(server_mutex());
  server_slot() = server ? std::move(server) : std::make_shared<NullFileServer>();
}

std::filesystem::path file_server_settings_path(const CatalogState& state) {
  return std::filesystem::path(state.trackloom_sync_path).parent_path() / "remote-video-export.json";
}

Result<std::string> source_content_sample(const std::string& path) {
  constexpr off_t kSample = 65'536;
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, so the regular-file test
  // below gets to refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error(editor_data::error_text(errno));
  auto fail = [fd] {
    // Saved first, since close may overwrite errno.
    int error = errno;
    ::close(fd);
    return Error(editor_data::error_text(error));
  };
  auto st = platform::file_status_of(fd);
  if (!st) return fail();
  if (!st->is_regular_file()) {
    ::close(fd);
    return Error(std::string(platform::kNotARegularFileMessage));
  }
  const off_t size = st->size;
  std::string bytes;
  auto read_at = [&](off_t offset, off_t length) {
    std::size_t start = bytes.size();
    bytes.resize(start + static_cast<std::size_t>(length));
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(length)) {
      ssize_t n = ::pread(fd, bytes.data() + start + done, static_cast<std::size_t>(length) - done,
                          offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Cuts the zero padding off when the file ended early, so only bytes really read are hashed.
    bytes.resize(start + done);
    return true;
  };
  if (!read_at(0, std::min(size, kSample))) return fail();
  if (size > kSample) {
    // The lower bound keeps the two pieces from overlapping: at 100,000 bytes the second starts at
    // 65,536, not 34,464, and takes 34,464 bytes.
    off_t from = std::max(kSample, size - kSample);
    if (!read_at(from, size - from)) return fail();
  }
  ::close(fd);
  return editor_data::sha256_hex(bytes);
}

}  // namespace lumora::editor
