// Retouching catalogue images through the OpenAI image service: one source is edited by the user's
// instruction, several are joined into a panorama. The result is a new file beside the (base)
// source, catalogued right after the first source with the model and instruction that made it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_services/ai_output.h"
#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/result.h"
#include "imaging/panorama.h"
#include "platform/process.h"
#include "runtime/runtime.h"

namespace lumora::ai_services {

// One source as it is sent: its checked, open file, its asset and the content type of its part.
struct PreparedSource {
  std::string path;
  std::int64_t asset_id = 0;
  std::string content_type;
  platform::Fd file;
  std::uint64_t size = 0;
};

// The command: checks everything before anything is sent, asks the service and catalogues its
// picture.
Result<GeneratedOutput> retouch_images_with_openai(runtime::Runtime& app, CatalogState& state,
                                                   const std::vector<std::int64_t>& asset_ids,
                                                   const std::string& instruction,
                                                   const std::optional<std::string>& model,
                                                   const std::optional<AiOutputOptions>& output);

// Writes the decoded picture beside its source under a free "ki" (one source) or "pan" (several)
// name, catalogues it after the first source and records model, instruction and panorama sources.
// A failure after the write leaves the file and the rows written before.
Result<GeneratedOutput> finish_openai_retouch(runtime::Runtime& app, const CatalogState& state,
                                              const std::vector<imaging::panorama::SourceImage>& sources,
                                              const std::string& model, const std::string& instruction,
                                              std::string_view image);

// UPDATE assets SET ai_model, ai_prompt; an id without a row changes nothing.
Status set_asset_ai_generation(db::Connection& db, std::int64_t asset_id, const std::string& model,
                               const std::string& prompt);

// The picture of a 2xx reply as Base64-decoded bytes, or the message for a reply without one.
Result<std::string> read_openai_image_reply(std::string_view body);

}  // namespace lumora::ai_services
