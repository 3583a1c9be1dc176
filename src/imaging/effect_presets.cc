#include "imaging/effect_presets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace lumora::imaging {

namespace fs = std::filesystem;

namespace {

Status validate(const Json& presets) {
  if (!presets.is_array()) return Error("Effekt-Einstellungen sind keine Liste");
  for (const auto& preset : presets) {
    bool named = preset.is_object() && preset.contains("id") && preset["id"].is_string() &&
                 preset.contains("name") && preset["name"].is_string();
    if (!named) return Error("Effekt-Einstellung ohne Name oder Kennung");
  }
  return success();
}

fs::path presets_path(framework::Runtime& app) {
  return fs::path(app.paths().app_data_dir) / kEffectPresetsFile;
}

Error errno_error() { return Error(std::strerror(errno)); }

// Writes `text` to `tmp`, flushes it to disk and moves it over `target`.
Status write_atomically(const fs::path& target, const fs::path& tmp, const std::string& text) {
  // A leftover from an interrupted save (or anything else under that name) is replaced, never
  // written through.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error();
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = errno_error();
      ::close(fd);
      ::unlink(tmp.c_str());
      return e;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    Error e = errno_error();
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    Error e = errno_error();
    ::unlink(tmp.c_str());
    return e;
  }
  // Make the rename itself durable.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return success();
}

}  // namespace

Result<Json> load_user_effect_presets(framework::Runtime& app) {
  fs::path path = presets_path(app);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Json(nullptr);
    return errno_error();
  }
  std::string text;
  char chunk[16384];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = errno_error();
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  Json presets;
  try {
    presets = Json::parse(text);
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
  if (auto ok = validate(presets); !ok) return ok.error();
  return presets;
}

Status save_user_effect_presets(framework::Runtime& app, const Json& presets) {
  if (auto ok = validate(presets); !ok) return ok.error();
  fs::path target = presets_path(app);
  if (app.paths().app_data_dir.empty() || !target.has_parent_path()) return Error("Benutzerordner fehlt");
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Error(ec.message());
  fs::path tmp = target;
  tmp += ".tmp";
  return write_atomically(target, tmp, presets.dump(2) + "\n");
}

}  // namespace lumora::imaging
