/*
 * Finds moved files of missing assets by name and size and points the catalogue at their new
 * places. scan groups the missing assets below a source folder, walks the search folder for the
 * same names and sizes, and puts only unambiguous pairs into a Plan. The plan can come back as
 * JSON through parse_plan, so apply does not rely on it: it scans again, demands that each match
 * is confirmed, and then updates the assets in one transaction. search_relocated_files and
 * apply_relocated_files wrap the two steps and share one running flag and one cancel flag, so only
 * one of them runs at a time.
 */
#include "import/relink.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "catalog/catalog_meta.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/path_prefix.h"
#include "core/file_types.h"
#include "core/paths.h"
#include "core/time.h"
#include "core/utf8.h"
#include "import/folder_scan.h"
#include "import/source_folders.h"
#include "import/source_roots.h"
#include "platform/files.h"

namespace lumora::import::relink {
namespace {

const char* const kCancelled = "Suche abgebrochen";
const char* const kCatalogChanged = "Der aktive Katalog hat sich geändert. Bitte erneut suchen.";

// ---- the strict reader ---------------------------------------------------------------------------

std::string type_name(const Json& v) {
  // The float test must come before is_number, which is true for floats as well.
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number_float()) return "a floating-point number";
  if (v.is_number()) return "an integer";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a list";
  return "an object";
}

// Throws instead of returning, so the readers below need no return value after calling it;
// parse_plan turns the Error into a result.
[[noreturn]] void refuse(std::string_view key, const Json& v, std::string_view expected) {
  throw Error("field `" + std::string(key) + "`: invalid type " + type_name(v) + ", expected " +
              std::string(expected));
}

std::string read_text(std::string_view key, const Json& v) {
  if (!v.is_string()) refuse(key, v, "a string");
  return v.get<std::string>();
}
// Accepts a signed value too if it is not negative, since a Json built in code may hold 5 as
// signed. -1 and 5.0 are refused.
std::uint64_t read_count(std::string_view key, const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  refuse(key, v, "a non-negative integer");
}
std::int64_t read_int64(std::string_view key, const Json& v) {
  // Unsigned values are handled first because is_number_integer is true for them too. Without the
  // limit check 9223372036854775808 would turn into a negative number.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      refuse(key, v, "an integer that fits 64 bits");
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  refuse(key, v, "an integer");
}

// The values of a record in key order, from either form.
std::vector<const Json*> record_values(const Json& in, const std::vector<const char*>& keys,
                                       std::string_view what) {
  // The pointers lead into the given Json, which must outlive them. As a list, [7, "/a/x.jpg",
  // "/b/x.jpg", 1200] is read by position and needs the exact number of values; as an object, the
  // keys are looked up by name and unknown ones are ignored.
  std::vector<const Json*> values;
  if (in.is_array()) {
    if (in.size() != keys.size())
      throw Error(std::string(what) + ": expected " + std::to_string(keys.size()) + " values, got " +
                  std::to_string(in.size()));
    for (const auto& v : in) values.push_back(&v);
    return values;
  }
  if (!in.is_object())
    throw Error(std::string(what) + ": invalid type " + type_name(in) + ", expected an object");
  for (const char* key : keys) {
    auto found = in.find(key);
    if (found == in.end()) throw Error(std::string(what) + ": missing field `" + key + "`");
    values.push_back(&*found);
  }
  return values;
}

// ---- the search ----------------------------------------------------------------------------------

struct Key {
  // A file is recognised by its exact name and its size in bytes; the content is not compared.
  std::string name;
  std::int64_t size = 0;
  bool operator<(const Key& o) const { return std::tie(name, size) < std::tie(o.name, o.size); }
};

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  // Keeps a search folder of "/" from producing "//name".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

struct Walk {
  std::uint64_t unreadable = 0;
  std::map<Key, std::vector<std::string>> found;  // at most two paths per key
};

// All depths below the search folder, links not followed, excluded folders not entered.
Result<Walk> walk_search_folder(
    const std::string& search_folder,
    const std::map<Key, std::vector<std::pair<std::int64_t, std::string>>>& groups,
    const std::unordered_set<std::string>& wanted, const ExcludedFolders& excluded,
    const std::atomic<bool>& cancel) {
  Walk walk;
  // An excluded search folder gives an empty walk, not an error, so all grouped assets then count
  // as not found.
  if (excluded.contains(search_folder)) return walk;
  // Folders still to be read wait on this stack instead of in recursion, so deep trees cost no
  // call depth.
  std::vector<std::string> folders{search_folder};
  while (!folders.empty()) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    if (cancel.load()) return Error(kCancelled);
    platform::DirHandle dir = platform::open_dir(folder);
    if (!dir) {
      // Counted rather than ending the walk, so that scan can name the full number of unreadable
      // entries when it refuses the result.
      ++walk.unreadable;
      continue;
    }
    while (true) {
      if (cancel.load()) return Error(kCancelled);
      // A null from readdir means an error only if errno was set by that call, so it has to be
      // cleared first.
      errno = 0;
      dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) ++walk.unreadable;
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = join(folder, name);
      // Excluded folders are dropped before the type is looked up, so an unreadable one does not
      // add to the unreadable count.
      if (excluded.is_excluded_folder(normalize_catalog_path(to_utf8_lossy(path)))) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        auto st = platform::file_status(path, platform::Links::NoFollow);
        if (!st) {
          ++walk.unreadable;
          continue;
        }
        // DT_LNK stands here for whatever is neither folder nor regular file; such entries are
        // neither entered nor matched.
        type = st->is_directory() ? DT_DIR : st->is_regular_file() ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        folders.push_back(std::move(path));
        continue;
      }
      // The name check spares a status call for each file that cannot match. Wanted names are
      // valid UTF-8, so a name that is not could never be one of them.
      if (type != DT_REG || !is_valid_utf8(name) || !wanted.count(std::string(name))) continue;
      auto st = platform::file_status(path, platform::Links::NoFollow);
      if (!st) {
        ++walk.unreadable;
        continue;
      }
      Key key{std::string(name), static_cast<std::int64_t>(st->size)};
      if (!groups.count(key)) continue;
      auto& paths = walk.found[key];
      // Two paths already prove that a key is ambiguous, so further ones are not stored.
      if (paths.size() < 2) paths.push_back(normalize_catalog_path(to_utf8_lossy(path)));
    }
  }
  return walk;
}

}  // namespace

