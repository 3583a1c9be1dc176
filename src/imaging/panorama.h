// A panorama made from several catalogue images remembers its sources in its own row (the column
// panorama_sources of assets), so that the page can point at them later. A source is found again by
// its asset UUID, which survives moves and renames inside the catalogue, and by its path only when it
// had none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::imaging::panorama {

inline constexpr const char* kNoSources = "Panorama benötigt Quellbilder";
// Put before the reader's own text when a stored list cannot be read: the catalogue may come from
// anywhere, and the page shows the text in its status line.
inline constexpr const char* kUnreadableSources = "Gespeicherte Panorama-Quellen sind ungültig: ";

// One source image as the panorama's row keeps it. Texts hold the path's bytes with invalid UTF-8
// replaced by U+FFFD.
struct Source {
  std::int64_t asset_id = 0;
  std::optional<std::string> asset_uuid;  // none when the source row had no UUID
  std::string filename;
  std::string path;

  bool operator==(const Source&) const = default;
};

// An image as it is sent to be joined: its file and its asset.
struct SourceImage {
  std::string path;
  std::int64_t asset_id = 0;
};

// The stored form: a compact JSON array of objects with the members asset_id, asset_uuid (null when
// none), filename and path, in list order.
std::string sources_json(const std::vector<Source>& sources);

// Reads the stored form back. A missing or null asset_uuid is none; the other three members are
// required, one of the four given twice is refused, and unknown members are passed over whatever
// they hold. The error is the reader's own (English) text.
Result<std::vector<Source>> parse_sources(std::string_view text);

// Where the panorama file goes: beside the source whose file name is naturally greatest (ties go to
// the later full path, then to the later source), named after it with the tag "pan" and the first
// source's extension ("jpg" when it has none), never over an existing entry.
Result<std::string> output_path(const std::vector<SourceImage>& sources);

// The path output_path names its candidates after (TaggedNames with the tag "pan" beside it): the
// chosen source's path with the first source's extension.
Result<std::string> output_base(const std::vector<SourceImage>& sources);

// Records the sources of a catalogued panorama, replacing any list it had. Each source row must
// still exist; otherwise, or on any database error, nothing is written and the error text returned.
Status store_sources(db::Connection& db, std::int64_t panorama_id, const std::vector<SourceImage>& sources);

}  // namespace lumora::imaging::panorama

namespace lumora::imaging {

// The command: the current ids of the panorama's sources that are still catalogued and not in the
// Trash, each once, in stored order; an empty list for an asset that is no panorama. Fails with
// "Query returned no rows" for an unknown id.
Result<Json> panorama_source_asset_ids(const CatalogState& state, std::int64_t id);

}  // namespace lumora::imaging
