// What the editor packages ask of file-server processing: a source's place on a file server, the
// packages a server holds or receives, and the worker's requests. Until a server is set up
// everything goes to the null file server: nothing is mapped, nothing imported, nothing published.
// Tests put a fake in its place for the time of a test.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::editor {

// A source under an enabled analysis mapping of a file server.
struct ServerMapping {
  std::string server_id;
  std::string local_folder;
  std::string server_folder;
  std::string server_path;  // the source as the server sees it
  // The server's configured tool commands, sent with a job.
  std::string ffmpeg;
  std::string ffprobe;
};

// One drive mapping of a configured file server: a local folder and the same folder on the server.
struct DriveMapping {
  std::string local_folder;
  std::string server_folder;
};

// A file server as the settings name it.
struct ConfiguredServer {
  std::string id;
  std::string name;
  bool enabled = false;
  bool analysis_enabled = false;
};

class FileServer {
 public:
  virtual ~FileServer() = default;

  // The configured servers in the order of the settings file; a missing file is none.
  virtual Result<std::vector<ConfiguredServer>> read_settings(const std::filesystem::path& settings_path) = 0;

  // The mapping that holds the source, nothing when none does, or the settings' error.
  virtual Result<std::optional<ServerMapping>> server_path_for_local(
      const std::filesystem::path& settings_path, const std::string& source) = 0;
  // True when the server holds a ready package for this state of the source or just received the
  // complete local one.
  virtual Result<bool> publish_local_package(const ServerMapping& mapping, const std::string& source,
                                             const std::filesystem::path& editor_root) = 0;
  // True when the server holds a ready, valid package for exactly this file.
  virtual Result<bool> fetch_server_package(const std::filesystem::path& settings_path,
                                            const std::string& source) = 0;
  // Takes a ready analysis of the source from its server into the local package; nothing when it
  // imported one or found none.
  virtual Status import_for_source(const CatalogState& state, const std::string& source,
                                   const std::filesystem::path& editor_root) = 0;
  // One request to the worker of a server; its reply.
  virtual Result<Json> request(const std::string& server_id, const Json& request) = 0;
  // Checks a package fetched from the server against the source and writes it into the source's
  // local package.
  virtual Status import_package(const std::filesystem::path& editor_root, const std::string& source,
                                const Json& package) = 0;
};

// No file server at all.
class NullFileServer final : public FileServer {
 public:
  Result<std::vector<ConfiguredServer>> read_settings(const std::filesystem::path&) override {
    return std::vector<ConfiguredServer>();
  }
  Result<std::optional<ServerMapping>> server_path_for_local(const std::filesystem::path&,
                                                             const std::string&) override {
    return std::optional<ServerMapping>();
  }
  Result<bool> publish_local_package(const ServerMapping&, const std::string&,
                                     const std::filesystem::path&) override {
    return false;
  }
  Result<bool> fetch_server_package(const std::filesystem::path&, const std::string&) override {
    return false;
  }
  Status import_for_source(const CatalogState&, const std::string&, const std::filesystem::path&) override {
    return success();
  }
  Result<Json> request(const std::string&, const Json&) override {
    return Error("Kein Dateiserver eingerichtet");
  }
  Status import_package(const std::filesystem::path&, const std::string&, const Json&) override {
    return Error("Kein Dateiserver eingerichtet");
  }
};

// The file-server settings file "remote-video-export.json" in the application data folder.
std::filesystem::path file_server_settings_path(const CatalogState& state);

// What a server compares to know it holds the same file: the SHA-256 (hex) of the first 65,536
// bytes and, for a longer file, of up to 65,536 more from max(65,536, size − 65,536) on.
Result<std::string> source_content_sample(const std::string& path);

// The file server in use (the null one unless replaced); shared, so a caller keeps it for its call.
std::shared_ptr<FileServer> file_server();
// Replaces it; an empty pointer puts the null one back.
void set_file_server(std::shared_ptr<FileServer> server);

}  // namespace lumora::editor