LUMORA_JSON_FIELDS(Match, asset_id, old_path, new_path, file_size)

LUMORA_JSON_FIELDS(Plan, database, catalog_id, folder, search_folder, missing, ambiguous, not_found,
                   unavailable, unreadable_entries, matches)

void from_json(const Json& in, Match& m) {
  // The values come back in the order of this key list, so the indexes below must change together
  // with it.
  auto v = record_values(in, {"asset_id", "old_path", "new_path", "file_size"}, "match");
  m.asset_id = read_int64("asset_id", *v[0]);
  m.old_path = read_text("old_path", *v[1]);
  m.new_path = read_text("new_path", *v[2]);
  m.file_size = read_int64("file_size", *v[3]);
}

void from_json(const Json& in, Plan& p) {
  auto v = record_values(in,
                         {"database", "catalog_id", "folder", "search_folder", "missing", "ambiguous",
                          "not_found", "unavailable", "unreadable_entries", "matches"},
                         "plan");
  p.database = read_text("database", *v[0]);
  p.catalog_id = read_text("catalog_id", *v[1]);
  p.folder = read_text("folder", *v[2]);
  p.search_folder = read_text("search_folder", *v[3]);
  p.missing = read_count("missing", *v[4]);
  p.ambiguous = read_count("ambiguous", *v[5]);
  p.not_found = read_count("not_found", *v[6]);
  p.unavailable = read_count("unavailable", *v[7]);
  p.unreadable_entries = read_count("unreadable_entries", *v[8]);
  if (!v[9]->is_array()) refuse("matches", *v[9], "a list");
  // The target may already hold matches, and the loop only appends.
  p.matches.clear();
  for (const auto& m : *v[9]) {
    Match match;
    from_json(m, match);
    p.matches.push_back(std::move(match));
  }
}

