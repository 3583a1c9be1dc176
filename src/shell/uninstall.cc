/*
 * Works out what an uninstall would move to the Trash, what it would leave, and what the user is
 * told about it. make_plan gathers the paths from a given environment; uninstall_plan runs it for
 * the real process, checks that the result fits into JSON and stores a copy in the one shared slot
 * under its mutex. plan_file_text and parse_plan_file turn a plan into text and back. The lists
 * are kept free of duplicates by comparing path components, not raw strings. Nothing is moved or
 * deleted here.
 */
#include "shell/uninstall.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "catalog/catalog_meta.h"
#include "catalog/database.h"
#include "catalog/sqlite.h"
#include "collections/trackloom_sync.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "platform/user_dirs.h"

namespace lumora::uninstall {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppId = runtime::kAppIdentifier;

// Shown to the user as they stand. make_plan copies the list before adding its own notes, so this
// shared one stays unchanged.
const std::vector<std::string>& fixed_notes() {
  static const std::vector<std::string> notes{
      "Originalbilder, Musik, Filme, exportierte Ergebnisse, Entwicklungsordner und separat installierte "
      "Werkzeuge bleiben erhalten.",
      "API-Schlüssel bleiben im Schlüsselbund bzw. Windows-Anmeldedatenspeicher. Diese Einträge können nicht "
      "in den Papierkorb gelegt werden.",
      "Weitere, selbst gespeicherte Katalogkopien und Installer an unbekannten Speicherorten werden nicht "
      "automatisch gefunden. Kataloge können unten zusätzlich ausgewählt werden.",
      "Andere laufende Lumora-Instanzen vorher schließen. Gesperrte oder nicht verschiebbare Dateien bleiben "
      "erhalten und werden im Ergebnis gemeldet.",
  };
  return notes;
}

// Path components, empty ones (from doubled or trailing slashes) dropped; a leading "/" is its own.
std::vector<std::string_view> components(std::string_view path) {
  // The views point into the caller's string, which must outlive them. "/a//b/" gives "/", "a",
  // "b" and "a/b" gives "a", "b", so an absolute and a relative path never compare equal. "." and
  // ".." are kept as ordinary components.
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    auto next = path.find('/', i);
    if (next == std::string_view::npos) next = path.size();
    if (next > i) out.push_back(path.substr(i, next - i));
    i = next + 1;
  }
  return out;
}

