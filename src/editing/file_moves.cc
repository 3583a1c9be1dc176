#include "editing/file_moves.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "editing/move_journal.h"
#include "import/asset_upsert.h"
#include "import/source_roots.h"
#include "platform/file_move.h"
#include "platform/files.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;

bool exists_following_links(const std::string& path) { return platform::file_status(path).has_value(); }

// As std::filesystem's `/` joins a folder and a name without "/" in it, without taking either apart.
std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
  return path;
}

struct PlannedMove {
  const AssetFileMove* move;  // one of the caller's moves, which outlive the plan
  std::int64_t root_id = 0;
  std::string filename;
  std::string extension;
  // The file's own entry as the check found it, when it is a regular file: a move carries its size and
  // time along (a rename keeps the inode, a copy takes both over), so the row needs no second look.
  // A link is looked at again where it lands.
  std::optional<platform::FileStatus> file;
};

void move_back(const std::vector<PlannedMove>& plan, std::size_t moved) {
  while (moved > 0) {
    --moved;
    (void)platform::move_file_no_replace(plan[moved].move->new_path, plan[moved].move->old_path);
  }
}

// A name the page sends must not hide a second path or a hidden file, nor end early at a NUL.
Status check_move_paths(const AssetFileMove& move) {
  if (move.old_path.find('\0') != std::string::npos || move.new_path.find('\0') != std::string::npos)
    return Error("Pfad enthält ein NUL-Zeichen");
  if (last_path_component(move.new_path).starts_with('.')) return Error("Dateiname ist nicht gültig");
  return success();
}

// A row as the move finds it: its path, and the size and time it holds (absent when they are no
// whole numbers), which rows written before the files are looked at take for the file's own.
struct StoredRow {
  std::string path;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> modified;
};
using StoredRows = std::unordered_map<std::int64_t, StoredRow>;

// The stored rows of the ids in one read, for a series that would otherwise ask once per id. An id
// left out (no row, or a path that is no text) goes to asset_path_for_id, which names the failure.
StoredRows stored_rows(db::Connection& db, const std::vector<std::int64_t>& ids) {
  std::string list = "[";
  for (std::int64_t id : ids) {
    if (list.size() > 1) list += ',';
    list += std::to_string(id);
  }
  list += ']';
  StoredRows rows;
  db::Statement s(db,
                  "SELECT id, path, CASE WHEN typeof(file_size)='integer' THEN file_size END, "
                  "CASE WHEN typeof(modified_at)='integer' THEN modified_at END FROM assets "
                  "WHERE id IN (SELECT value FROM json_each(?1)) AND typeof(path)='text'");
  s.bind(1, list);
  while (s.step()) rows.emplace(s.int64(0), StoredRow{s.text(1), s.opt_int64(2), s.opt_int64(3)});
  return rows;
}

Result<std::string> stored_path(db::Connection& db, const StoredRows& known, std::int64_t id) {
  if (auto it = known.find(id); it != known.end()) return it->second.path;
  return asset_path_for_id(db, id);
}

// The sources' own entries (a link described, not followed), read on a few threads for a long series:
// the look-ups are independent of each other and were most of the check's time.
std::vector<std::optional<platform::FileStatus>> own_entries(const std::vector<AssetFileMove>& moves) {
  std::vector<std::optional<platform::FileStatus>> entries(moves.size());
  auto look = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      entries[i] = platform::file_status(moves[i].old_path, platform::Links::NoFollow);
  };
  constexpr std::size_t kFewestPerThread = 512, kMostThreads = 4;
  std::size_t threads = std::min(kMostThreads, moves.size() / kFewestPerThread);
  if (threads < 2) {
    look(0, moves.size());
    return entries;
  }
  std::size_t share = (moves.size() + threads - 1) / threads;
  std::vector<std::future<void>> others;
  for (std::size_t t = 1; t < threads; ++t)
    others.push_back(
        std::async(std::launch::async, look, t * share, std::min(moves.size(), (t + 1) * share)));
  look(0, share);
  for (auto& other : others) other.get();
  return entries;
}

