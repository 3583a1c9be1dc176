#include "editor/file_server_seam.h"

#include <mutex>

namespace lumora::editor {

namespace {

std::mutex& server_mutex() {
  static std::mutex mutex;
  return mutex;
}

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

}  // namespace lumora::editor
