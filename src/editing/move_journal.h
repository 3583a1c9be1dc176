// What a batch of catalogued file moves leaves on disk for the next start, should the app be killed
// while its files move: the planned moves in one small file beside the catalogue, flushed before the
// first file moves and removed when the batch has ended either way. Without it a kill leaves files
// in their new folder while their rows name the old one, and a refresh then catalogues them twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora::editing {

// One planned move with what its row takes at the new place.
struct JournalMove {
  std::int64_t asset_id = 0;
  std::string old_path;
  std::string new_path;
  std::int64_t root_id = 0;
  std::string filename;
  std::string extension;
};

// The journal of one running batch; the file goes when the value does.
class MoveJournal {
 public:
  // Writes and flushes the journal into the catalogue's folder. A catalogue without a folder of its
  // own (in memory) gets none. Error: the file system's text.
  static Result<MoveJournal> write(db::Connection& db, const std::vector<JournalMove>& moves);

  MoveJournal(MoveJournal&& other) noexcept;
  MoveJournal& operator=(MoveJournal&&) = delete;
  ~MoveJournal();

 private:
  explicit MoveJournal(std::string path) : path_(std::move(path)) {}
  std::string path_;  // empty: nothing written
};

// Finishes what killed batches left, journal by journal, and removes each journal: a file found only
// at its new place gets its row there (the row keeps its id, rating, keywords and memberships); a
// file found at both places through one inode, or as our full copy beside its untouched source, is
// taken back to the source; a hidden partial copy of ours in a target folder is removed. Nothing is
// ever removed that is not provably a second name or a copy of a file still in place. Journals of
// batches running in this process are left alone. Failures are passed over (the journal stays for
// the next try).
void recover_killed_moves(db::Connection& db);

}  // namespace lumora::editing