// Whether a target is known to be free without looking it up: a folder that many moves go into is
// listed once, and a name it does not hold needs no look-up of its own. Any other name is looked up.
class FreeTargets {
 public:
  explicit FreeTargets(const std::vector<AssetFileMove>& moves) {
    for (const auto& move : moves) ++moves_into_[fs::path(move.new_path).parent_path().string()];
  }

  bool operator()(const fs::path& target) {
    if (target.native().ends_with('/') || !target.has_filename() || target.filename() == "." ||
        target.filename() == "..")
      return false;
    std::string folder = target.parent_path().string();
    auto counted = moves_into_.find(folder);
    if (counted == moves_into_.end() || counted->second < kFewestToList) return false;
    auto [listed, fresh] = listings_.try_emplace(folder);
    // A listing that would cost more than the look-ups it spares is given up.
    if (fresh) listed->second = platform::exact_entry_names(folder, counted->second * 64);
    return listed->second && !listed->second->contains(target.filename().string());
  }

 private:
  static constexpr std::size_t kFewestToList = 32;
  std::unordered_map<std::string, std::size_t> moves_into_;
  std::unordered_map<std::string, std::optional<std::unordered_set<std::string>>> listings_;
};

bool path_is_catalogued(db::Connection& db, const std::string& path) {
  return db::query_int(db, "SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)", path).value_or(0) != 0;
}

// A folder of its own inside the target folder for the file that is being replaced.
Result<std::string> make_replacement_folder(const std::string& target_folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string letters;
    for (char c : new_uuid_string())
      if (c != '-' && letters.size() < 6) letters += c;
    std::string folder = joined(target_folder, ".lumora-ersetzen-" + letters);
    if (platform::make_directory(folder, 0700)) return folder;
    if (errno != EEXIST) return Error(std::strerror(errno));
  }
  return Error(std::strerror(EEXIST));
}

