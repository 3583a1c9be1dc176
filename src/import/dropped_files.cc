/*
 * Moves files from outside the catalogue into a folder and records them, in three stages: check,
 * move, record. The checks build an ordered plan of source and target pairs without touching a
 * file, and the moves then follow that order. Recording runs upsert_asset_from_file for each
 * target inside one transaction. A failed move or recording walks the plan backwards to return the
 * files. The JSON functions carry the resulting id and path pairs to and from the front-end.
 */
#include "import/dropped_files.h"

#include <filesystem>
#include <set>
#include <utility>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/json_errors.h"
#include "core/utf8.h"
#include "import/asset_upsert.h"
#include "import/source_roots.h"
#include "platform/file_move.h"
#include "platform/files.h"

namespace lumora::import {
namespace {

// Its position in the plan matters: files move in plan order, so a count of finished moves is
// enough to say which ones to undo.
struct PlannedMove {
  std::string source;
  std::string target;
};

// Puts the moved files back, the last moved first; a file that cannot go back stays where it is.
void move_back(const std::vector<PlannedMove>& plan, std::size_t moved) {
  // `moved` is a count, not an index: with 2, entry 1 goes back first and then entry 0.
  while (moved > 0) {
    --moved;
    (void)platform::move_file_no_replace(plan[moved].target, plan[moved].source);
  }
}

}  // namespace

LUMORA_JSON_FIELDS(AssetFileMove, asset_id, old_path, new_path)

void write_json(JsonText& out, const AssetFileMove& move) {
  // JSON text must be valid UTF-8, so a path that is not goes out in its lossy form.
  auto text = [&](const std::string& path) {
    if (is_valid_utf8(path)) {
      out.string(path);
    } else {
      out.string(to_utf8_lossy(path));
    }
  };
  out.begin_object();
  out.member("asset_id", move.asset_id);
  out.key("old_path");
  text(move.old_path);
  out.key("new_path");
  text(move.new_path);
  out.end_object();
}

namespace {

constexpr const char* kMoveType = "struct AssetFileMove";

std::int64_t move_asset_id(const Json& value) {
  // The unsigned case comes first because is_number_integer is true for unsigned values as well.
  // 9223372036854775808, one above the largest int64, would otherwise come out negative instead of
  // being refused.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    throw Error("invalid value: integer `" + std::to_string(value.get<std::uint64_t>()) + "`, expected i64");
  if (value.is_number_integer()) return value.get<std::int64_t>();
  throw Error(json_type_error(value, "i64"));
}

std::string move_path(const Json& value) {
  if (!value.is_string()) throw Error(json_type_error(value, "a string"));
  return value.get<std::string>();
}

}  // namespace

void from_json(const Json& in, AssetFileMove& move) {
  if (in.is_array()) {
    // The array form has no names to check, so its length must match exactly and the order is id,
    // old path, new path.
    if (in.size() != 3)
      throw Error("invalid length " + std::to_string(in.size()) + ", expected " + kMoveType +
                  " with 3 elements");
    move = {move_asset_id(in[0]), move_path(in[1]), move_path(in[2])};
    return;
  }
  if (!in.is_object()) throw Error(json_type_error(in, kMoveType));
  // All keys are checked before any is read, since operator[] on a const object must not be given
  // an absent key. The first one missing, in this order, is the one reported.
  for (const char* key : {"asset_id", "old_path", "new_path"})
    if (!in.contains(key)) throw Error(std::string("missing field `") + key + "`");
  move = {move_asset_id(in["asset_id"]), move_path(in["old_path"]), move_path(in["new_path"])};
}

std::string missing_file_name_error() { return "Dateiname konnte nicht bestimmt werden"; }

Result<std::vector<AssetFileMove>> move_external_files_to_folder(const CatalogState& state,
                                                                 const std::vector<std::string>& source_paths,
                                                                 const std::string& target_folder) {
  // An empty drop succeeds before the folder or the database is looked at.
  if (source_paths.empty()) return std::vector<AssetFileMove>{};
  if (!platform::is_directory(target_folder)) return Error("Zielordner nicht gefunden: " + target_folder);
  auto opened = open_database(state.db_path);
  if (!opened) return opened.error();
  db::Connection& db = *opened;
  // Settled before the first move, so a folder for which no root can be determined fails with the
  // files untouched.
  auto root = root_for_target_path(db, to_utf8_lossy(target_folder));
  if (!root) return root.error();

  std::vector<PlannedMove> plan;
  auto checked = catch_result([&]() -> Status {
    // These catch clashes within one drop that the disk cannot show yet: /a/x.jpg and /b/x.jpg
    // both aim at x.jpg in the folder, where neither exists while the checks run.
    std::set<std::string> sources, targets;
    for (const auto& source : source_paths) {
      if (!platform::is_regular_file(source)) return Error("Keine Bilddatei: " + source);
      auto name = final_component(source);
      if (!is_supported_media_extension(extension_from_name(name.value_or(""))))
        return Error("Nicht unterstütztes Bildformat: " + source);
      if (!sources.insert(source).second) return Error("Dasselbe Bild wurde mehrfach abgelegt");
      // A catalogued file is refused because moving it here would leave its row naming the old
      // path while a second row is made for the new one.
      if (db::query_int(db, "SELECT id FROM assets WHERE path=?1", to_utf8_lossy(source))) {
        return Error(
            "Ein abgelegtes Medium ist bereits im Katalog. Bitte zum Verschieben Medien aus dem Raster "
            "ziehen.");
      }
      if (!name) return Error(missing_file_name_error());
      std::string target = (std::filesystem::path(target_folder) / std::string(*name)).string();
      if (platform::exists(target)) return Error("Zieldatei existiert bereits: " + target);
      if (!targets.insert(target).second) return Error("Mehrere Medien hätten denselben Zielnamen");
      plan.push_back({source, target});
    }
    return success();
  });
  if (!checked) return checked.error();

  // When entry i fails, entries 0 to i-1 have moved. If the third of five fails, i is 2 and the
  // first two go back.
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (auto moved = platform::move_file_no_replace(plan[i].source, plan[i].target); !moved) {
      move_back(plan, i);
      return Error("Verschieben fehlgeschlagen: " + moved.error_message());
    }
  }

  // One transaction for all of them: a failure leaves no row naming a file that went back.
  auto recorded = catch_result([&]() -> Result<std::vector<AssetFileMove>> {
    std::vector<AssetFileMove> moves;
    // Immediate takes SQLite's write lock at the start instead of at the first write.
    db::Transaction tx(db, db::Transaction::Kind::Immediate);
    for (const auto& step : plan) {
      std::string target = to_utf8_lossy(step.target);
      // The thumbnail is made later by the backfill; this command only records.
      if (auto upserted = upsert_asset_from_file(db, state, *root, target); !upserted)
        return upserted.error();
      // The id is looked up because the upsert hands back at most a thumbnail job, and none when
      // no thumbnail is needed.
      auto id = db::query_int(db, "SELECT id FROM assets WHERE path=?1", target);
      if (!id) throw Error("Query returned no rows");
      moves.push_back({*id, to_utf8_lossy(step.source), target});
    }
    tx.commit();
    return moves;
  });
  // Runs after the lambda has returned, so the transaction has ended before the files go back. A
  // commit that fails arrives here too.
  if (!recorded) move_back(plan, plan.size());
  return recorded;
}

}  // namespace lumora::import
