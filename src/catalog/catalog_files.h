// The only ways a whole catalogue file is deleted, copied or put in place.
//
// A catalogue is a SQLite file in WAL mode with its log and shared-memory sidecars. Nothing here
// writes over a live file in place: copies are made into a fresh temporary file in the target's
// folder, flushed, and renamed over the target, so a crash at any point leaves either the old file or
// the new one, each whole. None of these keeps a connection beyond its own call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "catalog/sqlite.h"
#include "core/result.h"
#include "platform/files.h"

namespace lumora {

// Deletes one file (never its sidecars); a missing file is success. The error is the system's text.
Status remove_catalog_file(std::string_view path);

// Folds the log of a catalogue file into its main file and truncates the log. Fails when another
// connection keeps the checkpoint from completing, so that success always means the main file alone
// holds every committed transaction.
Status checkpoint_catalog_wal(std::string_view path);

struct CatalogCopyOptions {
  // Whether an existing file at the target is replaced or the copy fails with EEXIST's text.
  platform::Replace replace = platform::Replace::Allowed;
  // Reads the source through a read-only connection: for a file that is not ours, whose journal or log
  // must stay exactly as it is.
  bool read_only_source = false;
  // A file not of this application's making (a chosen catalogue, a backup, a file to add): it is
  // read read-only, refused unless it is a catalogue, and the copy keeps only our own schema objects;
  // all of it within foreign_catalog_time_limit().
  bool foreign = false;
  // Runs on the finished copy before it is put in place (for values the copy must carry itself).
  std::function<void(db::Connection&)> adjust;
};

// Writes a consistent, compacted copy of `source` (its log included) to `target`, brought to the
// current schema and without a log of its own. The source is never modified; a failure leaves the
// target as it was.
Status copy_catalog_into(std::string_view source, std::string_view target,
                         const CatalogCopyOptions& options = {});

// Puts the content of the catalogue file `source` in the place of `target`. The callers stop every
// connection to the target first. The target's own log is checkpointed before its sidecars go, so an
// interruption leaves the old content complete; the new content arrives by rename and is then brought
// to the current schema.
Status install_catalog_file(std::string_view target, std::string_view source);

// The sidecar of a catalogue file as SQLite names it: the path followed by "-wal" or "-shm".
std::string catalog_sidecar_path(std::string_view path, std::string_view suffix);

// True when `target` would be the file at `active` or one of its sidecars: the same path components,
// the same file by device and inode (a symbolic or hard link), or the same canonical path.
bool is_active_catalog_file(std::string_view active, std::string_view target);

// A file-name-safe form of a catalogue name: ASCII letters, digits, blank, "-" and "_" stay, every
// other character becomes "_"; trimmed, then leading and trailing ".", "_" and "-" removed; "Katalog"
// when nothing remains.
std::string catalog_file_name(std::string_view name);

// Every temporary copy is noted in the file at `record` while it is written, so that what a killed
// process left in a folder of the user's choosing (a hidden ".NAME.<id>.tmp" beside a "save as"
// target, with its journal or log) can be found again. Empty (the default) notes nothing.
void set_unfinished_copies_record(std::string record);

// Removes the temporary copies the record names (only names of the form the copies are given, with
// their sidecars) and empties it: at start-up, before this process writes a copy of its own.
void remove_unfinished_catalog_copies();

// Called with the name of each step of the copy and install operations as it completes; crash tests
// stop the process there. Null (the default) does nothing.
void set_catalog_file_step_hook(std::function<void(std::string_view step)> hook);

}  // namespace lumora
