// Recognition of media files by their extension, and the lower-cased extension of a file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// The extension of a path's final component, as it stands (not lower-cased): absent when the path
// has no final component, the component has no dot, or its only dot is the first character; empty
// for a name ending in a dot. Trailing slashes and "." elements are ignored.
std::optional<std::string_view> raw_extension(std::string_view path);

// The final component of a path ("b.mp3" for "a/b.mp3/"), absent for "/", "" and names ending in "..".
std::optional<std::string_view> final_component(std::string_view path);

// Lower-cased extension, or "" when there is none or it is not valid UTF-8.
std::string extension_from_name(std::string_view name);

bool is_audio_extension(std::string_view extension);  // leading dots are ignored
bool is_audio_file(std::string_view path);
bool is_video_file(std::string_view path);
bool is_heic_file(std::string_view path);

// ASCII letters A–Z lowered, every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace lumora
