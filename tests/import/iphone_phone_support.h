// A folder that stands in for a phone, written by the iPhone tests: media files and the device.json
// that describes them.
#pragma once

#include <unistd.h>
#include <vips/vips8>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.h"
#include "media/image_input.h"

namespace lumora::import::testing_support {

namespace fs = std::filesystem;

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
inline std::int64_t days_ago_ms(int days) { return now_ms() - std::int64_t{days} * 86'400'000; }

class FolderPhone {
 public:
  explicit FolderPhone(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_);
    manifest["files"] = Json::array();
  }

  const fs::path& root() const { return root_; }

  // Adds a file at the end of the phone's media; `extra` holds the manifest keys beside "path".
  FolderPhone& add(const std::string& path, const std::string& content, Json extra = Json::object()) {
    write(path, content);
    extra["path"] = path;
    manifest["files"].push_back(std::move(extra));
    return *this;
  }
  // Adds a file in front of all others, as a photo taken since the last listing would come first.
  FolderPhone& add_front(const std::string& path, const std::string& content, Json extra = Json::object()) {
    write(path, content);
    extra["path"] = path;
    manifest["files"].insert(manifest["files"].begin(), std::move(extra));
    return *this;
  }
  // A w × h JPEG as a file of the phone.
  FolderPhone& add_jpeg(const std::string& path, int w, int h, Json extra = Json::object()) {
    media::ensure_image_library();
    fs::create_directories((root_ / path).parent_path());
    vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)).write_to_file((root_ / path).c_str());
    extra["path"] = path;
    if (!extra.contains("width")) extra["width"] = w;
    if (!extra.contains("height")) extra["height"] = h;
    manifest["files"].push_back(std::move(extra));
    return *this;
  }

  // Attaches the phone (writes device.json); unplug() removes it again.
  void save() const { std::ofstream(root_ / "device.json") << manifest.dump(2); }
  void unplug() const { fs::remove(root_ / "device.json"); }

  bool has(const std::string& path) const { return fs::exists(root_ / path); }

  Json manifest = Json::object();

 private:
  void write(const std::string& path, const std::string& content) const {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path, std::ios::binary) << content;
  }

  fs::path root_;
};

// The phone of the process-wide bridge: LUMORA_IPHONE_FOLDER is read once, when the bridge is first
// used, so every test of a process shares this folder and starts it empty.
inline FolderPhone process_phone() {
  fs::path root = fs::temp_directory_path() / ("lumora-iphone-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  setenv("LUMORA_IPHONE_FOLDER", root.c_str(), 1);
  return FolderPhone(root);
}

// The size of an image given as bytes.
inline std::pair<int, int> image_size(const std::string& bytes) {
  media::ensure_image_library();
  auto image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
  return {image.width(), image.height()};
}

}  // namespace lumora::import::testing_support