// Ordering by component puts a folder directly before its contents: "/a", "/a/b", "/a-b". Plain
// string order would put "/a-b" between the first two, because '-' sorts before '/'.
bool components_less(const std::string& a, const std::string& b) {
  auto ca = components(a), cb = components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

bool components_equal(const std::string& a, const std::string& b) { return components(a) == components(b); }

// `inner` lies below `outer`: outer's components are a proper prefix of inner's.
bool components_inside(const std::string& inner, const std::string& outer) {
  auto ci = components(inner), co = components(outer);
  // The size test comes first because std::equal reads as many components of `ci` as `co` has. It
  // also keeps a path from lying inside itself. "/a/bc" is not inside "/a/b", which a plain string
  // prefix test would claim.
  return co.size() < ci.size() && std::equal(co.begin(), co.end(), ci.begin());
}

void sort_unique(std::vector<std::string>& list) {
  // std::unique drops only neighbours, so the sort must use the same notion of equality. Being
  // stable, it lets the spelling listed first survive: of "/a/b" and then "/a/b/", the former
  // stays.
  std::stable_sort(list.begin(), list.end(), components_less);
  list.erase(std::unique(list.begin(), list.end(), components_equal), list.end());
}

// A read-only connection that changes nothing on disk; empty when SQLite cannot open it.
db::Connection open_read_only(const std::string& path) {
  auto opened = open_database_untouched(path);
  return opened ? std::move(opened).value() : db::Connection();
}

std::optional<std::string> saved_path_of(const std::string& file) {
  auto db = open_read_only(file);
  if (!db) return std::nullopt;
  // A database that opens but cannot be queried counts as having no saved path, so one foreign or
  // damaged file does not end the whole preview.
  try {
    return catalog_meta_value(db, "saved_path");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Every regular "*.sqlite3" file below the folder, links not followed, unreadable parts skipped.
void collect_sqlite_files(const std::string& folder, const std::function<void(const std::string&)>& visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    // A separate error code, so a failed status lookup skips this entry without being taken for an
    // error of the iteration.
    std::error_code type_ec;
    auto status = it->symlink_status(type_ec);
    if (type_ec || !fs::is_regular_file(status)) continue;
    if (it->path().extension() == ".sqlite3") visit(it->path().string());
  }
}

void push_catalog_with_side_files(std::vector<std::string>& targets, const std::string& path) {
  push_existing_path(targets, path);
  // SQLite's side files belong to the database: the "-wal" file can hold committed changes not yet
  // in the main file, so they have to travel together. Those that do not exist are skipped.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) push_existing_path(targets, path + suffix);
}

std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

// The installed program: the files of the manifest that still exist, and the manifest itself, with
// a note that says what they are. A program without a manifest (one run from its build folder), or
// one the manifest does not list, cannot be removed this way.
Status add_installed_files(const Environment& env, std::vector<std::string>& targets,
                           std::vector<std::string>& notes) {
  // Must come first: the manifest path is derived from the executable, and the messages below read
  // its value.
  if (!env.executable) return env.executable.error();
  std::string manifest = env.manifest_path();
  std::ifstream in(manifest, std::ios::binary);
  if (!in) {
    return Error("Nur eine installierte Lumora kann sich deinstallieren. Diese läuft aus „" +
                 folder_of(env.executable.value()) +
                 "“ ohne Installationsliste, also aus ihrem Build-Ordner; installiert wird sie mit "
                 "„make install“.");
  }
  std::vector<std::string> files;
  std::string line;
  while (std::getline(in, line)) {
    // Only absolute paths are taken from the manifest; blank lines and anything else are ignored.
    if (!line.empty() && line.front() == '/') files.push_back(line);
  }
  std::string exe = platform::resolved_path(env.executable.value());
  // The resolved comparison also finds a program that was installed or started through a link. An
  // empty resolved path is excluded, since it would match a listed file whose own path resolves to
  // nothing.
  bool listed = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
    return components_equal(f, env.executable.value()) || (!exe.empty() && platform::resolved_path(f) == exe);
  });
  if (!listed) {
    return Error("Das laufende Programm „" + env.executable.value() +
                 "“ steht nicht in der Installationsliste „" + manifest +
                 "“; keine Deinstallation gestartet.");
  }
  // The note counts only what is added from here on. With 4 targets before and 10 after, it says
  // 6, the manifest included; listed files that are gone or already targets are not counted.
  std::size_t before = targets.size();
  for (const auto& f : files) push_existing_path(targets, f);
  push_existing_path(targets, manifest);
  // Three steps up from the manifest: /usr/local/share/lumora/install-manifest.txt gives
  // /usr/local.
  std::string prefix = folder_of(folder_of(folder_of(manifest)));
  notes.insert(notes.begin(), "Die installierte Lumora in „" + prefix + "“ geht mit den " +
                                  std::to_string(targets.size() - before) +
                                  " Dateien ihrer Installationsliste in den Papierkorb: Programm, "
                                  "Hilfeseiten, Symbole und Desktop-Eintrag.");
  return success();
}

}  // namespace

// Names and order must agree with `keys` in parse_plan_file, which reads what this conversion
// writes.
LUMORA_JSON_FIELDS(Plan, token, targets, retained, notes, registry_keys, empty_directories, executable)

Result<std::string> plan_file_text(const Plan& plan) {
  // Paths on Linux are arbitrary bytes, JSON text is not. Checking them first gives a bad path
  // this fixed message; an exception from the conversion itself is left to catch_error.
  auto valid = [](const std::vector<std::string>& list) {
    return std::all_of(list.begin(), list.end(), [](const std::string& p) { return is_valid_utf8(p); });
  };
  if (!valid(plan.targets) || !valid(plan.retained) || !valid(plan.empty_directories) ||
      !is_valid_utf8(plan.executable)) {
    return Error("path contains invalid UTF-8 characters");
  }
  return catch_error([&] {
    Json json = plan;
    return json.dump();
  });
}

