/*
 * Classifies paths and names by their extension: image, audio or video, HEIC or not, and a MIME
 * type. Path questions go through final_component and raw_extension, which cut views out of the
 * path, then usable_extension, which makes a lower-cased copy for the lookups. kMediaExtensions
 * decides the media kind both for the C++ checks and for the SQL lists, while mime_type_for has
 * its own table and its own splitting. Nothing here opens a file.
 */
#include "core/file_types.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/utf8.h"

namespace lumora {
namespace {

// Entries must be lower case and without a dot, because lookups compare them with lowered text.
// They are placed between SQL quotes unescaped, so none may contain an apostrophe.
constexpr MediaExtension kMediaExtensions[] = {
    {"jpg", MediaKind::Image},  {"jpeg", MediaKind::Image}, {"png", MediaKind::Image},
    {"webp", MediaKind::Image}, {"tif", MediaKind::Image},  {"tiff", MediaKind::Image},
    {"bmp", MediaKind::Image},  {"gif", MediaKind::Image},  {"heic", MediaKind::Image},
    {"heif", MediaKind::Image}, {"avif", MediaKind::Image}, {"pict", MediaKind::Image},
    {"pct", MediaKind::Image},  {"psd", MediaKind::Image},  {"af", MediaKind::Image},
    {"mp3", MediaKind::Audio},  {"m4a", MediaKind::Audio},  {"aac", MediaKind::Audio},
    {"wav", MediaKind::Audio},  {"aif", MediaKind::Audio},  {"aiff", MediaKind::Audio},
    {"flac", MediaKind::Audio}, {"ogg", MediaKind::Audio},  {"opus", MediaKind::Audio},
    {"wma", MediaKind::Audio},  {"alac", MediaKind::Audio}, {"sd2", MediaKind::Audio},
    {"mp4", MediaKind::Video},  {"m4v", MediaKind::Video},  {"mov", MediaKind::Video},
    {"avi", MediaKind::Video},  {"mkv", MediaKind::Video},  {"webm", MediaKind::Video},
    {"mpg", MediaKind::Video},  {"mpeg", MediaKind::Video}, {"mts", MediaKind::Video},
    {"m2ts", MediaKind::Video},
};
constexpr std::array<std::string_view, 2> kHeic = {"heic", "heif"};

std::string sql_list_of(MediaKind kind) {
  std::string out = "(";
  for (const auto& entry : kMediaExtensions) {
    if (entry.kind != kind) continue;
    // Anything beyond the opening bracket means an entry precedes, hence the comma.
    if (out.size() > 1) out += ',';
    out += "'" + std::string(entry.extension) + "'";
  }
  return out + ")";
}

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

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Empty parts and "." are skipped, so "/music/a.mp3/./" gives "a.mp3". A path ending in ".." gives
// nothing, as its text does not show the name it leads to. The result is a view into `path`, which
// must outlive it.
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
  // ".bashrc" has no extension, "name." has an empty one and "a.tar.gz" has "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

// Empty for a missing extension, for one that is not valid UTF-8 and for a name that ends in a
// dot.
std::string extension_from_name(std::string_view name) { return usable_extension(name).value_or(""); }

std::span<const MediaExtension> media_extensions() { return kMediaExtensions; }

std::optional<MediaKind> media_kind_of_extension(std::string_view extension) {
  // Leading dots are optional: ".JPG" and "jpg" both give Image. Text that is empty or made of
  // dots alone gives nothing.
  std::size_t start = extension.find_first_not_of('.');
  if (start == std::string_view::npos || !is_valid_utf8(extension)) return std::nullopt;
  std::string lowered = ascii_lower(extension.substr(start));
  for (const auto& entry : kMediaExtensions) {
    if (entry.extension == lowered) return entry.kind;
  }
  return std::nullopt;
}

bool is_supported_media_extension(std::string_view extension) {
  return media_kind_of_extension(extension).has_value();
}

const std::string& extension_sql_list(MediaKind kind) {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const std::string image = sql_list_of(MediaKind::Image), audio = sql_list_of(MediaKind::Audio),
                           video = sql_list_of(MediaKind::Video);
  switch (kind) {
    case MediaKind::Image:
      return image;
    case MediaKind::Audio:
      return audio;
    case MediaKind::Video:
      break;
  }
  return video;
}

bool is_audio_extension(std::string_view extension) {
  // An empty optional compares unequal to every kind, so an unknown extension answers false.
  return media_kind_of_extension(extension) == MediaKind::Audio;
}

bool is_audio_file(std::string_view path) {
  auto ext = usable_extension(path);
  return ext && is_audio_extension(*ext);
}

bool is_video_file(std::string_view path) {
  auto ext = usable_extension(path);
  return ext && media_kind_of_extension(*ext) == MediaKind::Video;
}

// Takes the text after the last dot of the whole string, not of its final component: ".json" gives
// application/json although raw_extension sees no extension there, and "a.b/c" looks up "b/c" and
// falls back. A format added to kMediaExtensions needs an entry here too to get a type of its own.
std::string_view mime_type_for(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext;
  for (char c : name.substr(dot + 1)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},        {"json", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"webp", "image/webp"},       {"avif", "image/avif"},
      {"heic", "image/heic"},     {"tif", "image/tiff"},        {"tiff", "image/tiff"},
      {"ico", "image/x-icon"},    {"woff2", "font/woff2"},      {"woff", "font/woff"},
      {"ttf", "font/ttf"},        {"mp4", "video/mp4"},         {"m4v", "video/mp4"},
      {"mov", "video/quicktime"}, {"webm", "video/webm"},       {"mkv", "video/x-matroska"},
      {"mp3", "audio/mpeg"},      {"m4a", "audio/mp4"},         {"aac", "audio/aac"},
      {"wav", "audio/wav"},       {"flac", "audio/flac"},       {"ogg", "audio/ogg"},
      {"opus", "audio/opus"},     {"txt", "text/plain"},        {"wasm", "application/wasm"},
  };
  for (auto [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

bool is_heic_file(std::string_view path) {
  auto ext = usable_extension(path);
  // usable_extension has already lowered the text, as in_list needs it, so "IMG.HEIC" matches.
  return ext && in_list(kHeic, *ext);
}

}  // namespace lumora
