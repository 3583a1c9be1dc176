// The size and quality of the picture the OpenAI image service is asked to return, as the request's
// `size` and `quality` values, or the German reason they cannot be asked for. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace lumora::ai_services {

// The command argument `output`: both members required when it is given.
struct AiOutputOptions {
  std::string size;     // "auto", "original", "1536", "2048", "2560", "3840"
  std::string quality;  // "low", "medium", "high", "auto", "xhigh", "max"
};

void from_json(const Json& json, AiOutputOptions& options);

namespace ai_output {

// "auto", or "{W}x{H}" for the first source's pixel size: the aspect ratio kept, multiples of 16, at
// most 3840 a side, between 655,360 and 8,294,400 pixels, never beyond 3:1.
Result<std::string> dimensions(std::int64_t width, std::int64_t height, std::string_view size);

// The quality text itself ("medium" without options); "xhigh" and "max" need a 2.5 model.
Result<std::string> quality(std::string_view model, const std::optional<AiOutputOptions>& options);

}  // namespace ai_output
}  // namespace lumora::ai_services
