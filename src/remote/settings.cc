/*
 * Reads, validates and saves the list of file servers, and translates a local file path into the
 * path the server knows. JSON enters through read_root or read_server, where Fields throws on a
 * wrong shape and catch_result turns the throw into a Result. Shape and meaning are tested apart:
 * server_from_json and settings_from_json do not validate, while parse_settings and save_settings
 * do. load reads the settings file anew on each call and picks the deepest enabled mapping that
 * holds the file.
 */
#include "remote/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/json_errors.h"
#include "core/utf8.h"
#include "editor/package_check.h"
#include "editor/package_store.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime/runtime.h"

namespace lumora::remote {

using editor::path_components;
using editor::same_path_components;
using editor::editor_data::error_text;

// A NUL is refused because the path would end there as soon as it is handled as a C string. The
// other path tests in this file call this one for their text.
Result<std::string> server_path_text(std::string_view path) {
  if (!is_valid_utf8(path) || path.find('\0') != std::string_view::npos)
    return Error("Ungültiger Serverpfad");
  return std::string(path);
}

namespace remote_video_export {
namespace {

// The members of one object, each key taken once; whatever is left over is an unknown key.
class Fields {
 public:
  // The key set is tested up front, so an unknown key is reported before a missing or mistyped
  // one. Only a reference to the value is kept, so the JSON must outlive this object; errors are
  // thrown and need a catch_result further up.
  Fields(const Json& value, const char* record, std::vector<const char*> keys)
      : object_(value), keys_(std::move(keys)) {
    if (!value.is_object()) throw Error(json_type_error(value, std::string("struct ") + record));
    for (const auto& item : value.items()) {
      if (std::find_if(keys_.begin(), keys_.end(), [&](const char* k) { return item.key() == k; }) ==
          keys_.end())
        throw Error("unknown field `" + item.key() + "`, expected " + expected());
    }
  }

  // The pointer leads into the JSON object itself and holds only while that object is unchanged.
  // Null means the key is absent; a key with a JSON null is found and then fails its type test.
  const Json* find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  const Json& required(const char* key) const {
    if (const Json* v = find(key)) return *v;
    throw Error(std::string("missing field `") + key + "`");
  }
  static std::string string(const Json& v) {
    if (!v.is_string()) throw Error(json_type_error(v, "a string"));
    return v.get<std::string>();
  }
  static bool boolean(const Json& v) {
    if (!v.is_boolean()) throw Error(json_type_error(v, "a boolean"));
    return v.get<bool>();
  }
  template <class T>
  static T unsigned_number(const Json& v, const char* name) {
    if (v.is_number_integer()) {
      // The sign is tested before the conversion, since -1 read as an unsigned 64-bit number would
      // become 18446744073709551615. For "u16", 65535 passes and 65536 is refused; 22.0 is a float
      // and ends in the type error below.
      const bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
      if (negative || v.get<std::uint64_t>() > std::numeric_limits<T>::max())
        throw Error("invalid value: integer `" + v.dump() + "`, expected " + name);
      return static_cast<T>(v.get<std::uint64_t>());
    }
    throw Error(json_type_error(v, name));
  }
  std::string string(const char* key) const { return string(required(key)); }
  bool boolean(const char* key) const { return boolean(required(key)); }
  // An absent port means 22, the standard SSH port. A port of 0 passes here and is refused later
  // by Config::validate.
  std::uint16_t port() const {
    const Json* v = find("port");
    return v ? unsigned_number<std::uint16_t>(*v, "u16") : 22;
  }
  bool optional_boolean(const char* key, bool absent) const {
    const Json* v = find(key);
    return v ? boolean(*v) : absent;
  }
  const Json& array(const char* key) const {
    const Json& v = required(key);
    if (!v.is_array()) throw Error(json_type_error(v, "a sequence"));
    return v;
  }

