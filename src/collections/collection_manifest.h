// The collection export format: the records of `manifest.json`, its writer and its strict reader, and
// the small walks over an exported tree that every export shares (counts, order file, music test,
// file-safe names). Pure: no catalogue, no files.
//
// The slideshow folders carry the same `manifest.json`; both format tags live here so that there is one
// application identifier behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lumora::collections {

// "<application id>.collection": the tag of `manifest.json`.
const std::string& collection_format_tag();
// "<application id>.slideshow": the tag of a show folder's `show.json`.
const std::string& slideshow_format_tag();

// One membership as exported. `id` is the catalogue id: kept in memory for the playlist writer,
// never written and never read back.
struct ExportedCollectionAsset {
  std::int64_t id = 0;
  std::string path;
  std::string filename;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::int64_t file_size = 0;
  std::int64_t modified_at = 0;
  std::optional<std::int64_t> captured_at;
  std::int64_t rating = 0;
  std::int64_t position = 0;

  bool operator==(const ExportedCollectionAsset&) const = default;
};

struct ExportedCollectionNode {
  std::string name;
  std::vector<ExportedCollectionAsset> assets;
  std::vector<ExportedCollectionNode> children;

  bool operator==(const ExportedCollectionNode&) const = default;
};

struct ExportedCollectionManifest {
  std::string format;
  std::int64_t version = 1;
  std::int64_t exported_at = 0;
  ExportedCollectionNode collection;

  bool operator==(const ExportedCollectionManifest&) const = default;
};

// The answer of the collection and slideshow exports and imports.
struct CollectionTransferResult {
  std::string path;
  std::uint64_t collections = 0;
  std::uint64_t assets = 0;
  std::uint64_t missing_assets = 0;
};

void to_json(Json& out, const CollectionTransferResult& result);

// A manifest for `tree` exported now: the collection tag, version 1.
ExportedCollectionManifest collection_manifest(ExportedCollectionNode tree, std::int64_t exported_at);

// `manifest.json` as written: pretty, two blanks per level, no line feed at the end, only `"`, `\` and
// characters below U+0020 escaped. Text that is not UTF-8 fails with the JSON writer's text.
Result<std::string> write_collection_manifest(const ExportedCollectionManifest& manifest);

// Reads `manifest.json` strictly: one JSON value and nothing but white space after it, every required
// key once and of its type ("missing field `version`", "duplicate field `name`", "invalid type: …");
// unknown keys are ignored. The `format` tag is not checked here: the callers differ in what they
// accept. Nesting deeper than kManifestMaxDepth collections is refused.
Result<ExportedCollectionManifest> read_collection_manifest(std::string_view text);

// Collections nested deeper than this are no export of ours; the limit keeps the recursive walks
// over a hostile file off the end of the stack.
inline constexpr int kManifestMaxDepth = 200;

// True when every member of the tree has an audio extension; `member_seen` becomes true once a member
// is looked at (the caller sets it to false first). Music needs both.
bool is_audio_collection(const ExportedCollectionNode& node, bool& member_seen);

// (collections, memberships) over the whole tree.
std::pair<std::uint64_t, std::uint64_t> exported_tree_counts(const ExportedCollectionNode& node);

// Appends every member's file name in tree order: the node's own members, then each child's subtree.
void order_file_names(const ExportedCollectionNode& node, std::vector<std::string>& names);

// The names joined by "\n", without one after the last: `slideorder.txt` / `playorder.txt`.
std::string order_file_text(const ExportedCollectionNode& node);

// A non-empty file or folder name: control characters (U+0000–U+001F, U+007F–U+009F) and
// `"*/:<>?\|` become "_", white space is trimmed after that, and nothing left gives "Sammlung".
std::string sanitize_export_name(std::string_view name);

}  // namespace lumora::collections
