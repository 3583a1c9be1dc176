// What a catalogue file that is not ours may bring in.
//
// A chosen catalogue, a backup or a file to add was written by whoever had the file: its schema may
// hold triggers that run on our writes, views in place of tables, queries that never end, and source
// folders that would open the whole disk to the page. A copy we install or merge keeps only the
// schema objects our own schema creates, the work on the file is bounded in time, and its source
// folders are taken only where the user's own files live.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora {

inline constexpr std::string_view kNotALumoraCatalogue = "Die gewählte Datei ist kein Lumora-Katalog";
inline constexpr std::string_view kForeignCatalogueTooSlow =
    "Die gewählte Datei konnte nicht in angemessener Zeit gelesen werden. Der aktive Katalog wurde nicht "
    "verändert.";

inline constexpr std::string_view kForeignValueTooLarge =
    "Die gewählte Datei enthält einen Wert, der für einen Lumora-Katalog zu groß ist. Der aktive Katalog "
    "wurde nicht verändert.";

inline constexpr std::string_view kForeignFormattingRefused =
    "Die gewählte Datei verwendet printf oder format, was ein Lumora-Katalog nie tut. Der aktive Katalog "
    "wurde "
    "nicht verändert.";

// The most bytes one string or blob may have on a connection that reads such a file: far above any
// value a real catalogue holds (a crop mask is a small PNG), far below what makes one SQL function
// call run for seconds or take gigabytes.
inline constexpr int kForeignValueLimit = 16 * 1024 * 1024;

// Caps the values of the connection at kForeignValueLimit and refuses SQL's printf and format there.
void limit_foreign_values(db::Connection& db);

// SQLite's text for a value over the cap becomes kForeignValueTooLarge; other errors stay as they are.
Error explain_foreign_catalog_error(const Error& error);

// How long the work on one such file may take in all; tests shorten it.
std::chrono::milliseconds foreign_catalog_time_limit();
void set_foreign_catalog_time_limit(std::chrono::milliseconds limit);

// Fails with kNotALumoraCatalogue unless `assets` in the schema `schema` of the connection is an
// ordinary table (not a view, not a virtual table), and also when the file is no SQLite database.
// Other failures are SQLite's text. With `only_wrong_kind`, only an `assets` that is there but no
// table is refused: a file without one, or no database at all, passes (its statements then fail with
// SQLite's own text).
Status check_catalog_tables(db::Connection& db, std::string_view schema = "main",
                            bool only_wrong_kind = false);

// Whether an ordinary table of the connection's main schema has a computed column. SQLite's copy of
// a file opened read-only cannot carry such a table when it also has a CHECK ("has 47 columns but 48
// values were supplied"), so such files are copied page by page instead.
bool has_computed_columns(db::Connection& db);

// Copies the main schema of `source` page by page into the empty database file `target`; between
// steps it ends with SQLite's "interrupted" once `stop` says so. Other failures are SQLite's text.
Status copy_catalog_pages(db::Connection& source, std::string_view target, const std::function<bool()>& stop);

// Drops from a copy every trigger, view, index and virtual table that is not one of our own schema
// objects with the very same definition; with `tables` also every ordinary table our schema does not
// have. Throws SQLite's text.
void drop_foreign_schema_objects(db::Connection& copy, bool tables);

// On a copy brought to our schema, after drop_foreign_schema_objects: every table of ours whose
// definition is not ours word for word (a computed column, other defaults, CHECKs, other keys) is made
// again from our definition and its rows are copied column by column, with our indexes and triggers.
// Rows our definition does not take (a second item of one path) fail the whole copy with a German
// error. Otherwise throws SQLite's text.
void rebuild_foreign_tables(db::Connection& copy);

// Whether a source folder of a foreign catalogue may be taken as it is: an absolute, plain path that
// is not "/", not a folder of the system (/etc, /proc, /sys, /dev, /boot, /usr, /var, /run outside
// /run/media, /root unless it is the home folder) and does not hold `app_data_dir`; the same for the
// folder it resolves to when it is there.
bool acceptable_incoming_root(std::string_view path, std::string_view app_data_dir);

struct RefusedRoots {
  std::vector<std::string> roots;  // in path order
  std::uint64_t items = 0;         // kept without a source folder
};

// On a copy: removes the source folders that are neither in `known_roots` (those of the active
// catalogue) nor acceptable; their items stay, without a source folder. Drops the items whose path or
// put-back place is not a plain absolute path; gives the copy a new cache id when its own is not a
// plain name (it becomes a folder name below the cache folder). Throws SQLite's text.
RefusedRoots limit_foreign_roots(db::Connection& copy, const std::vector<std::string>& known_roots,
                                 std::string_view app_data_dir);

// The German words for what limit_foreign_roots refused; empty when it refused nothing.
std::string refused_roots_notice(const RefusedRoots& refused);

// The source folders of the catalogue at `path`; empty when it cannot be read.
std::vector<std::string> catalog_root_paths(std::string_view path);

inline constexpr std::string_view kCatalogFileWorkBusy =
    "Ein anderer Katalogvorgang läuft noch. Bitte warten, bis er beendet ist.";

// One command's work with a catalogue file chosen by the user (adding, replacing, comparing): one at
// a time, off the command thread, and called off by cancel_catalog_operation. While it lives, every
// statement on a connection its thread opens stops once the user cancels or, after limit_time(), once
// foreign_catalog_time_limit() has passed, until point_of_no_return(); those connections hold no value
// over kForeignValueLimit.
class CatalogFileWork {
 public:
  explicit CatalogFileWork(CatalogState& state);
  CatalogFileWork(const CatalogFileWork&) = delete;
  CatalogFileWork& operator=(const CatalogFileWork&) = delete;

  // Fails with kCatalogFileWorkBusy while another such work runs.
  Status started() const;
  // From now on (the file is chosen: the dialog does not count) the work may take
  // foreign_catalog_time_limit() up to its point of no return.
  void limit_time();
  // Whether the user called the work off before its point of no return.
  bool cancelled() const;
  // Whether the time limit ran out before the point of no return.
  bool timed_out() const;
  // From here on the work changes the active catalogue and goes to its end; a cancel is too late.
  void point_of_no_return();

 private:
  bool cancel_seen() const;
  bool time_passed() const;

  CatalogState& state_;
  std::unique_lock<std::timed_mutex> lock_;
  std::uint64_t cancels_at_start_;
  std::optional<std::chrono::steady_clock::time_point> until_;
  bool cancelled_at_return_point_ = false;
  bool timed_out_at_return_point_ = false;
  std::optional<db::StopScope> scope_;
};

// The command: calls off the work of CatalogFileWork under way; nothing when none runs.
Status cancel_catalog_operation(CatalogState& state);

// For a catalogue switch and the end of the application: calls off the work under way and waits up
// to `wait` for it to end. While the lock it gives is held, no other such work starts; it holds
// nothing when the work did not end in time.
std::unique_lock<std::timed_mutex> end_catalog_file_work(CatalogState& state, std::chrono::milliseconds wait);

}  // namespace lumora