void remove_folder(const std::string& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace

LUMORA_JSON_FIELDS(FolderMoveResult, conflict, source, destination, moved, replaced)

namespace {

// What the check needs of the catalogue, read before any row is written: with it the check looks only
// at files, and may run while the same connection writes.
struct CatalogueFacts {
  CatalogueFacts(db::Connection& db, const std::vector<AssetFileMove>& moves, const StoredRows& stored)
      : rows(stored), roots(db) {
    for (const auto& move : moves)
      if (!rows.contains(move.asset_id) && !others.contains(move.asset_id))
        others.emplace(move.asset_id, catch_result([&] { return asset_path_for_id(db, move.asset_id); }));
  }
  Result<std::string> stored_path(std::int64_t id) const {
    if (auto it = rows.find(id); it != rows.end()) return it->second.path;
    return others.at(id);
  }

  const StoredRows& rows;
  std::unordered_map<std::int64_t, Result<std::string>> others;  // ids the rows do not hold
  import::SourceRoots roots;
};

// The check pass: the first refusal in the batch's order, else the plan. Without `look_at_files` only
// what the catalogue and the paths themselves settle is checked, and `in_place` is left alone;
// otherwise it tells whether every file is a regular one, whose size and time the check has read and a
// move keeps, on the file system of its target folder, so that it is renamed in place.
Status check_moves(const std::vector<AssetFileMove>& moves, const CatalogueFacts& facts, bool look_at_files,
                   std::vector<PlannedMove>& plan, bool& in_place) {
  plan.clear();
  plan.reserve(moves.size());
  std::unordered_set<std::string_view> targets;  // views of the caller's moves, which outlive the check
  targets.reserve(moves.size());
  std::string known_folder;  // the target folder last found to exist; most moves share one
  std::optional<FreeTargets> known_free;
  std::vector<std::optional<platform::FileStatus>> entries;
  if (look_at_files) {
    known_free.emplace(moves);
    entries = own_entries(moves);
    in_place = true;
  }
  dev_t folder_device = 0;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const auto& move = moves[i];
    if (auto safe = check_move_paths(move); !safe) return safe;
    if (compare_paths_by_components(move.old_path, move.new_path)) continue;
    std::optional<platform::FileStatus> own;
    std::string parent;
    if (look_at_files) {
      own = entries[i];
      if (own && !own->is_regular_file()) own.reset();
      if (!own && !platform::is_regular_file(move.old_path))
        return Error("Datei nicht gefunden: " + move.old_path);
      fs::path target(move.new_path);
      if (!(*known_free)(target) && exists_following_links(move.new_path))
        return Error("Ziel existiert bereits: " + move.new_path);
      parent = target.parent_path().string();
    }
    // A path without a "/" is the only one without a parent.
    if (move.new_path.find('/') == std::string::npos) return Error("Zielordner konnte nicht bestimmt werden");
    if (look_at_files) {
      if (parent != known_folder) {
        auto folder = platform::file_status(parent);
        if (!folder || !folder->is_directory()) return Error("Zielordner nicht gefunden: " + parent);
        known_folder = parent;
        folder_device = folder->device;
      }
      if (!own || own->device != folder_device) in_place = false;
    }
    if (!targets.insert(move.new_path).second) return Error("Mehrere Medien hätten denselben Zielpfad");
    auto stored = facts.stored_path(move.asset_id);
    if (!stored) return stored.error();
    if (*stored != move.old_path) return Error("Katalogpfad hat sich geändert; bitte Ansicht aktualisieren");
    auto root = facts.roots.root_for_target_path(move.new_path);
    if (!root) return root.error();
    auto name = final_component(move.new_path);
    if (!name || name->empty() || !is_valid_utf8(*name)) return Error(import::missing_file_name_error());
    plan.push_back({&move, *root, std::string(*name), extension_from_name(*name), own});
  }
  return success();
}

// Whether each move's source folder and target folder lie on one file system: then its file is most
// likely renamed in place, which the check decides.
bool folders_share_file_systems(const std::vector<PlannedMove>& plan) {
  std::unordered_map<std::string, std::optional<dev_t>> devices;
  auto device = [&](std::string folder) {
    auto [it, fresh] = devices.try_emplace(std::move(folder));
    if (fresh)
      if (auto st = platform::file_status(it->first)) it->second = st->device;
    return it->second;
  };
  std::string_view last_from, last_to;  // most moves share both folders with the move before
  for (const auto& step : plan) {
    std::string_view from = step.move->old_path, to = step.move->new_path;
    from = from.substr(0, from.rfind('/') + 1);
    to = to.substr(0, to.rfind('/') + 1);
    if (from == last_from && to == last_to) continue;
    auto a = device(platform::parent_folder(step.move->old_path));
    auto b = device(platform::parent_folder(step.move->new_path));
    if (!a || !b || *a != *b) return false;
    last_from = from;
    last_to = to;
  }
  return true;
}

// The renames reach the disk before the rows that name the new places: each folder flushed once after
// the renames, and the savepoint released only when that is done.
Status move_files(const std::vector<PlannedMove>& plan) {
  std::vector<std::pair<std::string, std::string>> files;
  files.reserve(plan.size());
  for (const auto& step : plan) files.emplace_back(step.move->old_path, step.move->new_path);
  return platform::move_files_no_replace(files);
}

void flush_folders(const std::vector<PlannedMove>& plan) {
  std::set<std::string> folders;
  for (const auto& step : plan) {
    folders.insert(platform::parent_folder(step.move->old_path));
    folders.insert(platform::parent_folder(step.move->new_path));
  }
  for (const auto& folder : folders) (void)platform::sync_path(folder);
}

// The size and time a moved row is given.
struct RowFacts {
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> modified;
  bool operator==(const RowFacts&) const = default;
};

RowFacts facts_of(const platform::FileStatus& file) {
  return {static_cast<std::int64_t>(file.size), file_modified_timestamp(file)};
}

// The rows of the plan at their new places, each with the size and time given for it.
void write_rows(db::Connection& db, const std::vector<PlannedMove>& plan,
                const std::vector<RowFacts>& given) {
  // All rows in two statements, not one statement per row: inside a transaction each statement opens
  // a savepoint, at which the search index writes out what it has gathered, and row by row that was
  // most of a move's time. A file moved to another folder keeps its name, size and time, so the first
  // statement sets only the place, sparing the rewrite of every index on the columns that stay; a
  // row whose stored values differ from the given ones is left to the second, which sets them all.
  // The rows as JSON text written directly: one value object per member would cost more than the
  // update of the rows themselves.
  auto rows = [&](bool only_unchanged) {
    JsonText out;
    out.begin_array();
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const auto& step = plan[i];
      if (only_unchanged && final_component(step.move->old_path) != step.filename) continue;
      out.begin_array();
      out.integer(step.root_id);
      out.string(to_utf8_lossy(step.move->new_path));
      out.integer(step.move->asset_id);
      out.string(step.filename);
      out.string(step.extension);
      out.value(given[i].size);
      out.value(given[i].modified);
      out.end_array();
    }
    out.end_array();
    return std::string(prewritten_text(out.take()).value());
  };
  std::size_t placed = 0;
  if (std::string unchanged = rows(true); unchanged != "[]") {
    db::execute(db,
                "UPDATE assets SET root_id=m.value->>0, path=m.value->>1 FROM json_each(?1) AS m "
                "WHERE assets.id=m.value->>2 AND assets.filename IS m.value->>3 AND assets.extension IS "
                "m.value->>4 AND assets.file_size IS m.value->>5 AND assets.modified_at IS m.value->>6",
                unchanged);
    placed = static_cast<std::size_t>(db.changes());
  }
  // When the first statement placed every row, the second would only look each of them up again.
  if (placed < plan.size())
    db::execute(db,
                "UPDATE assets\n"
                "SET root_id=m.value->>0, path=m.value->>1, filename=m.value->>3, extension=m.value->>4, "
                "file_size=m.value->>5, modified_at=m.value->>6\n"
                "FROM json_each(?1) AS m WHERE assets.id=m.value->>2 AND assets.path IS NOT m.value->>1",
                rows(false));
}

