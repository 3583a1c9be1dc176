// The file servers the application may use: how each is reached over SSH, which local folders are
// the same folders on the server (drive mappings) and which services it offers. They live in
// "remote-video-export.json" in the app-data folder; every reader reads the whole file anew, there
// is no cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::remote {

// The path as text for a server: "Ungültiger Serverpfad" when it is not UTF-8 or holds a NUL byte.
Result<std::string> server_path_text(std::string_view path);

namespace remote_video_export {

inline constexpr std::string_view kSettingsFileName = "remote-video-export.json";
// Larger files are refused on reading and never written.
inline constexpr std::size_t kMaxSettingsBytes = 262144;

struct Mapping {
  std::string local_root;
  std::string remote_root;
};

// One mapping of one server as the transfer, the check and the export use it; also the legacy
// single-server form of the file.
struct Config {
  bool enabled = false;
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string local_root;
  std::string remote_root;
  std::string ffmpeg;
  std::string ffprobe;

  Status validate() const;
  // The local file's path on the server.
  Result<std::string> server_path(std::string_view local_file) const;
};

struct Server {
  std::string id;
  std::string name;
  bool enabled = false;
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string ffmpeg;
  std::string ffprobe;
  std::vector<Mapping> mappings;
  bool analysis_enabled = false;
  bool catalogue_enabled = false;
  std::string analysis_root;

  Status validate() const;
  Config config(const Mapping& mapping) const;
};

struct Settings {
  std::uint32_t version = 2;
  std::vector<Server> servers;

  Status validate() const;
};

// The file's place: the app-data folder joined with the file name.
std::filesystem::path settings_path(const runtime::Runtime& app);

// Strict readers of the records (unknown, missing and mistyped keys refused in the reader's words);
// they do not validate. A root object without "servers" is the legacy record, read as one server.
Result<Settings> settings_from_json(const Json& value);
Result<Server> server_from_json(const Json& value);
// The bytes of a settings file: size cap, duplicate keys refused, strict reading, validation.
Result<Settings> parse_settings(std::string_view bytes);
// The file; a missing one is version 2 without servers. Never writes.
Result<Settings> read_settings(const std::filesystem::path& path);

// The records with camel-case keys in the file's order, without `analysisAutoImport`.
Json settings_json(const Settings& settings);
Json server_json(const Server& server);
// Validates, then replaces the file atomically; nothing is written on any failure.
Status save_settings(const std::filesystem::path& path, const Settings& settings);

// The mapping of an enabled server that holds a local file, and the file's path on the server.
struct Resolved {
  Config config;
  std::string server_path;
};
// The deepest mapping wins, the first found on a tie; nothing when none holds the file.
Result<std::optional<Resolved>> load(const std::filesystem::path& settings_path, std::string_view local_file);

// The commands of the preferences tab "Dateiserver".
Result<Json> remote_video_settings(const runtime::Runtime& app);
Status save_remote_video_settings(const runtime::Runtime& app, const Json& settings);

}  // namespace remote_video_export
}  // namespace lumora::remote
