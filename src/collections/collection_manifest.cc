/*
 * Converts between an exported collection tree and its JSON text, and derives names, counts and
 * the order text from such a tree. Writing builds a JSON value by recursion and dumps it; reading
 * parses the text, then checks the fields record by record on the way down. Inside the reader,
 * failures are thrown as errors, and the public functions turn them into results at their
 * boundary. The tree walks go through a node's own members before its children, so they agree on
 * the order.
 */
#include "collections/collection_manifest.h"

#include <limits>

#include "core/file_types.h"
#include "core/json_errors.h"
#include "core/utf8.h"
#include "runtime/runtime.h"

namespace lumora::collections {

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const std::string& collection_format_tag() {
  static const std::string tag = std::string(runtime::kAppIdentifier) + ".collection";
  return tag;
}

const std::string& slideshow_format_tag() {
  static const std::string tag = std::string(runtime::kAppIdentifier) + ".slideshow";
  return tag;
}

// The path is made valid UTF-8 here because file names may hold arbitrary bytes, which a strict
// JSON dump refuses.
void to_json(Json& out, const CollectionTransferResult& result) {
  out = Json::object();
  out["path"] = to_utf8_lossy(result.path);
  out["collections"] = result.collections;
  out["assets"] = result.assets;
  out["missing_assets"] = result.missing_assets;
}

ExportedCollectionManifest collection_manifest(ExportedCollectionNode tree, std::int64_t exported_at) {
  ExportedCollectionManifest manifest;
  manifest.format = collection_format_tag();
  manifest.version = 1;
  manifest.exported_at = exported_at;
  manifest.collection = std::move(tree);
  return manifest;
}

// ---- writing -------------------------------------------------------------------------------------

namespace {

constexpr const char* kTooDeepText = "Die Sammlung ist zu tief verschachtelt";

// Writes a node with its subtree. The member's catalogue `id` is left out on purpose: it means
// nothing in another catalogue, and the import matches by path.
Json node_json(const ExportedCollectionNode& node) {
  Json out = Json::object();
  out["name"] = node.name;
  Json assets = Json::array();
  for (const auto& a : node.assets) {
    Json m = Json::object();
    m["path"] = a.path;
    m["filename"] = a.filename;
    m["width"] = optional_json(a.width);
    m["height"] = optional_json(a.height);
    m["file_size"] = a.file_size;
    m["modified_at"] = a.modified_at;
    m["captured_at"] = optional_json(a.captured_at);
    m["rating"] = a.rating;
    m["position"] = a.position;
    assets.push_back(std::move(m));
  }
  out["assets"] = std::move(assets);
  Json children = Json::array();
  for (const auto& child : node.children) children.push_back(node_json(child));
  out["children"] = std::move(children);
  return out;
}

}  // namespace

Result<std::string> write_collection_manifest(const ExportedCollectionManifest& manifest) {
  Json out = Json::object();
  out["format"] = manifest.format;
  out["version"] = manifest.version;
  out["exported_at"] = manifest.exported_at;
  out["collection"] = node_json(manifest.collection);
  // nlohmann's pretty form is exactly the file's: two blanks, ": ", "[]" for an empty array, UTF-8 kept
  // and only the quotation mark, the backslash and control characters escaped.
  return catch_error([&] { return out.dump(2, ' ', false, Json::error_handler_t::strict); });
}

// ---- reading -------------------------------------------------------------------------------------

namespace {

// The members of one object, each looked up by key; the messages name the key as the format's
// other readers do.
class Fields {
 public:
  // Throws unless the value is a JSON object, with `record` naming the expected type in the
  // message. A reference to the value is kept, so the parsed document must outlive this object.
  Fields(const Json& value, const char* record) : object_(value) {
    if (!value.is_object()) throw Error(json_type_error(value, std::string("struct ") + record));
  }

  // A null pointer means the key is absent. A key holding JSON null is found, so `required`
  // accepts it and the type check that follows refuses it.
  const Json* find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  const Json& required(const char* key) const {
    const Json* value = find(key);
    if (!value) throw Error(std::string("missing field `") + key + "`");
    return *value;
  }

  std::string string(const char* key) const {
    const Json& v = required(key);
    if (!v.is_string()) throw Error(json_type_error(v, "a string"));
    return v.get<std::string>();
  }
  std::int64_t integer(const char* key) const { return as_i64(required(key)); }
  // Absent and null are the same.
  std::optional<std::int64_t> optional_integer(const char* key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return as_i64(*v);
  }
  const Json& array(const char* key) const {
    const Json& v = required(key);
    if (!v.is_array()) throw Error(json_type_error(v, "a sequence"));
    return v;
  }

 private:
  static std::int64_t as_i64(const Json& v) {
    // The parser stores non-negative integers as unsigned, so the upper limit must be tested
    // before the cast: 9223372036854775807 passes, 9223372036854775808 is refused. Negative
    // numbers take the signed branch below, and a real such as 3.0 fails as the wrong type.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw Error("invalid value: integer `" + v.dump() + "`, expected i64");
      return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    throw Error(json_type_error(v, "i64"));
  }