std::vector<AssetFileMove> moved_list(const std::vector<PlannedMove>& plan) {
  std::vector<AssetFileMove> list;
  list.reserve(plan.size());
  for (const auto& step : plan)
    list.push_back(
        {step.move->asset_id, to_utf8_lossy(step.move->old_path), to_utf8_lossy(step.move->new_path)});
  return list;
}

// A checked plan carried out: the files, then the rows, or both at once when every file is renamed in
// place (a copy would hold the catalogue's write lock for its whole length).
Result<std::vector<AssetFileMove>> apply_checked(db::Connection& db, const std::vector<PlannedMove>& plan,
                                                 bool in_place) {
  // The renames' outcome once it is known; they undo themselves when one fails, and their failure is
  // the answer even when the rows failed too.
  std::optional<Status> moved;
  std::future<Status> moving;
  if (in_place) {
    moving = std::async(std::launch::async, [&]() -> Status {
      auto done = move_files(plan);
      if (done) flush_folders(plan);
      return done;
    });
  } else {
    moved = move_files(plan);
    if (!*moved) return moved->error();
    moving = std::async(std::launch::async, [&]() -> Status {
      flush_folders(plan);
      return success();
    });
  }

  auto recorded = catch_result([&]() -> Result<std::vector<AssetFileMove>> {
    db::Savepoint savepoint(db, "move_catalogued_files");
    // A regular file's size and time are the check's; a link is looked at again where it lands.
    std::vector<RowFacts> files;
    files.reserve(plan.size());
    for (const auto& step : plan) {
      auto st = step.file ? step.file : platform::file_status(step.move->new_path);
      if (!st) return Error(std::strerror(errno));
      files.push_back(facts_of(*st));
    }
    write_rows(db, plan, files);
    Status done = moving.get();
    if (!moved) moved = done;
    if (!done) return done.error();
    savepoint.commit();
    return moved_list(plan);
  });
  if (recorded) return recorded;
  if (moving.valid()) moved = moving.get();
  if (moved && !*moved) return moved->error();
  // Moved, or not known how far (moving back touches only files at their new places).
  move_back(plan, plan.size());
  return recorded;
}

