// "Verbindung prüfen" for one server record, saved or not: SSH with key login, ffmpeg and ffprobe on
// the server, every drive mapping proved to be the same folder on both sides (a fresh nonce written
// here and found there) and writable there, and the worker when the server runs analyses or
// catalogue preparation. The settings file is neither read nor written.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "remote/check_reply.h"
#include "remote/settings.h"

namespace lumora::remote::remote_video_export {

// The local probe names of a check (both names of every mapping reached), removed on every way out.
class Probes {
 public:
  Probes() = default;
  Probes(const Probes&) = delete;
  Probes& operator=(const Probes&) = delete;
  ~Probes();
  void add(std::filesystem::path path) { paths_.push_back(std::move(path)); }

 private:
  std::vector<std::filesystem::path> paths_;
};

Result<ServerCheck> check_server(const Server& server);

// The command: the record read as the settings file's servers are.
Result<Json> check_remote_video_server(const Json& server);

// The script the check sends, for its mappings' probe paths (server side) and nonces.
struct ProbeBlock {
  std::string server_path;
  std::string nonce;
};
std::string check_script(const std::string& ffmpeg, const std::string& ffprobe,
                         const std::vector<ProbeBlock>& blocks);

// Tests lower the check's time limit; zero puts the usual one back.
void set_check_time_limit_for_testing(std::chrono::nanoseconds limit);

}  // namespace lumora::remote::remote_video_export