 private:
  // Lists the keys in the order given to the constructor, for example "one of `localRoot`,
  // `remoteRoot`"; a single key stands without "one of".
  std::string expected() const {
    std::string out = keys_.size() == 1 ? "" : "one of ";
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i) out += ", ";
      out += std::string("`") + keys_[i] + "`";
    }
    return out;
  }

  const Json& object_;
  std::vector<const char*> keys_;
};

Mapping read_mapping(const Json& value) {
  Fields f(value, "Mapping", {"localRoot", "remoteRoot"});
  return Mapping{f.string("localRoot"), f.string("remoteRoot")};
}

// Tests shape only, so an empty host or a relative path gets through until validate runs. When
// several required keys are missing, the order of the reads decides which one is named. The two
// optional switches are off when absent.
Server read_server(const Json& value) {
  Fields f(value, "Server",
           {"id", "name", "enabled", "host", "port", "user", "ffmpeg", "ffprobe", "mappings",
            "analysisEnabled", "catalogueEnabled", "analysisRoot", "analysisAutoImport"});
  Server s;
  s.id = f.string("id");
  s.name = f.string("name");
  s.enabled = f.boolean("enabled");
  s.host = f.string("host");
  s.port = f.port();
  s.user = f.string("user");
  s.ffmpeg = f.string("ffmpeg");
  s.ffprobe = f.string("ffprobe");
  for (const auto& m : f.array("mappings")) s.mappings.push_back(read_mapping(m));
  s.analysis_enabled = f.optional_boolean("analysisEnabled", false);
  s.catalogue_enabled = f.optional_boolean("catalogueEnabled", false);
  if (const Json* root = f.find("analysisRoot")) s.analysis_root = Fields::string(*root);
  // Read so that files holding it stay readable; nothing uses it.
  (void)f.optional_boolean("analysisAutoImport", true);
  return s;
}

// Accepts the flat form with a single server and a single folder pair, and lifts it into a
// Settings with one server. The host doubles as the name because Server::validate refuses a blank
// one, and the version keeps the default of Settings.
Settings read_legacy(const Json& value) {
  Fields f(value, "Config",
           {"enabled", "host", "port", "user", "localRoot", "remoteRoot", "ffmpeg", "ffprobe"});
  Config c;
  c.enabled = f.boolean("enabled");
  c.host = f.string("host");
  c.port = f.port();
  c.user = f.string("user");
  c.local_root = f.string("localRoot");
  c.remote_root = f.string("remoteRoot");
  c.ffmpeg = f.string("ffmpeg");
  c.ffprobe = f.string("ffprobe");
  Server s;
  s.id = "legacy";
  s.name = c.host;
  s.enabled = c.enabled;
  s.host = c.host;
  s.port = c.port;
  s.user = c.user;
  s.ffmpeg = c.ffmpeg;
  s.ffprobe = c.ffprobe;
  s.mappings.push_back(Mapping{c.local_root, c.remote_root});
  Settings settings;
  settings.servers.push_back(std::move(s));
  return settings;
}

Settings read_root(const Json& value) {
  // Whatever lacks "servers" is treated as the flat form, so its errors speak of that form: {}
  // gives "missing field `enabled`", and {"version": 2} gives an unknown field `version`.
  if (!value.is_object() || !value.contains("servers")) return read_legacy(value);
  Fields f(value, "Settings", {"version", "servers"});
  Settings settings;
  settings.version = Fields::unsigned_number<std::uint32_t>(f.required("version"), "u32");
  for (const auto& s : f.array("servers")) settings.servers.push_back(read_server(s));
  return settings;
}

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A word starting with "-" is refused because ssh would take it for an option. The remaining
// characters must be ASCII letters, digits or one of `extra`, which rules out blanks and shell
// signs.
bool ssh_word(std::string_view text, std::string_view extra) {
  if (text.empty() || text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

// Split at "/": a segment of exactly two dots.
bool has_dot_dot_segment(std::string_view path) {
  std::size_t i = 0;
  // The "<=" lets the piece after a final slash be looked at as well. "/a/.." yields "", "a" and
  // "..", so it is found, while "/a..b" is one harmless name after the slash.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(i, end - i) == "..") return true;
    i = end + 1;
  }
  return false;
}

bool absolute_server_path(std::string_view path) {
  return !path.empty() && path.front() == '/' && !has_dot_dot_segment(path);
}

Status server_program_path(const std::string& path) {
  if (!server_path_text(path)) return Error("Ungültiger Serverpfad");
  // An empty path is allowed: the check script then searches for the program on the server itself.
  if (!path.empty() && !absolute_server_path(path))
    return Error("Serverpfade müssen absolute Pfade ohne .. sein");
  return success();
}

}  // namespace

Status Config::validate() const {
  // The host may hold a colon, as IPv6 addresses do; the user may not.
  if (!ssh_word(host, "-._:") || !ssh_word(user, "-._"))
    return Error("Ungültige SSH-Adresse für Videoexport");
  if (port == 0) return Error("SSH-Port muss zwischen 1 und 65535 liegen");
  // The local root is tested by its components, the same form in which server_path and load
  // compare it, while the server root is tested as plain text.
  const auto local = path_components(local_root);
  if (local.empty() || local.front() != "/" || std::find(local.begin(), local.end(), "..") != local.end())
    return Error("Eingebundener Ordner benötigt einen absoluten Pfad ohne ..");
  if (!server_path_text(local_root)) return Error("Ungültiger Serverpfad");
  if (!server_path_text(remote_root)) return Error("Ungültiger Serverpfad");
  if (!absolute_server_path(remote_root)) return Error("Serverpfade müssen absolute Pfade ohne .. sein");
  if (auto checked = server_program_path(ffmpeg); !checked) return checked;
  return server_program_path(ffprobe);
}

// Compares whole components, so /mnt/ab does not count as lying in /mnt/a. With /mnt/a mapped to
// /srv/video/, the file /mnt/a/x/y.mp4 leaves the rest "x/y.mp4" and becomes /srv/video/x/y.mp4.
Result<std::string> Config::server_path(std::string_view local_file) const {
  const auto root = path_components(local_root);
  const auto file = path_components(local_file);
  if (file.size() < root.size() || !std::equal(root.begin(), root.end(), file.begin()))
    return Error("Datei liegt außerhalb des eingerichteten Serverlaufwerks");
  std::string rest;
  for (std::size_t i = root.size(); i < file.size(); ++i) {
    const std::string_view part = file[i];
    // Only the part below the root is examined; a ".." there could lead out of the mapped folder
    // on the server.
    if (part == ".." || part == "/" || part == "." || !server_path_text(part))
      return Error("Ungültiger relativer Serverpfad");
    if (i > root.size()) rest += '/';
    rest += part;
  }
  auto remote = server_path_text(remote_root);
  if (!remote) return remote.error();
  // Trailing slashes are dropped before one is put back, so a server root of "/" shrinks to
  // nothing and gives "/x" instead of "//x".
  std::string out = std::move(*remote);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out + "/" + rest;
}

Status Server::validate() const {
  // An empty analysis folder is allowed; the path rules apply only once one is set.
  if (!analysis_root.empty() &&
      (analysis_root.front() != '/' || analysis_root.find('\0') != std::string::npos ||
       has_dot_dot_segment(analysis_root)))
    return Error("Analyseordner muss ein absoluter Serverpfad ohne .. sein");
  if (id.empty() || trim_unicode_whitespace(name).empty())
    return Error("Bitte einen Namen für den Dateiserver eingeben");
  if (mappings.empty() || mappings.size() > 128)
    return Error("Mindestens eine, höchstens 128 Laufwerkszuordnungen je Server angeben");
  for (const auto& mapping : mappings) {
    // Host, user, port and program paths are tested again with each mapping, because Config
    // carries them all. The server's name is put in front so the message shows which record is
    // meant.
    if (auto valid = config(mapping).validate(); !valid) return Error(name + ": " + valid.error().message());
  }
  return success();
}

Config Server::config(const Mapping& mapping) const {
  // The values are matched to Config's fields by position. Several neighbours are strings, so a
  // changed field order there would swap values without a compile error.
  return Config{enabled, host, port, user, mapping.local_root, mapping.remote_root, ffmpeg, ffprobe};
}

Status Settings::validate() const {
  if (version != 2 || servers.size() > 64) return Error("Ungültige Dateiserver-Einstellungen");
  // Holds views into the settings' own strings, which stay valid because the settings are not
  // changed during the call.
  std::vector<std::string_view> active_roots;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const Server& server = servers[i];
    if (auto valid = server.validate(); !valid) return valid;
    // Identifiers must be unique among disabled servers too, whereas the folder test below skips
    // those. Two records may therefore share a local folder as long as only one of them is
    // enabled.
    for (std::size_t j = 0; j < i; ++j) {
      if (servers[j].id == server.id) return Error("Doppelte Serverkennung");
    }
    if (!server.enabled) continue;
    for (const auto& mapping : server.mappings) {
      // Also catches the same folder listed twice within one server, since each root is added
      // before the next mapping is looked at.
      for (auto seen : active_roots) {
        if (same_path_components(seen, mapping.local_root))
          return Error("Ein eingebundener Ordner darf nur einmal als aktive Zuordnung vorkommen");
      }
      active_roots.push_back(mapping.local_root);
    }
  }
  return success();
}

