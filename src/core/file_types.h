// Recognition of media files by their extension, and the lower-cased extension of a file name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumora {

enum class MediaKind { Image, Audio, Video };

struct MediaExtension {
  std::string_view extension;  // lower case, without the dot
  MediaKind kind;
};

// The one table of supported media extensions (37: images, then audio, then video), which the
// import, the query builder and the catalogue upgrades all read.
std::span<const MediaExtension> media_extensions();

// The kind of a supported extension (ASCII letters compared without case; the extension must be
// valid UTF-8; leading dots are ignored), or nothing for every other extension.
std::optional<MediaKind> media_kind_of_extension(std::string_view extension);
bool is_supported_media_extension(std::string_view extension);

// The extensions of one kind as an SQL list in table order, "('mp3','m4a',…)", to match against
// lower(extension). The text is stable: partial indexes are matched by it.
const std::string& extension_sql_list(MediaKind kind);

// The extension of a path's final component, as it stands (not lower-cased): absent when the path
// has no final component, the component has no dot, or its only dot is the first character; empty
// for a name ending in a dot. Trailing slashes and "." elements are ignored.
std::optional<std::string_view> raw_extension(std::string_view path);

// The final component of a path ("b.mp3" for "a/b.mp3/"), absent for "/", "" and names ending in "..".
std::optional<std::string_view> final_component(std::string_view path);

// Lower-cased extension, or "" when there is none or it is not valid UTF-8.
std::string extension_from_name(std::string_view name);

bool is_audio_extension(std::string_view extension);  // as media_kind_of_extension
bool is_audio_file(std::string_view path);
bool is_video_file(std::string_view path);
bool is_heic_file(std::string_view path);

// The MIME type of a file name by its extension (any case), "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view file_name);

// ASCII letters A–Z lowered, every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace lumora
