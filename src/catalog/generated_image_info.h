// One-shot upgrade that gives derived images (crops, processed versions named after their source with a
// suffix) the capture information of their source image where their own fields are empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/sqlite.h"

namespace lumora {

struct ImageRow {
  std::int64_t id = 0;
  std::string path;
};

// (lower-cased folder text, lower-cased stem) → the (id, lower-cased extension) of the images with
// that folder and stem, in processing order.
using GeneratedCandidateMap =
    std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::int64_t, std::string>>>;

// Runs the upgrade once per file: reads every image, finds each derived image's source by name in the
// same folder and copies the empty fields over, all with the flag in one immediate transaction.
// Does nothing when the flag is present. Throws SQLite's text; after a failure nothing has changed.
void migrate_generated_image_info(db::Connection& db);

// The copy itself, for `rows` in processing order (shortest path first). Writes the flag at the end.
// Runs inside the caller's transaction.
void inherit_source_info_for_generated(db::Connection& db, const std::vector<ImageRow>& rows,
                                       const GeneratedCandidateMap& candidates);

// The lower-cased stem of the image a derived image was made from, by its stem: "img_0001_crop_2" →
// "img_0001", "img_0001-topaz-2x-3" → "img_0001". `lower_stem` is `stem` ASCII-lower-cased.
std::optional<std::string> generated_source_stem(std::string_view lower_stem, std::string_view stem);

}  // namespace lumora