std::filesystem::path settings_path(const runtime::Runtime& app) {
  return std::filesystem::path(app.paths().app_data_dir) / kSettingsFileName;
}

Result<Settings> settings_from_json(const Json& value) {
  return catch_result([&]() -> Result<Settings> { return read_root(value); });
}

// The result has not been validated; check_server does that as its first step.
Result<Server> server_from_json(const Json& value) {
  return catch_result([&]() -> Result<Server> { return read_server(value); });
}

Result<Settings> parse_settings(std::string_view bytes) {
  // Tested before parsing, so an oversized file costs no parse.
  if (bytes.size() > kMaxSettingsBytes) return Error("Dateiserver-Einstellungen sind zu groß");
  auto parsed = parse_json_unique_keys(bytes);
  if (!parsed) return parsed.error();
  auto settings = settings_from_json(*parsed);
  if (!settings) return settings;
  if (auto valid = settings->validate(); !valid) return valid.error();
  return settings;
}

Result<Settings> read_settings(const std::filesystem::path& path) {
  auto bytes = platform::read_file_if_present(path);
  if (!bytes) return bytes.error();
  // The outer result tells of a failed read, the inner one of a file that is not there. A missing
  // file gives default settings, not an error.
  if (!*bytes) return Settings{};
  return parse_settings(**bytes);
}