Result<Plan> parse_plan_file(std::string_view text) {
  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return parsed.error();
  // The position in this list is the index that text_of and list_of take, and the expected
  // position in the array form.
  static const char* keys[] = {"token",         "targets",           "retained",  "notes",
                               "registry_keys", "empty_directories", "executable"};
  const Json& json = *parsed;
  // Both accepted forms are reduced to seven pointers in key order, so the type checks below exist
  // once. They point into `parsed`, which has to stay alive until the plan is filled.
  std::vector<const Json*> values;
  if (json.is_array()) {
    if (json.size() != 7)
      return Error("invalid length " + std::to_string(json.size()) + ", expected 7 elements");
    for (const auto& v : json) values.push_back(&v);
  } else if (json.is_object()) {
    for (const char* key : keys) {
      auto it = json.find(key);
      if (it == json.end()) return Error(std::string("missing field `") + key + "`");
      values.push_back(&*it);
    }
  } else {
    return Error("invalid type: expected the uninstall plan as an object");
  }
  Plan plan;
  auto text_of = [&](int i, std::string& out) -> Status {
    if (!values[i]->is_string())
      return Error(std::string("invalid type for `") + keys[i] + "`: expected a string");
    out = values[i]->get<std::string>();
    return success();
  };
  auto list_of = [&](int i, std::vector<std::string>& out) -> Status {
    const Json& v = *values[i];
    if (!v.is_array()) return Error(std::string("invalid type for `") + keys[i] + "`: expected a list");
    for (const auto& item : v) {
      if (!item.is_string())
        return Error(std::string("invalid type in `") + keys[i] + "`: expected a string");
      out.push_back(item.get<std::string>());
    }
    return success();
  };
  // The braced list is evaluated from left to right and in full before the loop starts. All seven
  // values are therefore read, and the error returned is the first one in key order.
  for (auto status :
       {text_of(0, plan.token), list_of(1, plan.targets), list_of(2, plan.retained), list_of(3, plan.notes),
        list_of(4, plan.registry_keys), list_of(5, plan.empty_directories), text_of(6, plan.executable)}) {
    if (!status) return status.error();
  }
  return plan;
}

std::string Environment::manifest_path() const {
  if (!executable) return {};
  return (fs::path(executable.value()).parent_path().parent_path() / "share" / "lumora" /
          std::string(kManifestName))
      .string();
}

Environment Environment::from_process() {
  auto dirs = platform::user_dirs_from_environment();
  Environment env;
  // Left empty when the base folder is unknown, instead of becoming a path directly under "/";
  // make_plan refuses an empty one.
  if (!dirs.data_home.empty()) env.data_dir = dirs.data_home + "/" + std::string(kAppId);
  if (!dirs.config_home.empty()) env.config_dir = dirs.config_home + "/" + std::string(kAppId);
  env.cache_home = dirs.cache_home;
  env.home = dirs.home;
  env.desktop = dirs.desktop;
  // The music player's token stands in for its token file, which goes in every preview.
  if (platform::secret_service_available()) {
    std::string name(collections::kTrackLoomSecretName);
    // Listed only when the lookup succeeded and found an item. A failed lookup and a missing
    // secret both leave the keyring list as it is.
    if (auto label = platform::secret_label(name); label && *label) env.keyring.push_back({name, **label});
  }
  std::error_code ec;
  // The kernel's link to the running program. A failure is stored, not reported here; it surfaces
  // when make_plan looks for the installed files.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    env.executable = Error(ec.message());
  } else {
    env.executable = exe.string();
  }
  return env;
}

bool is_app_entry_name(std::string_view raw) {
  std::string name = to_utf8_lossy(raw);
  if (name == kAppId || name == "lumora") return true;
  // The size test keeps the index in range and demands a character after the dot. For the
  // 13-character id "de.lumora.app", "de.lumora.app.x" passes, while "de.lumora.app." is too short
  // and "de.lumora.application" has no dot at index 13.
  return name.size() > kAppId.size() + 1 && name.starts_with(kAppId) && name[kAppId.size()] == '.';
}

