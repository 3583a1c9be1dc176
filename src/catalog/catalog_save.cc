/*
 * Saves the active catalogue to a file of the user's choosing, starts an empty one in its place
 * and reports on it. The saved_path row in catalog_meta links these: a save writes it, and the
 * next save, the dialog's suggestion, the backup prefix and the reveal command read it.
 * Connections are opened per step and closed again, so none of this code's own is open when a file
 * is copied or installed.
 */
#include "catalog/catalog_save.h"

#include <filesystem>

#include "catalog/catalog_files.h"
#include "catalog/catalog_meta.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/foreign_catalog.h"
#include "catalog/schema.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "platform/file_manager.h"
#include "runtime/runtime.h"

namespace lumora {
namespace {

bool is_blank(const std::string& text) { return trim_ascii_whitespace(text).empty(); }

// A file beside the active catalogue.
std::string sibling_path(std::string_view active, std::string_view name) {
  return (std::filesystem::path(active).parent_path() / name).string();
}

// Opens the file for one call and closes it on return. The return type of fn is wrapped once more,
// so fn must report failure by throwing: callers test only the outer result.
template <class Fn>
auto with_catalog(std::string_view path, Fn&& fn) -> Result<decltype(fn(std::declval<db::Connection&>()))> {
  auto db = open_database(path);
  if (!db) return db.error();
  return catch_error([&] { return fn(*db); });
}

Result<std::optional<std::string>> read_saved_path(std::string_view active) {
  return with_catalog(active, [](db::Connection& db) { return catalog_meta_value(db, "saved_path"); });
}

Result<CatalogReplaceResult> save_to_chosen_place(runtime::Runtime& app, std::string_view active) {
  auto chosen = pick_catalog_save_path(app, active);
  if (!chosen) return chosen.error();
  if (!*chosen) return Error("Speichern abgebrochen");
  return save_catalog_copy(active, **chosen);
}

}  // namespace

LUMORA_JSON_FIELDS(ThumbnailCacheStats, available, reused, missing, invalid)

void to_json(Json& out, const CatalogReplaceResult& r) {
  out = Json::object();
  // Paths are bytes and need not be UTF-8, which JSON text must be.
  out["path"] = to_utf8_lossy(r.path);
  out["backup_path"] = optional_json(r.backup_path);
  out["assets"] = r.assets;
  out["collections"] = r.collections;
  out["thumbnail_cache"] = optional_json(r.thumbnail_cache);
  // Only where something was refused: every other answer keeps its fields.
  if (r.refused_roots_notice) out["refused_roots_notice"] = *r.refused_roots_notice;
}

void to_json(Json& out, const CatalogInfo& info) {
  out = Json::object();
  out["name"] = info.name;
  out["path"] = to_utf8_lossy(info.path);
  out["saved_path"] = optional_json(info.saved_path);
}

std::pair<std::uint64_t, std::uint64_t> catalog_counts(db::Connection& db) {
  auto assets = db::query_int(db, "SELECT COUNT(*) FROM assets").value_or(0);
  auto nodes = db::query_int(db, "SELECT COUNT(*) FROM nodes").value_or(0);
  return {static_cast<std::uint64_t>(assets), static_cast<std::uint64_t>(nodes)};
}

Result<CatalogReplaceResult> save_catalog_copy(std::string_view active, std::string_view target) {
  if (is_active_catalog_file(active, target)) {
    return Error("Der aktive Katalog kann nicht auf sich selbst gespeichert werden");
  }
  std::string saved = to_utf8_lossy(target);
  // With the default options an existing file at the target is replaced, which lets a repeated
  // save write to the same place.
  CatalogCopyOptions options;
  // The copy carries its own place, so that it is known wherever it is opened later.
  options.adjust = [&](db::Connection& copy) { set_catalog_meta(copy, "saved_path", saved); };
  if (auto copied = copy_catalog_into(active, target, options); !copied) return copied.error();
  // Remembered only now: a failed save must not point the next save at a file that is not there.
  auto remembered = with_catalog(active, [&](db::Connection& db) {
    set_catalog_meta(db, "saved_path", saved);
    return success();
  });
  // The copy is already in place by now, so an error here means that the active catalogue did not
  // record it, not that the file is missing.
  if (!remembered) return remembered.error();
  // Counted in the copy, so the numbers describe what was written.
  auto counts = with_catalog(target, [](db::Connection& db) { return catalog_counts(db); });
  if (!counts) return counts.error();
  return CatalogReplaceResult{std::string(target), std::nullopt, counts->first,
                              counts->second,      std::nullopt, std::nullopt};
}

Result<std::optional<std::string>> pick_catalog_save_path(runtime::Runtime& app, std::string_view active) {
  auto db = open_database(active);
  if (!db) return db.error();
  auto saved = catch_error([&] { return catalog_meta_value(*db, "saved_path"); });
  if (!saved) return saved.error();
  platform::SaveFileDialog dialog;
  dialog.title = "Katalog speichern";
  dialog.filters = {{"Lumora Katalog", {"*.sqlite3", "*.sqlite", "*.db"}}};
  // A blank saved_path is treated like a missing one.
  bool has_saved = *saved && !is_blank(**saved);
  std::filesystem::path saved_path = has_saved ? std::filesystem::path(**saved) : std::filesystem::path();
  // "/home/u/Fotos.sqlite3" suggests the name "Fotos.sqlite3" in "/home/u". A path ending in a
  // slash has no file name and falls back to the display name.
  std::string last = saved_path.filename().string();
  if (has_saved && !last.empty() && is_valid_utf8(last)) {
    dialog.suggested_name = last;
  } else {
    auto name = catch_error([&] { return catalog_display_name(*db); });
    // A catalogue named "A/B" is suggested as "A_B.sqlite3". An unreadable name does not stop the
    // save; it gives "Lumora-Katalog.sqlite3".
    dialog.suggested_name = catalog_file_name(name ? *name : std::string("Lumora-Katalog")) + ".sqlite3";
  }
  if (has_saved && saved_path.has_parent_path() && !saved_path.parent_path().empty()) {
    dialog.start_folder = saved_path.parent_path().string();
  }
  // The dialog waits for the user, so the catalogue is closed first.
  db = db::Connection();
  auto dialogs = app.try_state<platform::DialogProvider>();
  if (!dialogs) return Error("Die Dateiauswahl ist nicht verfügbar.");
  return dialogs->save_file(dialog);
}

// A saved_path of "/b/Urlaub.sqlite3" gives "Urlaub-Sicherheitskopie-". Saving under another name
// therefore changes the prefix of later backups.
std::string catalog_backup_prefix(std::string_view catalog_path) {
  auto base = with_catalog(catalog_path, [](db::Connection& db) {
    std::string name = catalog_display_name(db);
    auto saved = catalog_meta_value(db, "saved_path");
    if (saved) {
      std::string stem = std::filesystem::path(*saved).stem().string();
      if (!stem.empty() && is_valid_utf8(stem)) return stem;
    }
    return name;
  });
  return catalog_file_name(base ? *base : std::string("Katalog")) + "-Sicherheitskopie-";
}

Status stop_catalog_users(runtime::Runtime& app, CatalogState& state) {
  return stop_import_for_catalog_switch(app, state);
}

Result<CatalogReplaceResult> new_catalog(runtime::Runtime& app, CatalogState& state, std::string name) {
  std::string trimmed(trim_ascii_whitespace(name));
  if (trimmed.empty()) return Error("Der Katalogname darf nicht leer sein");
  // Adding, replacing or comparing with a chosen file ends before its catalogue is put aside.
  auto ended = end_catalog_file_work(state, std::chrono::seconds(10));
  // `ended` is a lock kept until this function returns, so it spans the whole swap. Not owning it
  // means the running file work did not end within the ten seconds.
  if (!ended.owns_lock()) return Error(std::string(kCatalogFileWorkBusy));
  if (auto stopped = stop_catalog_users(app, state); !stopped) return stopped.error();
  std::string temp = sibling_path(state.db_path, "catalog-new.tmp.sqlite3");
  // Clears what an interrupted run left, since the new catalogue must start without items.
  if (auto removed = remove_catalog_file(temp); !removed) return removed.error();
  if (auto schema = ensure_catalog_schema(temp); !schema) return schema.error();
  auto named = with_catalog(temp, [&](db::Connection& db) {
    set_catalog_meta(db, "name", trimmed);
    set_catalog_meta(db, "saved_path", std::nullopt);
    // Without this row catalog_cache_id would answer "main", the id shared by catalogues that have
    // none of their own.
    set_catalog_meta(db, "cache_id", new_catalog_cache_id());
    return success();
  });
  if (!named) return named.error();
  // Folds the rows just written into the main file before it is used as the source of the
  // installation.
  if (auto checkpoint = checkpoint_catalog_wal(temp); !checkpoint) return checkpoint.error();
  if (auto installed = install_catalog_file(state.db_path, temp); !installed) return installed.error();
  (void)remove_catalog_file(temp);
  // The counts are zero by construction, and backup_path is empty because no backup is made here.
  return CatalogReplaceResult{state.db_path, std::nullopt, 0, 0, std::nullopt, std::nullopt};
}

Result<CatalogReplaceResult> save_catalog(runtime::Runtime& app, CatalogState& state) {
  auto saved = read_saved_path(state.db_path);
  if (!saved) return saved.error();
  // A remembered place is written again without asking; the dialog appears only when there is
  // none.
  if (*saved && !is_blank(**saved)) return save_catalog_copy(state.db_path, **saved);
  return save_to_chosen_place(app, state.db_path);
}

Result<CatalogReplaceResult> save_catalog_as(runtime::Runtime& app, CatalogState& state) {
  return save_to_chosen_place(app, state.db_path);
}

Status reveal_saved_catalog_in_finder(runtime::Runtime& app, CatalogState& state) {
  auto saved = read_saved_path(state.db_path);
  if (!saved) return saved.error();
  if (!*saved) return Error("Der aktuelle Katalog wurde noch nicht extern gespeichert");
  // A revealer registered with the app takes precedence; the platform's file manager is used
  // otherwise.
  if (auto revealer = app.try_state<platform::FileRevealer>()) return revealer->reveal(**saved);
  platform::FileManagerRevealer revealer;
  return revealer.reveal(**saved);
}

Result<CatalogInfo> catalog_info(CatalogState& state) {
  // Both values come from one connection. `path` is the active file itself, while saved_path stays
  // absent until a save or a replacement has stored one.
  return with_catalog(state.db_path, [&](db::Connection& db) {
    CatalogInfo info;
    info.name = catalog_display_name(db);
    info.saved_path = catalog_meta_value(db, "saved_path");
    info.path = state.db_path;
    return info;
  });
}

}  // namespace lumora
