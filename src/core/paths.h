// The one normal form in which catalogue paths are compared, and the folder-containment test.
//
// Linux paths: comparison is byte for byte, so letter case counts, and a backslash is an ordinary
// file-name character (it is never turned into a separator).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// The path without trailing slashes; a path of one character (such as "/") is returned unchanged.
// Nothing else is cleaned: no ".", "..", double slashes or case are touched.
std::string normalize_catalog_path(std::string_view path);

// An absolute path in its lexical normal form: "." components, repeated and trailing slashes dropped,
// each ".." taking away the name before it ("/.." is "/", as the system reads it). Nothing is looked
// up on disk, so a link is not resolved. Nothing for a relative path.
std::optional<std::string> lexically_normal_path(std::string_view path);

// The key under which a folder keeps its hand-made order: every backslash read as "/", then
// normalize_catalog_path, so "Fotos/2024/" and "Fotos\2024" address one stored order. Only the key is
// folded this way; which assets a folder holds is still decided byte for byte.
std::string folder_order_key(std::string_view folder_path);

// True when `path` is `folder` itself or lies anywhere below it. The root folder "/" holds every
// absolute path.
bool path_is_within_folder(std::string_view path, std::string_view folder);

// The text prepared for a LIKE pattern with backslash as escape character: backslash, percent sign
// and underscore are escaped. Statements declare ESCAPE '\'.
std::string escape_like_pattern(std::string_view text);

// True when both paths are the same sequence of components: repeated separators, a trailing separator
// and "." components make no difference. Nothing is resolved on disk and no case is folded.
bool compare_paths_by_components(std::string_view a, std::string_view b);

// LIKE pattern matching everything strictly below `folder` (escaped folder followed by "/%").
std::string folder_descendants_like_pattern(std::string_view folder);

// The folder that holds `path`: everything before its last "/", or "/" for a name at the top; absent
// when the path has no "/" or is "/" itself.
std::optional<std::string_view> parent_folder(std::string_view path);

// The folder an item at `path` lies in, as the folder tree counts it: trailing "/" of a longer path
// dropped, then its parent_folder.
std::optional<std::string_view> folder_of_item(std::string_view path);

// Components as a path library splits them: a leading "/" is one, each further name one.
std::int64_t path_component_count(std::string_view path);

// The name after the last "/"; the whole path when nothing follows it.
std::string last_path_component(std::string_view path);

}  // namespace lumora
