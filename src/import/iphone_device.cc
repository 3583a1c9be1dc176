/*
 * Holds the rules for what a listed file is called, whether it counts as a video and whether it is
 * still the same file, plus the steps for storing a download and making a thumbnail.
 * same_listed_file builds on the two listing rules, so a change to either also changes which files
 * are refused as altered. store_download puts the name into a path as it is, so a device's name
 * has to pass through safe_download_name first.
 */
#include "import/iphone_device.h"

#include "core/file_types.h"
#include "media/image_input.h"
#include "platform/files.h"

namespace lumora::import {

std::string listed_filename(const DeviceFile& file) {
  if (!file.original_name.empty()) return file.original_name;
  if (!file.name.empty()) return file.name;
  return "Ohne Name";
}

bool listed_is_video(const DeviceFile& file) {
  if (file.type_identifier.find("movie") != std::string::npos) return true;
  std::string lower = ascii_lower(file.original_name);
  return lower.ends_with(".mov") || lower.ends_with(".mp4");
}

// The handle is left out: it may lead to another file by now, which is what this comparison finds
// out.
bool same_listed_file(const DeviceFile& a, const DeviceFile& b) {
  return listed_filename(a) == listed_filename(b) && a.date_ms == b.date_ms && a.size == b.size &&
         a.width == b.width && a.height == b.height && listed_is_video(a) == listed_is_video(b);
}

std::string safe_download_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out.push_back(c == '/' || c == '\0' ? '_' : c);
  if (out.empty() || out == "." || out == "..") return "Ohne Name";
  return out;
}

Result<std::string> store_download(const std::string& temp_path, const std::string& folder,
                                   const std::string& name) {
  std::string stem = name;
  std::string ext;
  // The last dot splits the name, so a.tar.gz becomes "a.tar (1).gz"; a leading dot starts no
  // extension.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 0; n < 10000; ++n) {
    std::string candidate = n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext;
    // The refused rename is itself the test for a taken name, which leaves no gap between a check
    // and the move.
    auto moved = platform::rename_file(temp_path, folder + "/" + candidate, platform::Replace::Refused);
    if (moved) return candidate;
    if (!platform::is_exists_error(moved.error_message())) {
      (void)platform::remove_file_if_present(temp_path);
      return moved.error();
    }
  }
  (void)platform::remove_file_if_present(temp_path);
  return Error("Kein freier Dateiname für " + name);
}

Result<std::string> thumbnail_of_file(const std::string& path, std::uint32_t max_pixels) {
  media::DecodeControl control;
  auto decoded = media::decode_image_file(path, max_pixels, control);
  if (!decoded) return decoded.error();
  if (decoded->avif) return Error("Bild konnte nicht gelesen werden");
  auto fitted = media::fit_within(decoded->image, max_pixels);
  if (!fitted) return fitted.error();
  return media::encode_jpeg(*fitted, 85, control);
}

}  // namespace lumora::import