// The rows written while the files are checked and renamed, for a batch whose targets are settled
// before the check: the rows go into a savepoint that is rolled back when the check refuses, so a
// refused batch changes nothing and the check's refusal is the answer whatever the rows did. The rows
// take the sizes and times they hold; a file found with others gives its own before the release.
// Nothing when the files are not all renamed in place: they take the ordinary order.
std::optional<Result<std::vector<AssetFileMove>>> move_with_rows_during_check(
    db::Connection& db, const std::vector<AssetFileMove>& moves, const CatalogueFacts& facts,
    const std::vector<PlannedMove>& settled) {
  auto held = [&](std::int64_t id) {
    auto it = facts.rows.find(id);
    return it == facts.rows.end() ? RowFacts{} : RowFacts{it->second.size, it->second.modified};
  };
  struct Files {
    Status checked = success();
    std::vector<PlannedMove> plan;
    bool renamed = false;
    Status moved = success();
  };
  std::atomic<bool> rows_failed = false;
  auto looking = std::async(std::launch::async, [&] {
    Files out;
    bool in_place = false;
    out.checked = catch_result([&] { return check_moves(moves, facts, true, out.plan, in_place); });
    // Rows that failed already are the answer: no file needs to move and back.
    if (!out.checked || !in_place || rows_failed) return out;
    out.renamed = true;
    out.moved = move_files(out.plan);
    if (out.moved) flush_folders(out.plan);
    return out;
  });
  std::optional<db::Savepoint> savepoint;
  Status written = catch_result([&]() -> Status {
    savepoint.emplace(db, "move_catalogued_files");
    std::vector<RowFacts> given;
    given.reserve(settled.size());
    for (const auto& step : settled) given.push_back(held(step.move->asset_id));
    write_rows(db, settled, given);
    return success();
  });
  if (!written) rows_failed = true;
  Files files = looking.get();
  if (!files.checked) return files.checked.error();
  if (!files.renamed) {
    if (!written) return written.error();
    return std::nullopt;
  }
  if (!files.moved) return files.moved.error();
  auto recorded = catch_result([&]() -> Result<std::vector<AssetFileMove>> {
    if (!written) return written.error();
    JsonText out;
    out.begin_array();
    bool any = false;
    for (const auto& step : files.plan) {
      RowFacts file = facts_of(*step.file);
      if (file == held(step.move->asset_id)) continue;
      any = true;
      out.begin_array();
      out.integer(step.move->asset_id);
      out.value(file.size);
      out.value(file.modified);
      out.end_array();
    }
    out.end_array();
    if (any)
      db::execute(db,
                  "UPDATE assets SET file_size=m.value->>1, modified_at=m.value->>2 FROM json_each(?1) AS m "
                  "WHERE assets.id=m.value->>0",
                  std::string(prewritten_text(out.take()).value()));
    savepoint->commit();
    return moved_list(files.plan);
  });
  if (!recorded) move_back(files.plan, files.plan.size());
  return recorded;
}

// The journal of the batch, written before its first file moves.
Result<MoveJournal> write_journal(db::Connection& db, const std::vector<PlannedMove>& plan) {
  std::vector<JournalMove> moves;
  moves.reserve(plan.size());
  for (const auto& step : plan)
    moves.push_back({step.move->asset_id, step.move->old_path, step.move->new_path, step.root_id,
                     step.filename, step.extension});
  return MoveJournal::write(db, moves);
}