std::vector<std::string> matching_entries(const std::string& folder) {
  std::vector<std::string> out;
  auto dir = platform::open_dir(folder);
  // A folder that cannot be opened counts as having no entries.
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (is_app_entry_name(name)) out.push_back((fs::path(folder) / std::string(name)).string());
  }
  return out;
}

void push_existing_path(std::vector<std::string>& list, const std::string& path) {
  if (!platform::exists(path)) return;
  for (const auto& p : list) {
    if (components_equal(p, path)) return;
  }
  list.push_back(path);
}

void normalize_path_list(std::vector<std::string>& list) {
  sort_unique(list);
  std::vector<std::string> kept;
  for (const auto& p : list) {
    // Moving a folder takes its contents along, so a nested entry would be gone by its turn. Each
    // path is tested against the full list, so "/a", "/a/b" and "/a/b/c" shrink to "/a" alone.
    bool inside = std::any_of(list.begin(), list.end(),
                              [&](const std::string& other) { return components_inside(p, other); });
    if (!inside) kept.push_back(p);
  }
  list = std::move(kept);
}

bool catalog_file(const std::string& path) {
  // The file check precedes the open, so SQLite is not handed a link, a folder or a missing path.
  auto st = platform::file_status(path, platform::Links::NoFollow);
  if (!st || !st->is_regular_file()) return false;
  auto db = open_read_only(path);
  if (!db) return false;
  try {
    db::Statement count(db,
                        "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN "
                        "('assets','catalog_meta','collections')");
    // One matching table is not enough, as a name like "assets" could occur in an unrelated
    // database.
    return count.step() && count.int64(0) > 1;
  } catch (const std::exception&) {
    return false;
  }
}