Result<Plan> parse_plan(std::string_view text) {
  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return parsed.error();
  return catch_error([&] {
    Plan plan;
    from_json(*parsed, plan);
    return plan;
  });
}

// Only a proven absence on a mounted volume is Missing. A file that merely cannot be checked, for
// instance because access is denied, is Unavailable and is never offered a new path.
PathState path_state(const std::string& path, platform::VolumeCheck& volumes) {
  if (!volumes.available(path)) return PathState::Unavailable;
  if (platform::file_status(path)) return PathState::Present;
  return errno == ENOENT || errno == ENOTDIR ? PathState::Missing : PathState::Unavailable;
}

// Each asset counted in missing ends in exactly one place: not_found, ambiguous or a match.
// Unavailable assets are counted apart and not searched for, and files still present are not
// counted.
Result<Plan> scan(db::Connection& db, const std::string& folder_text, const std::string& search_text,
                  const std::atomic<bool>& cancel, platform::VolumeCheck& volumes) {
  std::string folder = normalize_catalog_path(folder_text),
              search_folder = normalize_catalog_path(search_text);
  // An unplugged volume leaves its empty folder behind: that is no search folder either.
  if (!search_folder.starts_with('/') || !platform::is_directory(search_folder) ||
      !volumes.available(search_folder))
    return Error("Suchordner ist nicht erreichbar");
  auto catalogued = folder_is_catalogued(db, folder);
  if (!catalogued) return catalogued.error();
  if (!*catalogued) return Error("Quellordner ist nicht mehr im Katalog");

  return catch_result([&]() -> Result<Plan> {
    Plan plan;
    plan.catalog_id = catalog_cache_id(db);
    plan.folder = folder;
    plan.search_folder = search_folder;

    std::map<Key, std::vector<std::pair<std::int64_t, std::string>>> groups;
    {
      // Assets with a trash_original_path are left out. Ordering by id also fixes the order of the
      // assets within a group.
      db::Statement s(db, "SELECT id, path, file_size FROM assets WHERE trash_original_path IS NULL AND " +
                              sql_path_below("path", 1) + " ORDER BY id");
      s.bind(1, folder);
      while (s.step()) {
        if (cancel.load()) return Error(kCancelled);
        std::string path = s.text(1);
        switch (path_state(path, volumes)) {
          case PathState::Present:
            break;
          case PathState::Unavailable:
            ++plan.unavailable;
            break;
          case PathState::Missing: {
            ++plan.missing;
            // The walk matches valid UTF-8 names only, so an asset without such a name is settled
            // as not found right away.
            auto name = final_component(path);
            if (!name || !is_valid_utf8(*name)) {
              ++plan.not_found;
              break;
            }
            // Missing assets with the same name and size land in one group, which makes them
            // ambiguous later.
            groups[Key{std::string(*name), s.int64(2)}].emplace_back(s.int64(0), path);
            break;
          }
        }
      }
    }
    // With nothing to look for, the walk through the search folder is saved.
    if (groups.empty()) return plan;

    std::unordered_set<std::string> wanted;
    for (const auto& [key, assets] : groups) wanted.insert(key.name);
    auto walk = walk_search_folder(search_folder, groups, wanted, ExcludedFolders::read(db), cancel);
    if (!walk) return walk.error();
    // An entry that could not be read might hide a second file with the same name and size, so a
    // single hit would no longer prove a unique match. The whole result is refused instead.
    if (walk->unreadable != 0) {
      return Error(
          std::to_string(walk->unreadable) +
          " Einträge im Suchordner konnten nicht gelesen werden. Für eine eindeutige Zuordnung bitte "
          "einen vollständig lesbaren Suchordner wählen.");
    }

    db::Statement taken(db, "SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)");
    // Take one missing a.jpg of 2000 bytes: no path means not found, one path a match, two paths
    // ambiguous. If two missing assets share that key, even a single path leaves both ambiguous,
    // adding 2 to the count.
    for (const auto& [key, assets] : groups) {
      auto found = walk->found.find(key);
      std::size_t paths = found == walk->found.end() ? 0 : found->second.size();
      if (paths == 0) {
        plan.not_found += assets.size();
      } else if (paths > 1 || assets.size() > 1) {
        plan.ambiguous += assets.size();
      } else {
        // SQLite refuses to bind a statement that has been stepped and not reset, so the shared
        // statement is reset before each use.
        taken.reset();
        taken.bind(1, found->second.front());
        bool already = taken.step() && taken.int64(0) != 0;
        taken.reset();
        // The found file already belongs to an asset of the catalogue, and taking over its path
        // would leave two assets with the same one.
        if (already) {
          ++plan.ambiguous;
        } else {
          plan.matches.push_back(
              {assets.front().first, assets.front().second, found->second.front(), key.size});
        }
      }
    }
    // The groups run by name and size; the plan lists its matches by ascending asset id.
    std::stable_sort(plan.matches.begin(), plan.matches.end(),
                     [](const Match& a, const Match& b) { return a.asset_id < b.asset_id; });
    return plan;
  });
}