// Whether the rows may be written while the files are checked: only where the caller settled every
// target itself, with no choice to make on a taken name.
enum class RowsOrder { AfterCheck, DuringCheck };

// move_catalogued_files, with the stored rows of the ids already read by a caller that has just listed
// them; read here otherwise.
Result<std::vector<AssetFileMove>> move_with_stored_rows(db::Connection& db,
                                                         const std::vector<AssetFileMove>& moves,
                                                         const StoredRows* listed, RowsOrder order) {
  if (moves.empty()) return std::vector<AssetFileMove>{};
  // A batch killed before its end is settled first, so that this one sees its rows where its files are.
  recover_killed_moves(db);
  // Every move runs the same look-up and update: prepared once, not once per file.
  db.enable_statement_cache(8);
  StoredRows read_here;
  std::optional<CatalogueFacts> facts;
  auto read = catch_result([&]() -> Status {
    // One read of the catalogue for the whole check, not one for each stored path.
    db::Savepoint reading(db, "move_catalogued_files_check");
    if (!listed) {
      std::vector<std::int64_t> ids;
      ids.reserve(moves.size());
      for (const auto& move : moves) ids.push_back(move.asset_id);
      read_here = stored_rows(db, ids);
    }
    facts.emplace(db, moves, listed ? *listed : read_here);
    reading.commit();
    return success();
  });
  if (!read) return read.error();
  std::vector<PlannedMove> plan;
  bool in_place = false;
  if (order == RowsOrder::DuringCheck && check_moves(moves, *facts, false, plan, in_place) && !plan.empty() &&
      folders_share_file_systems(plan)) {
    auto journal = write_journal(db, plan);
    if (!journal) return journal.error();
    if (auto done = move_with_rows_during_check(db, moves, *facts, plan)) return std::move(*done);
  }
  auto checked = catch_result([&] { return check_moves(moves, *facts, true, plan, in_place); });
  if (!checked) return checked.error();
  if (plan.empty()) return std::vector<AssetFileMove>{};
  auto journal = write_journal(db, plan);
  if (!journal) return journal.error();
  return apply_checked(db, plan, in_place);
}

}  // namespace

Result<std::vector<AssetFileMove>> move_catalogued_files(db::Connection& db,
                                                         const std::vector<AssetFileMove>& moves) {
  return move_with_stored_rows(db, moves, nullptr, RowsOrder::AfterCheck);
}

Result<AssetFileMove> rename_asset_file(const CatalogState& state, std::int64_t id, const std::string& name) {
  std::string trimmed(trim_unicode_whitespace(name));
  if (trimmed.empty()) return Error("Dateiname darf nicht leer sein");
  if (trimmed.starts_with('.') || trimmed.find_first_of(std::string_view("/:\0", 3)) != std::string::npos)
    return Error("Dateiname ist nicht gültig");
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto stored = catch_result([&]() -> Result<std::string> {
    // The database layer's "Query returned no rows" would reach the user in English.
    if (db::query_int(*db, "SELECT EXISTS(SELECT 1 FROM assets WHERE id=?1)", id).value_or(0) == 0)
      return Error("Datei nicht im Katalog gefunden");
    return asset_path_for_id(*db, id);
  });
  if (!stored) return stored.error();
  auto parent = parent_folder(*stored);
  if (!parent) return Error("Übergeordneter Ordner konnte nicht bestimmt werden");
  auto moved = move_catalogued_files(*db, {{id, *stored, joined(std::string(*parent), trimmed)}});
  if (!moved) return moved.error();
  if (moved->size() != 1) return Error("Datei konnte nicht umbenannt werden");
  return moved->front();
}

