// The OpenAI image model id rule, and the two preference queries on the service's model list: the
// image models the stored key may use (preferred ones first) and whether the service accepts the
// key at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/result.h"

namespace lumora::ai_services {

// The id trimmed of white space, when it is 10 to 128 characters of a-z, 0-9, "-" and "." that
// begin with "gpt-image-"; otherwise "Ungültige OpenAI-Bildmodell-ID".
Result<std::string> openai_image_model(std::string_view text);

// The image model ids the service lists for the stored key, preferred first, each once.
Result<std::vector<std::string>> list_openai_image_models(CatalogState& state);

// Null when the service accepts the stored key; otherwise its reason, with the key masked.
Status test_openai_api_key(CatalogState& state);

// ---- the readers of the service's replies (also fuzzed) --------------------------------------------

// The ids of a 2xx model list reply, kept and ordered as the list command answers them, or
// "OpenAI-Modellliste ist ungültig" when the reply is no model list.
Result<std::vector<std::string>> read_openai_model_list(std::string_view body);

// The string at "/error/message" of a JSON reply, if there is one.
std::optional<std::string> openai_error_message(std::string_view body);

// The detail the key test shows for a refusal: the error's message, with its code when there is one
// ("{} (Code: {})"), or a sentence saying there were none. Not masked yet.
std::string openai_key_test_detail(std::string_view body);

}  // namespace lumora::ai_services
