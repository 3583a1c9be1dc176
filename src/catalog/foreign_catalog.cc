#include "catalog/foreign_catalog.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "catalog/catalog_meta.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "core/file_types.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace lumora {
namespace {

std::atomic<std::int64_t> time_limit_ms{120000};

struct SchemaObject {
  std::string type;
  std::string sql;
  std::string table;    // what an index or trigger belongs to
  bool shadow = false;  // a table a virtual table keeps its data in
  int order = 0;        // place in the schema, so that objects are made again in their order
  struct Column {
    std::string name;
    std::optional<std::string> fallback;  // the default of a NOT NULL column
  };
  std::vector<Column> columns;  // of a table
};

// Our own schema objects by name, read once from a catalogue made in memory.
const std::map<std::string, SchemaObject>& own_schema() {
  static std::map<std::string, SchemaObject> objects;
  static std::once_flag once;
  std::call_once(once, [] {
    auto db = open_database(":memory:");
    if (!db) return;
    ensure_catalog_schema(*db);
    db::Statement s(*db, "SELECT type, name, COALESCE(sql, ''), tbl_name, rowid FROM sqlite_master");
    while (s.step())
      objects[s.text(1)] = {s.text(0), s.text(2), s.text(3), false, static_cast<int>(s.int64(4)), {}};
    db::Statement shadows(*db, "SELECT name FROM pragma_table_list WHERE schema='main' AND type='shadow'");
    while (shadows.step()) objects[shadows.text(0)].shadow = true;
    for (auto& [name, object] : objects) {
      if (object.type != "table") continue;
      db::Statement c(*db, "SELECT name, \"notnull\", dflt_value FROM pragma_table_xinfo(?1) WHERE hidden=0");
      c.bind(1, name);
      while (c.step())
        object.columns.push_back({c.text(0), c.int64(1) && !c.is_null(2) ? c.opt_text(2) : std::nullopt});
    }
  });
  return objects;
}

bool is_virtual(std::string_view sql) {
  constexpr std::string_view prefix = "CREATE VIRTUAL TABLE";
  if (sql.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = sql[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool plain_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (part == "." || part == ".." || (part.empty() && end != path.size())) return false;
    at = end + 1;
  }
  return true;
}

bool plain_cache_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  for (char c : id) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::chrono::milliseconds foreign_catalog_time_limit() {
  return std::chrono::milliseconds(time_limit_ms.load());
}

void set_foreign_catalog_time_limit(std::chrono::milliseconds limit) { time_limit_ms = limit.count(); }

Status check_catalog_tables(db::Connection& db, std::string_view schema, bool only_wrong_kind) {
  const std::string sql = "SELECT type, COALESCE(sql, '') FROM " + quoted_name(schema) +
                          ".sqlite_master WHERE name='assets' COLLATE NOCASE";
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  if (rc == SQLITE_OK) rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) {
    std::string type = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    std::string text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
    if (type == "table" && !is_virtual(text)) return success();
    return Error(std::string(kNotALumoraCatalogue));
  }
  if (only_wrong_kind) return success();
  if (rc == SQLITE_DONE || (sqlite3_extended_errcode(db.handle()) & 0xff) == SQLITE_NOTADB) {
    return Error(std::string(kNotALumoraCatalogue));
  }
  return Error(db.error_message());
}

bool has_computed_columns(db::Connection& db) {
  try {
    return db::query_int(db,
                         "SELECT 1 FROM sqlite_master m, pragma_table_xinfo(m.name) x WHERE m.type='table' "
                         "AND m.rootpage>0 AND x.hidden IN (2, 3) LIMIT 1")
        .has_value();
  } catch (const Error&) {
    return false;  // the copy itself then says what is wrong with the file
  }
}

Status copy_catalog_pages(db::Connection& source, std::string_view target,
                          const std::function<bool()>& stop) {
  auto copy = open_database(target);
  if (!copy) return copy.error();
  sqlite3_backup* backup = sqlite3_backup_init(copy->handle(), "main", source.handle(), "main");
  if (!backup) return Error(copy->error_message());
  int rc = SQLITE_OK;
  while (true) {
    if (stop()) {
      sqlite3_backup_finish(backup);
      return Error(sqlite3_errstr(SQLITE_INTERRUPT));
    }
    rc = sqlite3_backup_step(backup, 1024);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return Error(sqlite3_errstr(rc));
  return success();
}

void drop_foreign_schema_objects(db::Connection& copy, bool tables) {
  const auto& own = own_schema();
  struct Doomed {
    std::string type;
    std::string name;
  };
  std::vector<Doomed> doomed;
  {
    db::Statement s(
        copy,
        "SELECT type, name, COALESCE(sql, '') FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' "
        "ESCAPE '\\' ORDER BY type='table', sql NOT LIKE 'CREATE VIRTUAL%'");
    while (s.step()) {
      std::string type = s.text(0), name = s.text(1), sql = s.text(2);
      // SQLite's names ignore ASCII case: "ASSETS" is our items table too.
      auto ours = own.find(ascii_lower(name));
      bool same = ours != own.end() && ours->second.type == type && ours->second.sql == sql;
      if (same) continue;
      if (type == "table" && ours != own.end() && ours->second.shadow) {
        // A data table of our search index that is not as the index makes it: the index goes whole
        // (the upgrade makes it again from the items), with every table it keeps.
        for (const auto& [owner, object] : own) {
          if (is_virtual(object.sql) && name.starts_with(owner + "_")) doomed.push_back({"table", owner});
        }
        doomed.push_back({type, name});
        continue;
      }
      if (type == "table" && !is_virtual(sql)) {
        // An ordinary table of ours keeps its rows however it was declared: the upgrade adds what is
        // missing. Tables of an older layout wait for the upgrade, which reads them.
        if (!tables || (ours != own.end() && ours->second.type == "table")) continue;
      }
      // The indexes behind UNIQUE and PRIMARY KEY constraints go with their tables.
      if (type == "index" && sql.empty()) continue;
      doomed.push_back({type, name});
    }
  }
  copy.exec("PRAGMA foreign_keys=OFF");
  for (const auto& object : doomed) {
    // A table dropped earlier in this loop (a full-text table its shadow tables) may have taken the
    // object with it.
    if (!db::query_int(copy, "SELECT 1 FROM sqlite_master WHERE type=?1 AND name=?2", object.type,
                       object.name))
      continue;
    const char* keyword = object.type == "trigger" ? "TRIGGER"
                          : object.type == "view"  ? "VIEW"
                          : object.type == "index" ? "INDEX"
                                                   : "TABLE";
    try {
      copy.exec(std::string("DROP ") + keyword + " " + quoted_name(object.name));
    } catch (const Error&) {
      // A virtual table of a module this build does not have cannot even be dropped.
      throw Error(std::string(kNotALumoraCatalogue));
    }
  }
  copy.exec("PRAGMA foreign_keys=ON");
}

namespace {

// printf and format build their result before any length limit applies: a width of two billion runs
// for seconds inside one call, which no progress handler interrupts. No catalogue of ours uses them.
void refuse_formatting(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_error(context, kForeignFormattingRefused.data(),
                       static_cast<int>(kForeignFormattingRefused.size()));
}

}  // namespace

void limit_foreign_values(db::Connection& db) {
  sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, kForeignValueLimit);
  for (const char* name : {"printf", "format"})
    sqlite3_create_function_v2(db.handle(), name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, refuse_formatting, nullptr, nullptr, nullptr);
}

Error explain_foreign_catalog_error(const Error& error) {
  if (std::string_view(error.message()) == sqlite3_errstr(SQLITE_TOOBIG))
    return Error(std::string(kForeignValueTooLarge));
  return error;
}

void rebuild_foreign_tables(db::Connection& copy) {
  const auto& own = own_schema();
  std::vector<std::string> differing;
  {
    db::Statement s(copy, "SELECT name, COALESCE(sql, '') FROM sqlite_master WHERE type='table'");
    while (s.step()) {
      auto ours = own.find(ascii_lower(s.text(0)));
      if (ours == own.end() || ours->second.type != "table" || ours->second.shadow ||
          is_virtual(ours->second.sql))
        continue;
      if (ours->second.sql != s.text(1)) differing.push_back(ours->first);
    }
  }
  if (differing.empty()) return;
  // Our indexes and triggers of those tables go with them; they are made again in our schema's order.
  std::vector<std::pair<int, std::string>> dependents;
  for (const auto& [name, object] : own) {
    bool of_rebuilt = std::find(differing.begin(), differing.end(), object.table) != differing.end();
    if (of_rebuilt && (object.type == "index" || object.type == "trigger") && !object.sql.empty())
      dependents.emplace_back(object.order, name);
  }
  std::sort(dependents.begin(), dependents.end());

  copy.exec("PRAGMA foreign_keys=OFF");
  db::Transaction tx(copy, db::Transaction::Kind::Immediate);
  for (const auto& table : differing) {
    const SchemaObject& ours = own.at(table);
    // Every column of ours the file has; computed columns of the file give their values.
    std::vector<std::string> theirs;
    {
      db::Statement s(copy, "SELECT name FROM pragma_table_xinfo(?1) WHERE hidden<>1");
      s.bind(1, table);
      while (s.step()) theirs.push_back(ascii_lower(s.text(0)));
    }
    std::string columns, values;
    for (const auto& column : ours.columns) {
      if (std::find(theirs.begin(), theirs.end(), ascii_lower(column.name)) == theirs.end()) continue;
      if (!columns.empty()) {
        columns += ", ";
        values += ", ";
      }
      const std::string name = quoted_name(column.name);
      columns += name;
      // A NULL where ours keeps a default (a column the file declared without NOT NULL) takes it.
      values += (column.fallback ? "COALESCE(x." + name + ", " + *column.fallback + ")" : "x." + name) +
                " AS " + name;
    }
    // The rows are read once into a table of this connection alone, then go into the table as our
    // statement makes it, word for word.
    copy.exec("DROP TABLE IF EXISTS temp.lumora_rows");
    copy.exec("CREATE TEMP TABLE lumora_rows AS SELECT " + values + " FROM main." + quoted_name(table) +
              " AS x");
    copy.exec("DROP TABLE main." + quoted_name(table));
    copy.exec(ours.sql);
    try {
      copy.exec("INSERT INTO main." + quoted_name(table) + "(" + columns + ") SELECT " + columns +
                " FROM temp.lumora_rows");
    } catch (const Error&) {
      if ((sqlite3_errcode(copy.handle()) & 0xff) == SQLITE_CONSTRAINT) {
        throw Error("Die Einträge der Tabelle „" + table +
                    "“ der gewählten Datei passen nicht zu einem Lumora-Katalog. Der aktive Katalog wurde "
                    "nicht verändert.");
      }
      throw;
    }
    copy.exec("DROP TABLE temp.lumora_rows");
  }
  for (const auto& [order, name] : dependents) {
    if (!db::query_int(copy, "SELECT 1 FROM sqlite_master WHERE name=?1", name)) copy.exec(own.at(name).sql);
  }
  // The search indexes read the items as the file computed them.
  if (std::find(differing.begin(), differing.end(), "assets") != differing.end()) {
    if (db::table_exists(copy, "asset_search"))
      copy.exec("INSERT INTO asset_search(asset_search) VALUES('rebuild')");
    if (db::table_exists(copy, "asset_file_name_trigrams")) refill_substring_index(copy);
  }
  tx.commit();
  copy.exec("PRAGMA foreign_keys=ON");
}

namespace {

// Folders of the system itself: a source folder there would let the page read the machine's
// configuration, devices or other users' files.
bool in_system_folder(std::string_view path) {
  for (std::string_view folder : {"/etc", "/proc", "/sys", "/dev", "/boot", "/usr", "/var"}) {
    if (path_is_within_folder(path, folder)) return true;
  }
  if (path_is_within_folder(path, "/run") && !path_is_within_folder(path, "/run/media")) return true;
  if (path_is_within_folder(path, "/root")) {
    const char* home = std::getenv("HOME");
    return !(home && *home && path_is_within_folder(path, normalize_catalog_path(home)) &&
             normalize_catalog_path(home) != "/");
  }
  return false;
}

bool refused_root_path(std::string_view path, std::string_view app_data_dir) {
  return path == "/" || in_system_folder(path) ||
         (!app_data_dir.empty() && path_is_within_folder(app_data_dir, path));
}

}  // namespace

bool acceptable_incoming_root(std::string_view path, std::string_view app_data_dir) {
  if (!plain_absolute(path) || refused_root_path(path, app_data_dir)) return false;
  // A link to one of those folders is refused as the folder itself; what is not there now opens nothing.
  std::string resolved = platform::resolved_path(std::string(path));
  if (resolved.empty()) return !platform::exists(std::string(path));
  std::string resolved_data =
      app_data_dir.empty() ? std::string() : platform::resolved_path(std::string(app_data_dir));
  return !refused_root_path(resolved, resolved_data.empty() ? app_data_dir : std::string_view(resolved_data));
}

RefusedRoots limit_foreign_roots(db::Connection& copy, const std::vector<std::string>& known_roots,
                                 std::string_view app_data_dir) {
  RefusedRoots refused;
  std::vector<std::int64_t> ids;
  {
    db::Statement s(copy, "SELECT id, path FROM roots ORDER BY path");
    while (s.step()) {
      std::string path = s.text(1);
      bool known = std::find(known_roots.begin(), known_roots.end(), path) != known_roots.end();
      if (known || acceptable_incoming_root(path, app_data_dir)) continue;
      ids.push_back(s.int64(0));
      refused.roots.push_back(path);
    }
  }
  db::Transaction tx(copy);
  // The items stay, without the source folder: the media server serves the trees of source
  // folders only, so none of these is opened to the page.
  for (std::int64_t id : ids) {
    refused.items += static_cast<std::uint64_t>(
        db::query_int(copy, "SELECT COUNT(*) FROM assets WHERE root_id=?1", id).value_or(0));
    db::execute(copy, "UPDATE assets SET root_id=NULL WHERE root_id=?1", id);
    db::execute(copy, "DELETE FROM roots WHERE id=?1", id);
  }
  // A path that climbs or is not absolute names no file of any computer: such a row was made by hand.
  auto not_plain = [](const char* column) {
    return std::string("(") + column + " NOT LIKE '/%' OR " + column + " LIKE '%/./%' OR " + column +
           " LIKE '%/../%' OR " + column + " LIKE '%/..' OR " + column + " LIKE '%/.' OR " + column +
           " LIKE '%//%')";
  };
  db::execute(copy, "DELETE FROM assets WHERE " + not_plain("path") +
                        " OR (trash_original_path IS NOT NULL AND " + not_plain("trash_original_path") + ")");
  if (!plain_cache_id(catalog_cache_id(copy))) set_catalog_meta(copy, "cache_id", new_catalog_cache_id());
  tx.commit();
  return refused;
}

std::string refused_roots_notice(const RefusedRoots& refused) {
  if (refused.roots.empty()) return {};
  std::string names;
  for (const auto& root : refused.roots) names += (names.empty() ? "„" : ", „") + to_utf8_lossy(root) + "“";
  return "Nicht als Quellordner übernommen (Systemordner oder Daten von Lumora): " + names + ". " +
         std::to_string(refused.items) +
         (refused.items == 1 ? " Datei darin wurde" : " Dateien darin wurden") +
         " ohne Quellordner übernommen.";
}

std::vector<std::string> catalog_root_paths(std::string_view path) {
  std::vector<std::string> roots;
  auto db = open_database(path);
  if (!db) return roots;
  try {
    db::Statement s(*db, "SELECT path FROM roots");
    while (s.step()) roots.push_back(s.text(0));
  } catch (const Error&) {
    roots.clear();
  }
  return roots;
}

CatalogFileWork::CatalogFileWork(CatalogState& state)
    : state_(state),
      lock_(state.catalog_file_work, std::try_to_lock),
      cancels_at_start_(state.catalog_file_cancels) {
  if (lock_.owns_lock())
    scope_.emplace([this] { return cancel_seen() || time_passed(); }, kForeignValueLimit);
}

void CatalogFileWork::limit_time() {
  until_ = std::chrono::steady_clock::now() + foreign_catalog_time_limit();
}

bool CatalogFileWork::time_passed() const { return until_ && std::chrono::steady_clock::now() >= *until_; }

bool CatalogFileWork::timed_out() const { return scope_ ? time_passed() : timed_out_at_return_point_; }

Status CatalogFileWork::started() const {
  if (!lock_.owns_lock()) return Error(std::string(kCatalogFileWorkBusy));
  return success();
}

bool CatalogFileWork::cancel_seen() const { return state_.catalog_file_cancels != cancels_at_start_; }

bool CatalogFileWork::cancelled() const { return scope_ ? cancel_seen() : cancelled_at_return_point_; }

void CatalogFileWork::point_of_no_return() {
  if (!scope_) return;
  cancelled_at_return_point_ = cancel_seen();
  timed_out_at_return_point_ = time_passed();
  scope_.reset();
}

Status cancel_catalog_operation(CatalogState& state) {
  ++state.catalog_file_cancels;
  return success();
}

std::unique_lock<std::timed_mutex> end_catalog_file_work(CatalogState& state,
                                                         std::chrono::milliseconds wait) {
  std::unique_lock<std::timed_mutex> lock(state.catalog_file_work, std::defer_lock);
  const auto until = std::chrono::steady_clock::now() + wait;
  // Called off again on each try: a work that started after the last call is ended too.
  do {
    ++state.catalog_file_cancels;
    if (lock.try_lock_for(std::chrono::milliseconds(50))) break;
  } while (std::chrono::steady_clock::now() < until);
  return lock;
}

}  // namespace lumora
