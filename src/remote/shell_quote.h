// Values placed into a shell script for a file server.
#pragma once

#include <string>
#include <string_view>

namespace lumora::remote {

// The text in single quotes, every single quote inside written as '\'' (closed, escaped, reopened),
// so the shell takes every byte literally.
std::string shell_quote(std::string_view text);

}  // namespace lumora::remote
