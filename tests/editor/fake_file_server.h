// A file server for tests: records what it is asked and answers as the test sets it up.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editor/file_server_seam.h"

namespace lumora::editor::testing_support {

class FakeFileServer : public FileServer {
 public:
  Result<std::vector<ConfiguredServer>> read_settings(const std::filesystem::path&) override {
    note("read_settings");
    return servers;
  }
  Result<std::optional<ServerMapping>> server_path_for_local(const std::filesystem::path&,
                                                             const std::string& source) override {
    note("server_path_for_local " + source);
    return on_mapping ? on_mapping(source) : mapping;
  }
  Result<bool> publish_local_package(const ServerMapping&, const std::string& source,
                                     const std::filesystem::path&) override {
    note("publish_local_package " + source);
    return published;
  }
  Result<bool> fetch_server_package(const std::filesystem::path&, const std::string& source) override {
    note("fetch_server_package " + source);
    return on_fetch ? on_fetch(source) : fetched;
  }
  Status import_for_source(const CatalogState&, const std::string& source,
                           const std::filesystem::path& editor_root) override {
    note("import_for_source " + source);
    return on_import ? on_import(source, editor_root) : success();
  }
  Result<Json> request(const std::string& server_id, const Json& request) override {
    note("request " + server_id + " " + request.dump());
    if (on_server_request) return on_server_request(server_id, request);
    return on_request ? on_request(request) : reply;
  }
  Status import_package(const std::filesystem::path&, const std::string& source,
                        const Json& package) override {
    note("import_package " + source + " " + package.dump());
    return success();
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  Result<std::vector<ConfiguredServer>> servers = std::vector<ConfiguredServer>();
  Result<std::optional<ServerMapping>> mapping = std::optional<ServerMapping>();
  bool published = false;
  bool fetched = false;
  Result<Json> reply = Json::object();
  // The mapping by source, when set (else `mapping`).
  std::function<Result<std::optional<ServerMapping>>(const std::string& source)> on_mapping;
  // The answer by source, when set (else `fetched`).
  std::function<Result<bool>(const std::string& source)> on_fetch;
  // The reply by server and request, when set (else `on_request`, else `reply`).
  std::function<Result<Json>(const std::string& server_id, const Json& request)> on_server_request;
  // The reply by request, when set (else `reply`).
  std::function<Result<Json>(const Json& request)> on_request;
  // What importing a source does (write into its package, fail); nothing by default.
  std::function<Status(const std::string& source, const std::filesystem::path& editor_root)> on_import;

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Puts the fake in place for a scope; the null file server afterwards.
class ScopedFileServer {
 public:
  ScopedFileServer() : server(std::make_shared<FakeFileServer>()) { set_file_server(server); }
  ~ScopedFileServer() { set_file_server(nullptr); }
  std::shared_ptr<FakeFileServer> server;
};

}  // namespace lumora::editor::testing_support