// Writes only keys that read_server accepts, so the output can be read back. "analysisAutoImport"
// is left out, so a file that holds it loses it at the next save.
Json server_json(const Server& s) {
  Json mappings = Json::array();
  for (const auto& m : s.mappings)
    mappings.push_back(Json{{"localRoot", m.local_root}, {"remoteRoot", m.remote_root}});
  Json out = Json::object();
  out["id"] = s.id;
  out["name"] = s.name;
  out["enabled"] = s.enabled;
  out["host"] = s.host;
  out["port"] = s.port;
  out["user"] = s.user;
  out["ffmpeg"] = s.ffmpeg;
  out["ffprobe"] = s.ffprobe;
  out["mappings"] = std::move(mappings);
  out["analysisEnabled"] = s.analysis_enabled;
  out["catalogueEnabled"] = s.catalogue_enabled;
  out["analysisRoot"] = s.analysis_root;
  return out;
}

Json settings_json(const Settings& settings) {
  Json servers = Json::array();
  for (const auto& s : settings.servers) servers.push_back(server_json(s));
  Json out = Json::object();
  out["version"] = settings.version;
  out["servers"] = std::move(servers);
  return out;
}

Status save_settings(const std::filesystem::path& path, const Settings& settings) {
  // Nothing on disk is touched until validation, serialising and the size test have passed, so
  // refused settings leave the present file as it was.
  if (auto valid = settings.validate(); !valid) return valid;
  auto text = catch_result([&]() -> Result<std::string> {
    // The strict handler throws on text that is not UTF-8, and catch_result makes that an error.
    // This matters for the identifier and the name, which validate does not test for it.
    return settings_json(settings).dump(2, ' ', false, Json::error_handler_t::strict);
  });
  if (!text) return text.error();
  // The same limit as in parse_settings, applied to the indented text, so a file saved here is not
  // too large to be read again.
  if (text->size() > kMaxSettingsBytes) return Error("Dateiserver-Einstellungen sind zu groß");
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent path, and there would be no folder to create or to put the
  // temporary file in.
  if (folder.empty()) return Error("App-Datenordner fehlt");
  // The first save may come before anything else made the app-data folder.
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return Error(error_text(made));

  // A new name made exclusively (nothing already there is written through), flushed, renamed over
  // the file, and the folder flushed so the rename survives a crash.
  auto temp = platform::TempFile::create(folder.string(), ".tmp", {}, platform::Durability::Flushed,
                                         [](int e) { return error_text(e); });
  if (!temp) return temp.error();
  if (auto written = temp->write(*text); !written)
    return Error(std::string(written.error().message()) + " at path \"" + temp->path() + "\"");
  platform::PublishOptions options;
  // The settings file usually exists already, so publishing must be allowed to replace it.
  options.replace = platform::Replace::Allowed;
  options.mode = 0644;
  if (int failed = temp->publish(path.string(), options); failed != 0)
    return Error(editor::editor_data::persist_error_text(platform::publish_error_text(failed)));
  return success();
}