Result<Plan> make_plan(const Environment& env, bool catalogs, bool affinity,
                       const std::vector<std::string>& extra_catalogs) {
  Plan plan;
  plan.notes = fixed_notes();
  if (env.data_dir.empty() || env.config_dir.empty() || env.home.empty()) return Error("unknown path");

  std::vector<std::string> candidates{env.data_dir, env.config_dir};
  // The search of the parent folders finds the two main folders again if they exist; sort_unique
  // removes the repeats, also when both share a parent.
  for (const auto& dir : {env.data_dir, env.config_dir}) {
    for (auto& entry : matching_entries(folder_of(dir))) candidates.push_back(std::move(entry));
  }
  sort_unique(candidates);

  for (const auto& dir : candidates) {
    auto st = platform::file_status(dir, platform::Links::NoFollow);
    if (!st) continue;
    // A linked application folder is kept and not searched, so nothing behind the link becomes a
    // target through it.
    if (st->is_symlink()) {
      push_existing_path(plan.retained, dir);
      continue;
    }
    // Databases in the folder may record where a catalogue was saved, which can be anywhere on
    // disk. The paths are collected first, so one named by several databases is handled once.
    std::vector<std::string> saved;
    collect_sqlite_files(dir, [&](const std::string& file) {
      if (auto path = saved_path_of(file)) push_existing_path(saved, *path);
    });
    for (const auto& path : saved) {
      // A recorded path goes only if the user asked for it and the file there is recognisably a
      // catalogue; otherwise it is listed as kept, provided it exists.
      if (catalogs && catalog_file(path)) {
        push_catalog_with_side_files(plan.targets, path);
      } else {
        push_existing_path(plan.retained, path);
      }
    }
    if (catalogs) {
      push_existing_path(plan.targets, dir);
    } else {
      // The caches and settings go; the catalogue, its backups and the editor data stay.
      for (const char* entry : {"catalog-caches", "previews", "thumbnails", "webview", "media-tools.json",
                                "trackloom-sync.json"}) {
        push_existing_path(plan.targets, dir + "/" + entry);
      }
      // The folder counts as kept although some of its entries are targets. The two lists are
      // normalised separately, so neither removes entries of the other.
      push_existing_path(plan.retained, dir);
    }
  }

  if (catalogs) {
    // These were named explicitly, so one that no longer passes the check fails the preview
    // instead of being dropped silently.
    for (const auto& extra : extra_catalogs) {
      if (!catalog_file(extra)) return Error("Katalog nicht mehr verfügbar oder ungültig: " + extra);
      push_catalog_with_side_files(plan.targets, extra);
    }
  }

  // Cache entries of the application hold nothing of the user's: always targets.
  if (!env.cache_home.empty()) {
    for (auto& entry : matching_entries(env.cache_home)) plan.targets.push_back(std::move(entry));
  }

  // Without a usable manifest there is no plan at all. Success also guarantees that the executable
  // is known, which the end of this function relies on.
  if (auto installed = add_installed_files(env, plan.targets, plan.notes); !installed)
    return installed.error();

  if (env.desktop) {
    std::string affinity_folder = *env.desktop + "/Lumora-Affinity";
    push_existing_path(affinity ? plan.targets : plan.retained, affinity_folder);
  }

  // A secret cannot go to the Trash; left in the keyring it would outlive the application that
  // owned it, so the helper deletes it, and the preview says so.
  if (!env.keyring.empty()) {
    // Names go into the plan for the helper, labels into the note for the user. Two labels A and B
    // read „A“, „B“.
    std::string labels;
    for (const auto& item : env.keyring) {
      plan.registry_keys.push_back(item.name);
      labels += (labels.empty() ? "„" : ", „") + item.label + "“";
    }
    plan.notes.push_back(std::string(env.keyring.size() == 1 ? "Aus dem Schlüsselbund gelöscht wird "
                                                             : "Aus dem Schlüsselbund gelöscht werden ") +
                         labels + "; Schlüsselbundeinträge können nicht in den Papierkorb gelegt werden.");
  }

  normalize_path_list(plan.targets);
  normalize_path_list(plan.retained);
  // A new token for each plan, so a token from an earlier preview does not match the stored one.
  plan.token = new_uuid_string();
  plan.executable = env.executable.value();
  return plan;
}

// One slot per process, created on first use; C++ makes that initialisation thread-safe, while
// access to the plan needs the mutex.
PlanSlot& last_uninstall_plan() {
  static PlanSlot slot;
  return slot;
}

Result<Plan> uninstall_plan(bool catalogs, bool affinity, std::vector<std::string> extra_catalogs) {
  auto plan = make_plan(Environment::from_process(), catalogs, affinity, extra_catalogs);
  if (!plan) return plan;
  // The preview goes to the page as JSON: a path it cannot carry is refused here, not later.
  if (auto text = plan_file_text(*plan); !text) return text.error();
  // Locked only now, so the slow search does not hold up other users of the slot. A preview that
  // failed above leaves the previously stored plan in place.
  auto& slot = last_uninstall_plan();
  std::lock_guard lock(slot.mutex);
  slot.plan = *plan;
  return plan;
}

Result<std::vector<std::string>> pick_uninstall_catalogs(platform::DialogProvider& dialogs) {
  platform::OpenFilesDialog dialog;
  dialog.title = "Weitere Katalogdatenbanken zur Deinstallation auswählen";
  dialog.multiple = true;
  dialog.filters = {{"SQLite-Katalog", {"*.sqlite3", "*.sqlite", "*.db"}}};
  auto chosen = dialogs.open_files(dialog);
  // One unsuitable file rejects the whole selection, and the message names it.
  for (const auto& path : chosen) {
    if (!catalog_file(path)) return Error("Kein eindeutig erkennbarer Lumora-Katalog: " + path);
  }
  return chosen;
}

Result<std::vector<std::string>> uninstall_select_catalogs(runtime::Runtime& app) {
  auto dialogs = app.try_state<platform::DialogProvider>();
  if (!dialogs) return Error("Kein Dateidialog verfügbar");
  return pick_uninstall_catalogs(*dialogs);
}

}  // namespace lumora::uninstall