Result<std::vector<AssetFileMove>> move_asset_files(const CatalogState& state,
                                                    const std::vector<AssetFileMove>& moves) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  // Rows hold only normal paths; the file's own name is kept as given, so that "." or ".." there is
  // refused as a name rather than read as a folder.
  std::vector<AssetFileMove> normal = moves;
  for (auto& move : normal) {
    std::size_t slash = move.new_path.rfind('/');
    if (slash == std::string::npos || slash + 1 == move.new_path.size()) continue;
    auto folder = lexically_normal_path(std::string_view(move.new_path).substr(0, slash));
    if (folder) move.new_path = joined(*folder, std::string_view(move.new_path).substr(slash + 1));
  }
  return move_with_stored_rows(*db, normal, nullptr, RowsOrder::DuringCheck);
}

Result<std::vector<AssetFileMove>> move_assets_to_folder(const CatalogState& state,
                                                         const std::vector<std::int64_t>& asset_ids,
                                                         const std::string& given_folder) {
  if (given_folder.find('\0') != std::string::npos || !platform::is_directory(given_folder))
    return Error("Zielordner nicht gefunden: " + given_folder);
  const std::string target_folder = lexically_normal_path(given_folder).value_or(given_folder);
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  db->enable_statement_cache(8);
  std::vector<AssetFileMove> moves;
  StoredRows known_rows;
  auto listed = catch_result([&]() -> Status {
    db::Transaction reading(*db, db::Transaction::Kind::Deferred);
    known_rows = stored_rows(*db, asset_ids);
    moves.reserve(asset_ids.size());
    for (std::int64_t id : asset_ids) {
      auto stored = stored_path(*db, known_rows, id);
      if (!stored) return stored.error();
      auto name = final_component(*stored);
      if (!name || name->empty()) return Error(import::missing_file_name_error());
      moves.push_back({id, *stored, joined(target_folder, *name)});
    }
    reading.commit();
    return success();
  });
  if (!listed) return listed.error();
  // The check compares each move's old path with the stored one: the paths just listed are those.
  return move_with_stored_rows(*db, moves, &known_rows, RowsOrder::DuringCheck);
}