// Three outcomes are kept apart: an error when the settings or the path are bad, an empty optional
// when no enabled mapping holds the file, and otherwise the mapping's Config with the translated
// path.
Result<std::optional<Resolved>> load(const std::filesystem::path& settings_path,
                                     std::string_view local_file) {
  auto settings = read_settings(settings_path);
  if (!settings) return settings.error();
  const auto file = path_components(local_file);
  std::optional<Config> best;
  std::size_t best_depth = 0;
  for (const auto& server : settings->servers) {
    if (!server.enabled) continue;
    for (const auto& mapping : server.mappings) {
      const auto root = path_components(mapping.local_root);
      if (root.size() > file.size() || !std::equal(root.begin(), root.end(), file.begin())) continue;
      Config config = server.config(mapping);
      if (auto valid = config.validate(); !valid) return valid.error();
      // The deepest root wins whatever the order in the list. With /mnt/a and /mnt/a/b both
      // mapped, /mnt/a/b/x matches roots of 3 and 4 components and takes the second. Equal depths
      // cannot compete, because Settings::validate refuses the same active folder twice.
      if (!best || root.size() > best_depth) {
        best = std::move(config);
        best_depth = root.size();
      }
    }
  }
  if (!best) return std::optional<Resolved>();
  // Must run before `best` is moved into the result below.
  auto path = best->server_path(local_file);
  if (!path) return path.error();
  return std::optional<Resolved>(Resolved{std::move(*best), std::move(*path)});
}

Result<Json> remote_video_settings(const runtime::Runtime& app) {
  auto settings = read_settings(settings_path(app));
  if (!settings) return settings.error();
  // A file in the flat form comes back as a server list, so the caller sees one shape; the file
  // itself changes only on a save.
  return settings_json(*settings);
}

Status save_remote_video_settings(const runtime::Runtime& app, const Json& value) {
  // Tests the shape only; save_settings validates the values before it writes.
  auto settings = settings_from_json(value);
  if (!settings) return settings.error();
  return save_settings(settings_path(app), *settings);
}

}  // namespace remote_video_export
}  // namespace lumora::remote
