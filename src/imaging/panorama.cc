/*
 * Writes a panorama's list of sources into its catalogue row as JSON, turns that list back into
 * current asset ids, and derives the output path from the source paths. Reading goes through a
 * streaming parser that hands each finished source to a callback: parse_sources collects them,
 * while panorama_source_asset_ids looks each one up at once. Callbacks run before the rest of the
 * text has been checked, so a caller must drop what it gathered when the read ends in an error.
 */
#include "imaging/panorama.h"

#include <functional>
#include <unordered_set>

#include "catalog/database.h"
#include "core/json_errors.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "imaging/generated_file_names.h"

namespace lumora::imaging::panorama {
namespace {

// Empty for a path that cannot be split. The lossy conversion may change bytes, so the result
// serves for comparing and storing, not for opening a file.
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
  // Takes the view by reference, so each call shortens `a` or `b` itself: "a//./b" gives "a", then
  // "b", then nothing.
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
    // The path that runs out first is the smaller, so "/a" comes before "/a/b".
    if (!x || !y) return x ? 1 : y ? -1 : 0;
    // Comparing whole strings would differ: '-' sorts before '/', putting "a-b/x" ahead of "a/x",
    // while here "a" comes before "a-b".
    if (int c = x->compare(*y); c != 0) return c < 0 ? -1 : 1;
  }
}

// Reads the stored list one source at a time and hands each on as soon as it is complete, so that a
// list of any length costs no more memory than its longest source. The errors are worded as the
// catalogue's other record readers word theirs.
class SourceReader : public nlohmann::json_sax<Json> {
 public:
  explicit SourceReader(const std::function<void(Source&&)>& take) : take_(take) {}

  std::string error;

  // Scalars are wrapped in a Json so that one function can check both place and type, and show the
  // value in its error.
  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  bool binary(binary_t& v) override { return value(Json::binary(std::move(v))); }

  bool start_array(std::size_t) override {
    if (skipping_ > 0 || (depth_ == 2 && !known())) return skip_into();
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    // Reached in the list or in a known member, where no array may stand. The empty array stands
    // in for the real one, whose elements have not been read yet.
    return refuse(Json::array());
  }
  bool end_array() override {
    if (skipping_ > 0) return skip_out();
    depth_ = 0;
    return true;
  }
  bool start_object(std::size_t) override {
    if (skipping_ > 0 || (depth_ == 2 && !known())) return skip_into();
    if (depth_ != 1) return refuse(Json::object());
    depth_ = 2;
    // The previous source was moved out when it was handed on, so a new one is built, and clearing
    // given_ makes the required members required again.
    source_ = Source{};
    given_ = 0;
    return true;
  }
  bool key(string_t& name) override {
    // Keys inside a skipped value must not touch member_ or given_; otherwise a nested "path"
    // would count as a duplicate of the source's own.
    if (skipping_ > 0) return true;
    member_ = member_index(name);
    if (member_ < kMembers) {
      if (given_ & (1u << member_)) return fail("duplicate field `" + name + "`");
      given_ |= 1u << member_;
    }
    return true;
  }
  bool end_object() override {
    if (skipping_ > 0) return skip_out();
    // asset_uuid is left out because it is optional: without it given_ is 1 + 4 + 8 = 13, which
    // passes. If several are missing, the first in this order is named.
    for (unsigned m : {kAssetId, kFilename, kPath}) {
      if (!(given_ & (1u << m))) return fail(std::string("missing field `") + kNames[m] + "`");
    }
    depth_ = 1;
    take_(std::move(source_));
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Keeps a handler's own error if one is already set.
    if (error.empty()) error = e.what();
    return false;
  }

 private:
  // Each number is an index into kNames and also a bit position in given_, so the two lists must
  // stay in step. kMembers doubles as the mark for an unknown member.
  static constexpr unsigned kAssetId = 0, kUuid = 1, kFilename = 2, kPath = 3, kMembers = 4;
  static constexpr const char* kNames[kMembers] = {"asset_id", "asset_uuid", "filename", "path"};

  static unsigned member_index(const std::string& name) {
    for (unsigned m = 0; m < kMembers; ++m) {
      if (name == kNames[m]) return m;
    }
    return kMembers;
  }
  bool known() const { return member_ < kMembers; }

  // A value where the reader stands: the whole list, one source, or a member of a source.
  bool value(Json v) {
    if (skipping_ > 0 || (depth_ == 2 && !known())) return true;
    if (depth_ != 2) return refuse(v);
    switch (member_) {
      case kAssetId:
        // The parser delivers non-negative integers as unsigned, so the range is checked before
        // the conversion: 9223372036854775807 passes, and 9223372036854775808, which would turn
        // negative, is refused.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
          return fail("invalid value: integer `" + v.dump() + "`, expected i64");
        if (!v.is_number_integer()) return fail(json_type_error(v, "i64"));
        source_.asset_id = v.get<std::int64_t>();
        return true;
      case kUuid:
        // Null leaves the optional empty, yet its bit in given_ is set, so a second asset_uuid is
        // still a duplicate. An empty string is kept as text here.
        if (v.is_null()) return true;
        if (!v.is_string()) return fail(json_type_error(v, "a string"));
        source_.asset_uuid = v.get<std::string>();
        return true;
      default:
        if (!v.is_string()) return fail(json_type_error(v, "a string"));
        (member_ == kFilename ? source_.filename : source_.path) = v.get<std::string>();
        return true;
    }
  }
  // A value of the wrong kind for where it stands.
  bool refuse(const Json& v) {
    if (depth_ == 0) return fail(json_type_error(v, "a sequence"));
    if (depth_ == 1) return fail(json_type_error(v, "struct Source"));
    return fail(json_type_error(v, member_ == kAssetId ? "i64" : "a string"));
  }
  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }
  // Members the stored form does not know are passed over, whatever they hold.
  bool skip_into() {
    // A count rather than a flag, because skipped values nest: [[1],{}] takes it through 1, 2, 1,
    // 2, 1, 0, and normal reading resumes at 0.
    ++skipping_;
    return true;
  }
  bool skip_out() {
    --skipping_;
    return true;
  }

  // Held by reference, so the function must outlive the reader.
  const std::function<void(Source&&)>& take_;
  int depth_ = 0;  // 0 outside the list, 1 in the list, 2 in a source
  std::size_t skipping_ = 0;
  unsigned member_ = kMembers;
  unsigned given_ = 0;
  Source source_;
};