  const Json& object_;
};

ExportedCollectionAsset read_asset(const Json& value) {
  Fields f(value, "ExportedCollectionAsset");
  ExportedCollectionAsset a;
  a.path = f.string("path");
  a.filename = f.string("filename");
  a.width = f.optional_integer("width");
  a.height = f.optional_integer("height");
  a.file_size = f.integer("file_size");
  a.modified_at = f.integer("modified_at");
  a.captured_at = f.optional_integer("captured_at");
  a.rating = f.integer("rating");
  a.position = f.integer("position");
  return a;
}

// `depth` counts collections from 1 at the root, so a chain of 200 is read and the 201st throws.
// The test comes before anything else in the node, which bounds this recursion and, for trees read
// here, the later walks as well.
ExportedCollectionNode read_node(const Json& value, int depth) {
  if (depth > kManifestMaxDepth) throw Error(kTooDeepText);
  Fields f(value, "ExportedCollectionNode");
  ExportedCollectionNode node;
  node.name = f.string("name");
  const Json& assets = f.array("assets");
  node.assets.reserve(assets.size());
  for (const Json& a : assets) node.assets.push_back(read_asset(a));
  const Json& children = f.array("children");
  node.children.reserve(children.size());
  for (const Json& c : children) node.children.push_back(read_node(c, depth + 1));
  return node;
}

}  // namespace

Result<ExportedCollectionManifest> read_collection_manifest(std::string_view text) {
  auto parsed = parse_json_unique_keys(text);
  // The parser has a nesting limit of its own, and each collection level costs two JSON levels,
  // the object and its `children` array. Both limits are reported with the same text, so the user
  // sees one message whichever is reached first.
  if (!parsed && parsed.error_message().starts_with(kJsonTooDeep)) return Error(kTooDeepText);
  if (!parsed) return parsed.error();
  return catch_error([&] {
    Fields f(*parsed, "ExportedCollectionManifest");
    ExportedCollectionManifest manifest;
    manifest.format = f.string("format");
    manifest.version = f.integer("version");
    manifest.exported_at = f.integer("exported_at");
    manifest.collection = read_node(f.required("collection"), 1);
    return manifest;
  });
}

// ---- walks over a tree ---------------------------------------------------------------------------

bool is_audio_collection(const ExportedCollectionNode& node, bool& member_seen) {
  // Stops at the first member that is not audio. A tree without members also returns true, but
  // leaves `member_seen` untouched, which is how the caller tells an empty collection from a music
  // collection.
  for (const auto& member : node.assets) {
    member_seen = true;
    // The extension is read from the file name of the path; a name whose only dot leads has none.
    std::string_view path = member.path;
    // The folder part is cut off first so that a dot in a folder name is not taken for an
    // extension: "/a.mp3/track" has none, while "/m/a.b.flac" gives "flac".
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension) || !is_audio_extension(extension)) return false;
  }
  for (const auto& child : node.children) {
    if (!is_audio_collection(child, member_seen)) return false;
  }
  return true;
}

// Counts the node itself as one. A root with 2 members and one child with 3 gives (2, 5); a file
// that is a member in both places counts twice.
std::pair<std::uint64_t, std::uint64_t> exported_tree_counts(const ExportedCollectionNode& node) {
  std::uint64_t nodes = 1;
  std::uint64_t members = node.assets.size();
  for (const auto& child : node.children) {
    auto [n, m] = exported_tree_counts(child);
    nodes += n;
    members += m;
  }
  return {nodes, members};
}

void order_file_names(const ExportedCollectionNode& node, std::vector<std::string>& names) {
  for (const auto& member : node.assets) names.push_back(member.filename);
  for (const auto& child : node.children) order_file_names(child, names);
}

// A tree without members gives an empty text, and a single name stands without any line feed.
std::string order_file_text(const ExportedCollectionNode& node) {
  std::vector<std::string> names;
  order_file_names(node, names);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += '\n';
    text += names[i];
  }
  return text;
}

std::string sanitize_export_name(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  while (!name.empty()) {
    Utf8Step step = decode_utf8(name);
    char32_t c = step.code_point;
    // Bytes that do not decode are never matched against the forbidden characters; they are copied
    // through unchanged by the branch below.
    bool bad = step.valid && (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'*' || c == U'/' ||
                              c == U':' || c == U'<' || c == U'>' || c == U'?' || c == U'\\' || c == U'|');
    if (bad) {
      replaced += '_';
    } else {
      replaced.append(name.substr(0, step.length));
    }
    name.remove_prefix(step.length);
  }
  // Trimming follows the replacement, so a leading tab has already become "_" and stays: a tab
  // followed by "Mix " gives "_Mix". A name of blanks alone ends up empty and takes the fallback.
  std::string trimmed(trim_unicode_whitespace(replaced));
  return trimmed.empty() ? std::string("Sammlung") : trimmed;
}

}  // namespace lumora::collections
