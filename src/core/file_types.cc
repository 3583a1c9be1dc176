#include "core/file_types.h"

#include <algorithm>
#include <array>

#include "core/utf8.h"

namespace lumora {
namespace {

constexpr std::array<std::string_view, 12> kAudio = {"mp3", "m4a", "aac",  "wav",  "aif",  "ogg",
                                                     "wma", "sd2", "aiff", "flac", "opus", "alac"};
constexpr std::array<std::string_view, 10> kVideo = {"mp4", "m4v", "mov",  "avi",  "mkv",
                                                     "mpg", "mts", "webm", "mpeg", "m2ts"};
constexpr std::array<std::string_view, 2> kHeic = {"heic", "heif"};

template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view lowered) {
  return std::find(list.begin(), list.end(), lowered) != list.end();
}

// Lower-cased, valid-UTF-8 extension of the path, if any.
std::optional<std::string> usable_extension(std::string_view path) {
  auto ext = raw_extension(path);
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  return ascii_lower(*ext);
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string_view> final_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") last = part;
    i = slash + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> raw_extension(std::string_view path) {
  auto name = final_component(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::string extension_from_name(std::string_view name) { return usable_extension(name).value_or(""); }

bool is_audio_extension(std::string_view extension) {
  std::size_t start = extension.find_first_not_of('.');
  if (start == std::string_view::npos) return false;
  return in_list(kAudio, ascii_lower(extension.substr(start)));
}

bool is_audio_file(std::string_view path) {
  auto ext = usable_extension(path);
  return ext && is_audio_extension(*ext);
}

bool is_video_file(std::string_view path) {
  auto ext = usable_extension(path);
  return ext && in_list(kVideo, *ext);
}

bool is_heic_file(std::string_view path) {
  auto ext = usable_extension(path);
  return ext && in_list(kHeic, *ext);
}

}  // namespace lumora