Result<std::uint64_t> apply(db::Connection& db, const Plan& plan, const std::atomic<bool>& cancel,
                            platform::VolumeCheck& volumes) {
  auto cache_id = catch_error([&] { return catalog_meta_value(db, "cache_id"); });
  if (!cache_id) return cache_id.error();
  // A catalogue without a stored cache_id counts as "main". A plan made for another catalogue is
  // refused before any folder is walked.
  if (cache_id->value_or("main") != plan.catalog_id) return Error(kCatalogChanged);

  // The scan is repeated before the transaction begins, so the write lock is not held during a
  // long walk.
  auto fresh = scan(db, plan.folder, plan.search_folder, cancel, volumes);
  if (!fresh) return fresh.error();
  {
    std::unordered_map<std::int64_t, const Match*> confirmed;
    for (const auto& m : fresh->matches) confirmed.emplace(m.asset_id, &m);
    std::unordered_set<std::int64_t> ids;
    std::unordered_set<std::string> targets;
    // Each match must equal the fresh one in all its fields, and no asset or target may occur
    // twice. A plan with fewer matches than the new scan passes; one extra or altered match
    // refuses it all.
    for (const auto& m : plan.matches) {
      auto it = confirmed.find(m.asset_id);
      if (!ids.insert(m.asset_id).second || !targets.insert(m.new_path).second || it == confirmed.end() ||
          !(*it->second == m))
        return Error("Dateibestand oder Katalog hat sich seit der Suche geändert. Bitte erneut suchen.");
    }
  }
  if (cancel.load()) return Error(kCancelled);

  return catch_result([&]() -> Result<std::uint64_t> {
    // Immediate takes the write lock at once, so no other connection can change the catalogue
    // between the checks below and the commit. The commit is reached only after all matches have
    // passed, so it is all or nothing.
    db::Transaction tx(db, db::Transaction::Kind::Immediate);
    // The search folder becomes a root of its own when none is found for it. This must precede the
    // loop, which needs a root id for each target folder.
    if (!plan.matches.empty() && !root_for_target_path(db, plan.search_folder)) {
      auto last = final_component(plan.search_folder);
      // The whole path serves as display name when the last component is absent or not valid
      // UTF-8.
      std::string name = last && is_valid_utf8(*last) ? std::string(*last) : plan.search_folder;
      db::execute(db, "INSERT INTO roots(path, display_name) VALUES(?1, ?2)", plan.search_folder, name);
    }
    const Error changed("Dateibestand hat sich geändert. Bitte erneut suchen.");
    for (const auto& m : plan.matches) {
      if (cancel.load()) return Error(kCancelled);
      // Time has passed since the scan: if the old file is back or its volume has gone, the asset
      // must keep its path.
      if (path_state(m.old_path, volumes) != PathState::Missing) return changed;
      auto st = platform::file_status(m.new_path);
      if (!st || !st->is_regular_file() || static_cast<std::int64_t>(st->size) != m.file_size) return changed;
      std::size_t slash = m.new_path.rfind('/');
      if (slash == std::string::npos) return Error("Zielordner fehlt");
      // For "/b/x.jpg" the folder is "/b"; for "/x.jpg" it is "/" rather than an empty text.
      std::string target_folder =
          normalize_catalog_path(to_utf8_lossy(slash == 0 ? "/" : m.new_path.substr(0, slash)));
      auto root = root_for_target_path(db, target_folder);
      if (!root) return root.error();
      // The condition repeats the old path, the size and the trash state, so a row that no longer
      // matches the plan is left alone and the change count below shows it.
      db::execute(db,
                  "UPDATE assets SET path=?1, root_id=?2 WHERE id=?3 AND path=?4 AND file_size=?5 AND "
                  "trash_original_path IS NULL",
                  m.new_path, *root, m.asset_id, m.old_path, m.file_size);
      if (db.changes() != 1) return Error("Katalog wurde inzwischen geändert. Bitte erneut suchen.");
      // Several matches can share a target folder, and it may be known already, so an existing row
      // is kept.
      db::execute(db, "INSERT OR IGNORE INTO catalog_folders(path, created_at) VALUES(?1, ?2)", target_folder,
                  now_timestamp());
    }
    // The last point at which a cancel still counts; after the commit the new paths stand.
    if (cancel.load()) return Error(kCancelled);
    tx.commit();
    return static_cast<std::uint64_t>(plan.matches.size());
  });
}

}  // namespace lumora::import::relink

