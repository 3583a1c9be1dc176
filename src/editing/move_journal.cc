#include "editing/move_journal.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

#include "core/json.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "platform/file_move.h"
#include "platform/files.h"
#include "platform/regular_file.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJournalPrefix = "move-journal-";
constexpr std::string_view kJournalSuffix = ".json";

// The journals of the batches running in this process, which no recovery may touch.
std::mutex active_mutex;
std::set<std::string>& active_journals() {
  static std::set<std::string> paths;
  return paths;
}

std::string journal_folder(db::Connection& db) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (!file || !*file) return {};
  return fs::path(file).parent_path().string();
}

std::string folder_of(const std::string& path) {
  auto folder = parent_folder(path);
  return folder ? std::string(*folder) : std::string();
}

// Removes our hidden partial copies from the folder.
void remove_partial_copies(const std::string& folder) {
  auto dir = platform::open_dir(folder);
  if (!dir) return;
  std::vector<std::string> ours;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.starts_with(platform::kMoveCopyPrefix)) ours.emplace_back(name);
  }
  for (const auto& name : ours) (void)::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
}

bool same_copy(const platform::FileStatus& a, const platform::FileStatus& b) {
  return a.is_regular_file() && b.is_regular_file() && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// One planned move of a killed batch, settled on disk and in its row.
void settle(db::Connection& db, const JournalMove& move) {
  auto row = db::query_text(db, "SELECT path FROM assets WHERE id=?1", move.asset_id);
  auto old_file = platform::file_status(move.old_path, platform::Links::NoFollow);
  auto new_file = platform::file_status(move.new_path, platform::Links::NoFollow);
  if (new_file && !old_file) {
    // The file arrived and its source is gone: the row follows it.
    if (row != move.old_path) return;
    auto target = platform::file_status(move.new_path);
    if (!target) return;
    db::execute(
        db,
        "UPDATE assets SET root_id=?1, path=?2, filename=?3, extension=?4, file_size=?5, modified_at=?6 "
        "WHERE id=?7 AND path=?8",
        move.root_id, move.new_path, move.filename, move.extension, static_cast<std::int64_t>(target->size),
        platform::file_modified_timestamp(*target), move.asset_id, move.old_path);
    return;
  }
  if (new_file && old_file && row == move.old_path) {
    // Both names: a second link of the source, or our whole copy put in place before the source went
    // (the target was free when the batch began, so what stands there with the source's size and
    // time is that copy). The move is taken back.
    const bool second_name = old_file->device == new_file->device && old_file->inode == new_file->inode;
    if (second_name || same_copy(*old_file, *new_file)) (void)::unlink(move.new_path.c_str());
  }
}

Status recover_journal(db::Connection& db, const std::string& path) {
  auto text = platform::read_regular_file(path, platform::kRecordFileLimit);
  if (!text) return text.error();
  auto parsed = parse_json_unique_keys(*text);
  std::vector<JournalMove> moves;
  if (parsed && parsed->is_object() && parsed->contains("moves") && (*parsed)["moves"].is_array()) {
    for (const auto& m : (*parsed)["moves"]) {
      auto field = [&](const char* key) -> const Json* {
        auto it = m.find(key);
        return it == m.end() ? nullptr : &*it;
      };
      const Json *id = field("asset_id"), *from = field("old_path"), *to = field("new_path"),
                 *root = field("root_id"), *name = field("filename"), *extension = field("extension");
      if (!m.is_object() || !id || !id->is_number_integer() || !from || !from->is_string() || !to ||
          !to->is_string() || !root || !root->is_number_integer() || !name || !name->is_string() ||
          !extension || !extension->is_string())
        continue;
      moves.push_back({id->get<std::int64_t>(), from->get<std::string>(), to->get<std::string>(),
                       root->get<std::int64_t>(), name->get<std::string>(), extension->get<std::string>()});
    }
  }
  auto settled = catch_result([&]() -> Status {
    // A savepoint, not a transaction: a move may run inside its caller's transaction.
    db::Savepoint savepoint(db, "recover_killed_moves");
    for (const auto& move : moves) {
      // One move that cannot be settled (a row meanwhile given its new path) keeps none of the others
      // from it.
      try {
        settle(db, move);
      } catch (const std::exception&) {
      }
    }
    savepoint.commit();
    return success();
  });
  if (!settled) return settled;
  std::set<std::string> folders;
  for (const auto& move : moves) folders.insert(folder_of(move.new_path));
  for (const auto& folder : folders)
    if (!folder.empty()) remove_partial_copies(folder);
  return platform::remove_file_if_present(path);
}

}  // namespace

Result<MoveJournal> MoveJournal::write(db::Connection& db, const std::vector<JournalMove>& moves) {
  std::string folder = journal_folder(db);
  if (folder.empty() || moves.empty()) return MoveJournal(std::string());
  Json list = Json::array();
  for (const auto& m : moves)
    list.push_back({{"asset_id", m.asset_id},
                    {"old_path", m.old_path},
                    {"new_path", m.new_path},
                    {"root_id", m.root_id},
                    {"filename", m.filename},
                    {"extension", m.extension}});
  std::string text;
  try {
    // Paths that are no UTF-8 are kept replaced: recovery then finds no file under them and leaves
    // them alone.
    text = Json{{"moves", std::move(list)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  std::string path =
      (fs::path(folder) / (std::string(kJournalPrefix) + new_uuid_string() + std::string(kJournalSuffix)))
          .string();
  {
    std::lock_guard lock(active_mutex);
    active_journals().insert(path);
  }
  MoveJournal journal(path);
  if (auto written = platform::write_file_atomically(path, text, 0600); !written) return written.error();
  return journal;
}

MoveJournal::MoveJournal(MoveJournal&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

MoveJournal::~MoveJournal() {
  if (path_.empty()) return;
  (void)platform::remove_file_if_present(path_);
  std::lock_guard lock(active_mutex);
  active_journals().erase(path_);
}

void recover_killed_moves(db::Connection& db) {
  std::string folder = journal_folder(db);
  if (folder.empty()) return;
  std::vector<std::string> journals;
  {
    auto dir = platform::open_dir(folder);
    if (!dir) return;
    std::lock_guard lock(active_mutex);
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (!name.starts_with(kJournalPrefix) || !name.ends_with(kJournalSuffix)) continue;
      std::string path = (fs::path(folder) / std::string(name)).string();
      if (!active_journals().contains(path)) journals.push_back(std::move(path));
    }
  }
  for (const auto& path : journals) (void)recover_journal(db, path);
}

}  // namespace lumora::editing