Result<FolderMoveResult> move_file_with_conflict(db::Connection& db, const CatalogState& state,
                                                 std::optional<std::int64_t> asset_id,
                                                 const std::optional<std::string>& source_path,
                                                 const std::string& given_folder, const std::string& action) {
  const std::string target_folder = lexically_normal_path(given_folder).value_or(given_folder);
  if (action != "ask" && action != "skip" && action != "replace" && action != "keep_both")
    return Error("Unbekannte Konfliktauswahl");
  std::string source;
  if (asset_id) {
    auto stored = asset_path_for_id(db, *asset_id);
    if (!stored) return stored.error();
    source = *stored;
  } else if (source_path) {
    source = *source_path;
  } else {
    return Error("Quelldatei fehlt");
  }
  if (!platform::is_regular_file(source) || !platform::is_directory(target_folder))
    return Error("Quelldatei oder Zielordner nicht gefunden");
  auto root = import::root_for_target_path(db, target_folder);
  if (!root) return root.error();
  auto name = final_component(source);
  if (!name || name->empty()) return Error("Dateiname fehlt");
  std::string destination = joined(target_folder, *name);
  FolderMoveResult result;
  result.source = to_utf8_lossy(source);
  result.destination = to_utf8_lossy(destination);

  std::error_code ec_source, ec_target;
  fs::path real_source = fs::weakly_canonical(source, ec_source);
  fs::path real_target = fs::weakly_canonical(destination, ec_target);
  if (!ec_source && !ec_target && compare_paths_by_components(real_source.string(), real_target.string()))
    return result;

  auto refused = catch_result([&]() -> Status {
    if (asset_id) return success();
    if (!is_supported_media_extension(extension_from_name(*name)))
      return Error("Nicht unterstütztes Dateiformat");
    if (path_is_catalogued(db, result.source))
      return Error("Datei ist bereits im Katalog. Bitte aus dem Raster verschieben.");
    return success();
  });
  if (!refused) return refused.error();

  bool replacing = false;
  if (platform::exists(destination)) {
    if (action == "ask") {
      result.conflict = true;
      return result;
    }
    if (action == "skip") return result;
    if (action == "keep_both") {
      std::string file(*name);
      std::string stem = file, extension;
      if (auto dot = file.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = file.substr(0, dot);
        extension = file.substr(dot);
      }
      auto free_name = catch_result([&]() -> Result<std::string> {
        for (std::int64_t n = 1;; ++n) {
          std::string candidate = joined(target_folder, stem + " (" + std::to_string(n) + ")" + extension);
          if (!path_is_catalogued(db, to_utf8_lossy(candidate)) && !platform::exists(candidate))
            return candidate;
        }
      });
      if (!free_name) return free_name.error();
      destination = *free_name;
    } else {
      auto st = platform::file_status(destination, platform::Links::NoFollow);
      if (!st) return Error(std::strerror(errno));
      if (!st->is_regular_file())
        return Error("Das Ziel ist keine reguläre Datei. Bitte überspringen oder beide behalten.");
      replacing = true;
    }
  }
  result.destination = to_utf8_lossy(destination);

  std::string replacement;
  if (replacing) {
    auto folder = make_replacement_folder(target_folder);
    if (!folder) return folder.error();
    replacement = *folder;
    if (auto set_aside =
            platform::rename_file(destination, joined(replacement, "original"), platform::Replace::Refused);
        !set_aside) {
      remove_folder(replacement);
      return set_aside.error();
    }
  }

  auto applied = catch_result([&]() -> Result<AssetFileMove> {
    db::Savepoint savepoint(db, "file_conflict");
    if (replacing) db::execute(db, "DELETE FROM assets WHERE path=?1", result.destination);
    AssetFileMove made;
    if (asset_id) {
      auto moved = move_catalogued_files(db, {{*asset_id, source, destination}});
      if (!moved) return moved.error();
      if (moved->empty()) return Error("Keine Datei verschoben");
      made = moved->front();
    } else {
      if (platform::exists(destination))
        return Error("Ziel wurde inzwischen belegt. Bitte erneut versuchen.");
      if (auto moved = platform::move_file_no_replace(source, destination); !moved) return moved.error();
      // The thumbnail is made by the backfill the window starts after moving outside files.
      if (auto upserted = import::upsert_asset_from_file(db, state, *root, result.destination); !upserted)
        return upserted.error();
      auto id = db::query_int(db, "SELECT id FROM assets WHERE path=?1", result.destination);
      if (!id) return Error("Query returned no rows");
      made = {*id, result.source, result.destination};
    }
    savepoint.commit();
    return made;
  });

  if (applied) {
    result.moved = *applied;
    result.replaced = replacing;
    if (replacing) remove_folder(replacement);
    return result;
  }

  // Put things back as they were: the file at its source, the replaced file at its name.
  std::vector<std::string> notes;
  if (!platform::exists(source) && platform::exists(destination)) {
    if (auto back = platform::move_file_no_replace(destination, source); !back)
      notes.push_back(back.error_message());
  }
  if (replacing) {
    if (auto back = platform::move_file_no_replace(joined(replacement, "original"), destination))
      remove_folder(replacement);
    else
      notes.push_back(back.error_message() + "; Sicherheitskopie: " + to_utf8_lossy(replacement));
  }
  if (notes.empty()) return applied.error();
  std::string joined_notes;
  for (const auto& note : notes) joined_notes += (joined_notes.empty() ? "" : "; ") + note;
  return Error(applied.error_message() + "; Wiederherstellung: " + joined_notes);
}

Result<FolderMoveResult> move_file_to_folder_resolved(const CatalogState& state,
                                                      std::optional<std::int64_t> asset_id,
                                                      std::optional<std::string> source_path,
                                                      std::string target_folder, std::string action) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return move_file_with_conflict(*db, state, asset_id, source_path, target_folder, action);
}

}  // namespace lumora::editing
