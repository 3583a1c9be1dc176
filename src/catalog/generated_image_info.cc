#include "catalog/generated_image_info.h"

#include <algorithm>
#include <array>

#include "catalog/catalog_meta.h"
#include "catalog/upgrade.h"
#include "core/file_types.h"
#include "core/utf8.h"

namespace lumora {
namespace {

// Suffixes the image operations append to a source's stem, in the order they are tried.
constexpr std::array<std::string_view, 9> kGeneratedSuffixes = {
    "-proc", ".ki", "-topaz-2x", "-rect", "-stitch", "-n5", "-n10", "-n20", "-specular"};

// When the derived image's own value counts as empty and the source's value is taken instead.
enum class Empty { Null, NullOrBlank, Zero };

struct Inherited {
  std::string_view column;
  Empty rule;
};

constexpr std::array<Inherited, 17> kInheritedColumns = {{
    {"captured_at", Empty::Null},
    {"manual_captured_date", Empty::NullOrBlank},
    {"rating", Empty::Zero},
    {"camera_make", Empty::NullOrBlank},
    {"camera_model", Empty::NullOrBlank},
    {"lens", Empty::NullOrBlank},
    {"iso", Empty::NullOrBlank},
    {"aperture", Empty::NullOrBlank},
    {"shutter", Empty::NullOrBlank},
    {"focal_length", Empty::NullOrBlank},
    {"gps_latitude", Empty::Null},
    {"gps_longitude", Empty::Null},
    {"gps_area", Empty::NullOrBlank},
    {"location_name", Empty::NullOrBlank},
    {"location_address", Empty::NullOrBlank},
    {"keywords", Empty::NullOrBlank},
    {"ai_prompt", Empty::NullOrBlank},
}};

// One statement per derived image; the values come from the source row as it is at that moment.
std::string inherit_update_sql() {
  std::string sql = "UPDATE assets AS generated SET ";
  for (std::size_t i = 0; i < kInheritedColumns.size(); ++i) {
    std::string col(kInheritedColumns[i].column);
    std::string own = "generated." + col;
    std::string empty = kInheritedColumns[i].rule == Empty::Zero   ? own + "=0"
                        : kInheritedColumns[i].rule == Empty::Null ? own + " IS NULL"
                                                                   : own + " IS NULL OR " + own + "=''";
    if (i > 0) sql += ", ";
    sql += col + "=CASE WHEN " + empty + " THEN source." + col + " ELSE " + own + " END";
  }
  sql += " FROM assets AS source WHERE generated.id=?1 AND source.id=?2";
  return sql;
}

bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct NameParts {
  std::string folder;  // lossy text, ASCII lower-cased
  std::string stem;    // as stored
  std::string extension;
};

// Folder, stem and extension of a path; absent when the path takes no part (no file name, or a stem
// or extension that is not valid UTF-8, or no extension at all).
std::optional<NameParts> name_parts(std::string_view path) {
  auto name = final_component(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view stem = name->substr(0, dot);
  std::string_view extension = name->substr(dot + 1);
  if (!is_valid_utf8(stem) || !is_valid_utf8(extension)) return std::nullopt;
  std::string_view folder = path.substr(0, static_cast<std::size_t>(name->data() - path.data()));
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return NameParts{ascii_lower(to_utf8_lossy(folder)), std::string(stem), std::string(extension)};
}

}  // namespace

std::optional<std::string> generated_source_stem(std::string_view lower_stem, std::string_view stem) {
  std::string_view s = lower_stem;
  std::size_t crop = s.rfind("_crop_");
  if (crop != std::string_view::npos && crop > 0 && all_ascii_digits(s.substr(crop + 6))) {
    return ascii_lower(stem.substr(0, crop));
  }
  std::string_view w = s;
  std::size_t hyphen = s.rfind('-');
  if (hyphen != std::string_view::npos && all_ascii_digits(s.substr(hyphen + 1))) w = s.substr(0, hyphen);
  for (std::string_view suffix : kGeneratedSuffixes) {
    if (w.size() > suffix.size() && w.ends_with(suffix)) {
      return ascii_lower(stem.substr(0, w.size() - suffix.size()));
    }
  }
  return std::nullopt;
}

void inherit_source_info_for_generated(db::Connection& db, const std::vector<ImageRow>& rows,
                                       const GeneratedCandidateMap& candidates) {
  db::Statement update(db, inherit_update_sql());
  for (const auto& row : rows) {
    auto parts = name_parts(row.path);
    if (!parts) continue;
    auto source_stem = generated_source_stem(ascii_lower(parts->stem), parts->stem);
    if (!source_stem) continue;
    auto entry = candidates.find({parts->folder, *source_stem});
    if (entry == candidates.end()) continue;
    const auto& list = entry->second;
    std::string extension = ascii_lower(parts->extension);
    std::optional<std::int64_t> source;
    auto same = std::count_if(list.begin(), list.end(), [&](const auto& c) { return c.second == extension; });
    if (same == 1) {
      source =
          std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.second == extension; })->first;
    } else if (same == 0 && list.size() == 1) {
      source = list.front().first;  // a JPEG made from a PNG, say
    }
    if (!source) continue;
    update.bind_all(row.id, *source);
    update.run();
    update.reset();
  }
  set_catalog_meta(db, kGeneratedImageInfoFlag, std::string("1"));
}

void migrate_generated_image_info(db::Connection& db) {
  if (catalog_meta_value(db, kGeneratedImageInfoFlag)) return;
  std::vector<ImageRow> rows;
  {
    db::Statement s(
        db, "SELECT id, path FROM assets WHERE lower(extension) IN ('jpg','jpeg','png','webp','tif','tiff')");
    while (s.step()) rows.push_back({s.int64(0), s.text(1)});
  }
  // Shorter paths first, so information passes along chains of derivations (a processed crop) in order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ImageRow& a, const ImageRow& b) { return a.path.size() < b.path.size(); });
  GeneratedCandidateMap candidates;
  for (const auto& row : rows) {
    auto parts = name_parts(row.path);
    if (!parts) continue;
    candidates[{parts->folder, ascii_lower(parts->stem)}].emplace_back(row.id, ascii_lower(parts->extension));
  }
  db::Transaction tx(db);
  inherit_source_info_for_generated(db, rows, candidates);
  tx.commit();
}

}  // namespace lumora