Status read_sources(std::string_view text, const std::function<void(Source&&)>& take) {
  SourceReader reader(take);
  // Text after the end of the list also makes this fail, by which time every source has already
  // been passed to `take`.
  if (Json::sax_parse(text, &reader)) return success();
  return Error(reader.error.empty() ? "invalid JSON" : reader.error);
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
  // dump() throws on invalid UTF-8, which is why store_sources converts names and paths before
  // they get here.
  return list.dump();
}

Result<std::vector<Source>> parse_sources(std::string_view text) {
  std::vector<Source> sources;
  auto read = read_sources(text, [&](Source&& s) { sources.push_back(std::move(s)); });
  // Sources read before the error are dropped with the vector.
  if (!read) return read.error();
  return sources;
}

Result<std::string> output_path(const std::vector<SourceImage>& sources) {
  auto base = output_base(sources);
  if (!base) return base.error();
  return unique_generated_jpg_path(*base, "pan");
}

Result<std::string> output_base(const std::vector<SourceImage>& sources) {
  if (sources.empty()) return Error(kNoSources);
  const SourceImage* base = &sources.front();
  std::string base_name = file_name_text(base->path);
  for (std::size_t i = 1; i < sources.size(); ++i) {
    std::string name = file_name_text(sources[i].path);
    int by_name = natural_filename_collate(name, base_name);
    // The >= lets a later source win a full tie. With "/a/x.jpg" and "/b/x.jpg" the names are
    // equal, so the paths decide and the second is chosen.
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
  if (!split_file_name(path, named)) return std::string(path);
  // named.name points into `path`, so the pointer difference is the length of the folder part. For
  // "/p/b.png" it is 3; with a first source "a.tif" the result is "/p/b.tif".
  std::string target(path.substr(0, named.name.data() - path.data()));
  target += std::string(named.stem) + "." + (ext.empty() ? std::string("jpg") : std::string(ext));
  return target;
}

Status store_sources(db::Connection& db, std::int64_t panorama_id, const std::vector<SourceImage>& sources) {
  return catch_error([&] {
    std::vector<Source> list;
    list.reserve(sources.size());
    // NULLIF makes an empty UUID read as none, so such a source is later looked up by its path.
    db::Statement uuid(db, "SELECT NULLIF(asset_uuid, '') FROM assets WHERE id=?1");
    for (const auto& image : sources) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      uuid.reset();
      uuid.bind(1, image.asset_id);
      if (!uuid.step()) throw Error("Query returned no rows");
      list.push_back(
          Source{image.asset_id, uuid.opt_text(0), file_name_text(image.path), to_utf8_lossy(image.path)});
    }
    // The only write, made after every source has been found, so a missing one leaves the old list
    // in place.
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
    Json ids = Json::array();
    if (row.is_null(0)) return ids;
    // Read in place: the stored text may be large, and each source is looked up as soon as it is read.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), 0));
    // The view points into SQLite's buffer, which lasts only until `row` is stepped, reset or
    // finalized. The lookups below therefore use statements of their own.
    std::string_view stored(bytes ? bytes : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), 0)));
    db::Statement by_uuid(*db, "SELECT id FROM assets WHERE asset_uuid=?1 AND trash_original_path IS NULL");
    db::Statement by_path(*db, "SELECT id FROM assets WHERE path=?1 AND trash_original_path IS NULL");
    std::unordered_set<std::int64_t> seen;
    auto read = panorama::read_sources(stored, [&](panorama::Source&& source) {
      // A source with a UUID is never looked up by its path, even when the UUID finds nothing.
      bool has_uuid = source.asset_uuid && !source.asset_uuid->empty();
      db::Statement& lookup = has_uuid ? by_uuid : by_path;
      lookup.reset();
      if (has_uuid) {
        lookup.bind(1, *source.asset_uuid);
      } else {
        lookup.bind(1, normalize_catalog_path(source.path));
      }
      // A source that finds no row is left out without an error. Two sources may lead to the same
      // asset: ids 7, 3, 7 give [7, 3].
      if (lookup.step() && seen.insert(lookup.int64(0)).second) ids.push_back(lookup.int64(0));
    });
    // Throwing discards the ids already found, so a damaged list gives no partial answer.
    if (!read) throw Error(panorama::kUnreadableSources + read.error_message());
    return ids;
  });
}

}  // namespace lumora::imaging
