#include "imaging/panorama.h"

#include <unordered_set>

#include "catalog/database.h"
#include "core/json_errors.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "imaging/generated_file_names.h"

namespace lumora::imaging::panorama {
namespace {

std::string file_name_text(std::string_view path) {
  FileNameParts parts;
  return split_file_name(path, parts) ? to_utf8_lossy(parts.name) : std::string();
}

// Compares two paths component by component, an absolute one before a relative one; repeated
// separators and "." components make no difference.
int compare_components(std::string_view a, std::string_view b) {
  bool root_a = a.starts_with('/');
  bool root_b = b.starts_with('/');
  if (root_a != root_b) return root_a ? -1 : 1;
  auto next = [](std::string_view& path) -> std::optional<std::string_view> {
    while (!path.empty()) {
      auto end = path.find('/');
      std::string_view part = path.substr(0, end);
      path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
      if (!part.empty() && part != ".") return part;
    }
    return std::nullopt;
  };
  for (;;) {
    auto x = next(a);
    auto y = next(b);
    if (!x || !y) return x ? 1 : y ? -1 : 0;
    if (int c = x->compare(*y); c != 0) return c < 0 ? -1 : 1;
  }
}

const Json& required_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) throw Error(std::string("missing field `") + key + "`");
  return *found;
}

std::string string_member(const Json& object, const char* key) {
  const Json& value = required_member(object, key);
  if (!value.is_string()) throw Error(json_type_error(value, "a string"));
  return value.get<std::string>();
}

std::int64_t id_member(const Json& object) {
  const Json& value = required_member(object, "asset_id");
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
    throw Error("invalid value: integer `" + value.dump() + "`, expected i64");
  if (!value.is_number_integer()) throw Error(json_type_error(value, "i64"));
  return value.get<std::int64_t>();
}

}  // namespace

std::string sources_json(const std::vector<Source>& sources) {
  Json list = Json::array();
  for (const auto& s : sources) {
    list.push_back(Json{{"asset_id", s.asset_id},
                        {"asset_uuid", optional_json(s.asset_uuid)},
                        {"filename", s.filename},
                        {"path", s.path}});
  }
  return list.dump();
}

Result<std::vector<Source>> parse_sources(std::string_view text) {
  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return parsed.error();
  return catch_error([&] {
    const Json& list = *parsed;
    if (!list.is_array()) throw Error(json_type_error(list, "a sequence"));
    std::vector<Source> sources;
    sources.reserve(list.size());
    for (const auto& item : list) {
      if (!item.is_object()) throw Error(json_type_error(item, "struct Source"));
      Source s;
      s.asset_id = id_member(item);
      auto uuid = item.find("asset_uuid");
      if (uuid != item.end() && !uuid->is_null()) {
        if (!uuid->is_string()) throw Error(json_type_error(*uuid, "a string"));
        s.asset_uuid = uuid->get<std::string>();
      }
      s.filename = string_member(item, "filename");
      s.path = string_member(item, "path");
      sources.push_back(std::move(s));
    }
    return sources;
  });
}

Result<std::string> output_path(const std::vector<SourceImage>& sources) {
  if (sources.empty()) return Error(kNoSources);
  const SourceImage* base = &sources.front();
  std::string base_name = file_name_text(base->path);
  for (std::size_t i = 1; i < sources.size(); ++i) {
    std::string name = file_name_text(sources[i].path);
    int by_name = natural_filename_collate(name, base_name);
    if (by_name > 0 || (by_name == 0 && compare_components(sources[i].path, base->path) >= 0)) {
      base = &sources[i];
      base_name = std::move(name);
    }
  }
  // The base's path with the first source's extension in place of its own.
  FileNameParts first;
  std::string_view ext = split_file_name(sources.front().path, first) ? first.extension : std::string_view();
  std::string_view path = base->path;
  FileNameParts named;
  if (!split_file_name(path, named)) return unique_generated_jpg_path(path, "pan");
  std::string target(path.substr(0, named.name.data() - path.data()));
  target += std::string(named.stem) + "." + (ext.empty() ? std::string("jpg") : std::string(ext));
  return unique_generated_jpg_path(target, "pan");
}

Status store_sources(db::Connection& db, std::int64_t panorama_id, const std::vector<SourceImage>& sources) {
  return catch_error([&] {
    std::vector<Source> list;
    list.reserve(sources.size());
    db::Statement uuid(db, "SELECT NULLIF(asset_uuid, '') FROM assets WHERE id=?1");
    for (const auto& image : sources) {
      uuid.reset();
      uuid.bind(1, image.asset_id);
      if (!uuid.step()) throw Error("Query returned no rows");
      list.push_back(
          Source{image.asset_id, uuid.opt_text(0), file_name_text(image.path), to_utf8_lossy(image.path)});
    }
    db::execute(db, "UPDATE assets SET panorama_sources=?1 WHERE id=?2", sources_json(list), panorama_id);
    return Unit{};
  });
}

}  // namespace lumora::imaging::panorama

namespace lumora::imaging {

Result<Json> panorama_source_asset_ids(const CatalogState& state, std::int64_t id) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&]() -> Json {
    db::Statement row(*db, "SELECT panorama_sources FROM assets WHERE id=?1");
    row.bind(1, id);
    if (!row.step()) throw Error("Query returned no rows");
    auto stored = row.opt_text(0);
    Json ids = Json::array();
    if (!stored) return ids;
    auto sources = panorama::parse_sources(*stored);
    if (!sources) throw Error(panorama::kUnreadableSources + sources.error_message());
    db::Statement by_uuid(*db, "SELECT id FROM assets WHERE asset_uuid=?1 AND trash_original_path IS NULL");
    db::Statement by_path(*db, "SELECT id FROM assets WHERE path=?1 AND trash_original_path IS NULL");
    std::unordered_set<std::int64_t> seen;
    for (const auto& source : *sources) {
      bool has_uuid = source.asset_uuid && !source.asset_uuid->empty();
      db::Statement& lookup = has_uuid ? by_uuid : by_path;
      lookup.reset();
      if (has_uuid) {
        lookup.bind(1, *source.asset_uuid);
      } else {
        lookup.bind(1, normalize_catalog_path(source.path));
      }
      if (lookup.step() && seen.insert(lookup.int64(0)).second) ids.push_back(lookup.int64(0));
    }
    return ids;
  });
}

}  // namespace lumora::imaging