namespace lumora::import {
namespace {

// Clears the shared running flag when the search or apply ends, however it ends.
struct RunningFlag {
  // Create this only after the flag was claimed. Made earlier, it would clear the flag of the run
  // in progress when a second call is turned away.
  std::atomic<bool>& flag;
  ~RunningFlag() { flag.store(false); }
};

}  // namespace

Result<relink::Plan> search_relocated_files(CatalogState& state, const std::string& folder,
                                            const std::string& search_folder) {
  // exchange tests and sets in one step, so of two calls at the same moment only one gets through.
  if (state.relink_search.running.exchange(true)) return Error("Eine Dateisuche läuft bereits");
  RunningFlag running{state.relink_search.running};
  // Cleared only after the claim, so a refused call cannot undo a cancel meant for the running
  // search.
  state.relink_search.cancel.store(false);
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  platform::VolumeCheck volumes;
  auto plan = relink::scan(*db, folder, search_folder, state.relink_search.cancel, volumes);
  if (!plan) return plan.error();
  // scan works on a connection and does not know the file behind it, so the path is added here.
  // apply_relocated_files compares it in the same lossy text form.
  plan->database = to_utf8_lossy(state.db_path);
  return plan;
}

Result<std::uint64_t> apply_relocated_files(CatalogState& state, const relink::Plan& plan) {
  if (state.relink_search.running.exchange(true)) return Error("Eine Dateisuche läuft bereits");
  RunningFlag running{state.relink_search.running};
  state.relink_search.cancel.store(false);
  // Checked before opening, so a plan made for another database file never reaches the active one.
  if (plan.database != to_utf8_lossy(state.db_path)) return Error(relink::kCatalogChanged);
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  platform::VolumeCheck volumes;
  return relink::apply(*db, plan, state.relink_search.cancel, volumes);
}

}  // namespace lumora::import
