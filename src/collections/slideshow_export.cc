/*
 * Writes a collection as a slideshow folder, or brings an earlier one up to date. The target comes
 * from a save dialog or, for a synchronisation, from the path stored with the project; the tree is
 * then read, the media are staged into `pic` and `mp3`, and the description texts are built from
 * the staged entries. A table in the catalogue remembers which source each scaled picture came
 * from, so unchanged ones are not rendered again. The order matters: the texts name files that
 * staging has already settled, and the folder is stored in the project after everything has been
 * written.
 */
#include "collections/slideshow_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "catalog/database.h"
#include "collections/collection_export.h"
#include "core/file_types.h"
#include "core/time.h"
#include "core/utf8.h"
#include "media/image_input.h"
#include "media/preview_cache.h"
#include "media/preview_render.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "runtime/runtime.h"

namespace lumora::collections {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotExported = "Diese Show wurde noch nicht exportiert";
constexpr std::string_view kCancelled = "Export abgebrochen";
constexpr std::string_view kForeignFolder =
    "Im gespeicherten Exportordner liegt keine Diaschau dieses Programms mehr. Bitte die Diaschau neu "
    "exportieren: ";
// The limit for the longer side in pixels. Pictures up to and including this size are copied as
// they are.
constexpr std::uint32_t kShowEdge = 2400;
constexpr int kShowQuality = 90;
// Far more than the show file of any real show, far less than a hostile one could hold.
constexpr std::size_t kShowFileLimit = 64u << 20;

// Identifies the state of a file without reading its content. Two equal stamps are taken to mean
// that the file has not changed.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Gives nothing for a path that is missing or is not a regular file, such as a folder; staging
// counts such a source as missing.
std::optional<FileStamp> stamp_of(const std::string& path) {
  auto st = platform::file_status(path);
  if (!st || !st->is_regular_file()) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(st->size),
                   static_cast<std::int64_t>(st->modified.tv_sec) * 1'000'000'000 + st->modified.tv_nsec};
}

// What was rendered into which show file from which source, so that a synchronisation need not render
// an unchanged picture again. A cache: a catalogue without the table simply renders everything.
void ensure_render_table(db::Connection& db) {
  // The key allows one record per collection and show file, so an export into a second folder
  // overwrites the records of the first. Deleting the project removes its records through the
  // cascade.
  db.exec(
      "CREATE TABLE IF NOT EXISTS slideshow_export_renders ("
      "collection_id INTEGER NOT NULL REFERENCES slideshow_projects(collection_id) ON DELETE CASCADE, "
      "file TEXT NOT NULL, folder TEXT NOT NULL, source_path TEXT NOT NULL, source_size INTEGER NOT NULL, "
      "source_modified_ns INTEGER NOT NULL, output_size INTEGER NOT NULL, output_modified_ns INTEGER NOT "
      "NULL, "
      "PRIMARY KEY (collection_id, file))");
}

struct RenderRecord {
  std::string folder, source_path;
  FileStamp source, output;
};

std::optional<RenderRecord> render_record(db::Connection& db, std::int64_t collection_id,
                                          const std::string& file) {
  db::Statement s(
      db,
      "SELECT folder, source_path, source_size, source_modified_ns, output_size, output_modified_ns "
      "FROM slideshow_export_renders WHERE collection_id=?1 AND file=?2");
  s.bind(1, collection_id).bind(2, file);
  if (!s.step()) return std::nullopt;
  return RenderRecord{s.text(0), s.text(1), {s.int64(2), s.int64(3)}, {s.int64(4), s.int64(5)}};
}

// The SELECT yields no row when the collection has no project, so nothing is inserted and the
// foreign key is not violated. Such a show has no records, and its large pictures are rendered
// again on each export.
void store_render_record(db::Connection& db, std::int64_t collection_id, const std::string& file,
                         const RenderRecord& r) {
  db::execute(db,
              "INSERT OR REPLACE INTO slideshow_export_renders(collection_id, file, folder, source_path, "
              "source_size, source_modified_ns, output_size, output_modified_ns) "
              "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8 WHERE EXISTS(SELECT 1 FROM slideshow_projects WHERE "
              "collection_id=?1)",
              collection_id, file, r.folder, r.source_path, r.source.size, r.source.modified_ns,
              r.output.size, r.output.modified_ns);
}

// Copies `source` over `target` through a hidden file beside it, so that a link standing at `target`
// is replaced rather than written through.
Status copy_replacing(const std::string& source, const std::string& target) {
  auto in = platform::open_regular_file(source);
  if (!in) return in.error();
  auto temp = platform::create_temp_file_in(fs::path(target).parent_path().string(), ".lumora-show");
  if (!temp) return temp.error();
  // Takes the error number as an argument because removing the temporary file may overwrite
  // `errno`. The old file at `target` is still untouched whenever this runs.
  auto fail = [&](int error) -> Status {
    (void)platform::remove_file_if_present(*temp);
    return Error(platform::system_error_text(error));
  };
  platform::Fd out(::open(temp->c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!out) return fail(errno);
  for (;;) {
    // With null offsets the kernel advances both descriptors' own positions. A call may copy less
    // than asked, so the loop goes on until 0 marks the end of the source.
    ssize_t copied = ::copy_file_range(in->get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) break;
    if (errno == EINTR) continue;
    // These codes mean that this call cannot serve this pair of files, not that reading or writing
    // failed; any other code ends the copy.
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return fail(errno);
    // Fall back to plain reads and writes from where the copy stopped.
    char buffer[1 << 16];
    for (;;) {
      ssize_t got = ::read(in->get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(errno);
      if (got == 0) break;
      // `write` may accept part of the buffer: if 4096 of 65536 bytes went out, the next round
      // continues at byte 4096.
      for (ssize_t done = 0; done < got;) {
        ssize_t put = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(errno);
        done += put;
      }
    }
    break;
  }
  // Closed before the rename because a delayed write error may first show up here. `release` gives
  // up ownership, so the destructor does not close the descriptor a second time.
  if (::close(out.release()) != 0) return fail(errno);
  if (auto renamed = platform::rename_file(*temp, target, platform::Replace::Allowed); !renamed) {
    (void)platform::remove_file_if_present(*temp);
    return renamed;
  }
  return success();
}

// The description files replace what stands under their names (a link included) in one rename.
Status write_show_file(const std::string& folder, const char* name, const std::string& text) {
  return platform::write_file_atomically(fs::path(folder) / name, text);
}

// pic/ and mp3/ must be our folders in the show folder, not links that lead elsewhere.
Status make_subfolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error(ec.message());
  // `create_directories` is content with a link that leads to a folder. `symlink_status` looks at
  // the entry itself, so such a link is refused here.
  auto status = fs::symlink_status(path, ec);
  if (ec) return Error(ec.message());
  if (!fs::is_directory(status))
    return Error(platform::system_error_text(ENOTDIR) + ": " + to_utf8_lossy(path));
  return success();
}

// A missing, unreadable, oversized or malformed `show.json` all give false, which makes a
// synchronisation refuse the folder.
bool holds_our_show(const std::string& folder) {
  auto text = platform::read_regular_file((fs::path(folder) / "show.json").string(), kShowFileLimit);
  return text && read_show_description(*text).has_value();
}

std::vector<std::int64_t> project_asset_ids(db::Connection& db, std::int64_t node_id) {
  db::Statement s(
      db,
      "SELECT asset_id FROM slideshow_project_assets WHERE collection_id=?1 ORDER BY position ASC, "
      "asset_id ASC");
  s.bind(1, node_id);
  std::vector<std::int64_t> ids;
  while (s.step()) ids.push_back(s.int64(0));
  return ids;
}

// The project's active order restricted to the collection's own members, or all of them when the
// project has none; pictures and videos first, audio after them.
std::vector<ExportedCollectionAsset> select_members(db::Connection& db, std::int64_t node_id,
                                                    const ExportedCollectionNode& tree) {
  std::vector<ExportedCollectionAsset> selected;
  // An empty list stands both for no project and for a project without assets. If the project
  // lists ids but none belongs to the collection any more, the selection stays empty instead of
  // falling back to all members.
  auto ids = project_asset_ids(db, node_id);
  if (ids.empty()) {
    selected = tree.assets;
  } else {
    for (std::int64_t id : ids) {
      auto found =
          std::find_if(tree.assets.begin(), tree.assets.end(), [&](const auto& a) { return a.id == id; });
      if (found != tree.assets.end()) selected.push_back(*found);
    }
  }
  // The stable form keeps the order within both groups: a.mp3, 1.jpg, b.mp3, 2.jpg becomes 1.jpg,
  // 2.jpg, a.mp3, b.mp3.
  std::stable_partition(selected.begin(), selected.end(),
                        [](const auto& a) { return !is_audio_file(a.path); });
  return selected;
}

}  // namespace

// Settles a name for each member whose source exists, then decides between keeping, rendering and
// copying its file. Entries come out in member order and include kept files. `used_names` belongs
// to the caller and serves both subfolders. The first failing render or copy ends the run, and
// files already placed remain.
Result<StagedShow> stage_slideshow_media(db::Connection& db, std::int64_t collection_id,
                                         const std::vector<ExportedCollectionAsset>& members,
                                         const std::string& pic_folder, const std::string& mp3_folder,
                                         std::unordered_set<std::string>& used_names, bool folder_existed,
                                         bool export_2400) {
  return catch_result([&]() -> Result<StagedShow> {
    ensure_render_table(db);
    StagedShow staged;
    const std::string show_folder = fs::path(pic_folder).parent_path().string();
    for (const auto& member : members) {
      auto source_stamp = stamp_of(member.path);
      if (!source_stamp) {
        ++staged.missing;
        continue;
      }
      const bool audio = is_audio_extension(extension_from_name(member.path));
      bool downsize = false;
      std::string name = member.filename;
      if (export_2400 && !audio) {
        auto size = media::image_pixel_dimensions(member.path);
        // A 6000×4000 "IMG.png" becomes "IMG.2400.jpg", while one of 2400×1600 is copied under its
        // own name. A file whose dimensions cannot be read is copied too.
        if (size && std::max(size->first, size->second) > kShowEdge) {
          auto stem = fs::path(member.path).stem().string();
          if (stem.empty() || !is_valid_utf8(stem)) stem = "Bild";
          name = stem + ".2400.jpg";
          downsize = true;
        }
      }
      // Cleaned before the uniqueness test because different names can become equal: "a:b.jpg" and
      // "a?b.jpg" both turn into "a_b.jpg".
      name = unique_show_file_name(sanitize_export_name(name), used_names, now_timestamp());
      // The path relative to the show folder goes into the entries and is the key of the render
      // record; `target` is the same file as the disk functions need it.
      const std::string file = std::string(audio ? "mp3/" : "pic/") + name;
      const std::string target = ((audio ? mp3_folder : pic_folder) + "/") + name;

      bool keep = false;
      if (folder_existed) {
        auto target_stamp = stamp_of(target);
        if (downsize) {
          // A rendered picture is never the size of its source: it is kept when the source is the one
          // it was rendered from and the picture is the one rendered.
          auto record = render_record(db, collection_id, file);
          // The folder is compared because the record's key does not contain it: a record made for
          // another export folder says nothing about the file standing here.
          keep = target_stamp && record && record->folder == show_folder &&
                 record->source_path == member.path && record->source == *source_stamp &&
                 record->output == *target_stamp;
        } else if (target_stamp) {
          // Plain copies have no record, so equal size decides alone, without a look at times or
          // content.
          keep = target_stamp->size == source_stamp->size;
        }
      }
      if (!keep) {
        if (downsize) {
          auto rendered = media::render_preview_image(member.path, target, kShowEdge, kShowQuality, nullptr);
          if (!rendered) return rendered.error();
          // The output is stamped after rendering, the source was stamped before it. A source that
          // changes in between no longer matches its record and is rendered again at the next
          // synchronisation.
          if (auto output = stamp_of(target)) {
            store_render_record(db, collection_id, file, {show_folder, member.path, *source_stamp, *output});
          }
        } else {
          auto copied = copy_replacing(member.path, target);
          if (!copied) return copied.error();
        }
        // Counts files rendered or copied in this run; a kept file appears in the entries alone.
        ++staged.written;
      }
      staged.entries.push_back({file, member.path});
    }
    return staged;
  });
}

Result<CollectionTransferResult> export_slideshow_to_folder(const CatalogState& state, std::int64_t node_id,
                                                            const std::string& folder, bool sync) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_result([&]() -> Result<CollectionTransferResult> {
    // The tree and its manifest text are finished before the folder is touched, so an unknown id
    // or a name that is not UTF-8 leaves the disk as it was.
    auto tree = export_collection_node(*db, node_id);
    auto manifest_text = write_collection_manifest(collection_manifest(tree, now_timestamp()));
    if (!manifest_text) return manifest_text.error();
    // Has to be asked before the subfolders are made, since making them creates the show folder as
    // well and the answer would then always be true.
    const bool existed = sync || platform::exists(folder);
    const std::string pic = folder + "/pic", mp3 = folder + "/mp3";
    if (auto made = make_subfolder(pic); !made) return made.error();
    if (auto made = make_subfolder(mp3); !made) return made.error();
    if (auto written = write_show_file(folder, "manifest.json", *manifest_text); !written)
      return written.error();

    auto members = select_members(*db, node_id, tree);
    // No project: the defaults, downsizing included.
    const auto settings = project_settings(*db, node_id).value_or(SlideshowSettings{});
    std::unordered_set<std::string> used;
    auto staged = stage_slideshow_media(*db, node_id, members, pic, mp3, used, existed, settings.export_2400);
    if (!staged) return staged.error();

    if (auto w = write_show_file(folder, "slideorder.txt", slideorder_text(staged->entries)); !w)
      return w.error();
    if (auto w = write_show_file(folder, "slideconfig.txt", slideconfig_text(settings)); !w) return w.error();
    // Written after the other files because `holds_our_show` goes by it: a first export that stops
    // earlier leaves no folder that passes for a finished show.
    if (auto w = write_show_file(folder, "show.json", show_json_text(tree.name, settings, staged->entries));
        !w)
      return w.error();

    // Changes nothing when the collection has no project row; a later synchronisation then finds
    // no stored path and reports that the show was not exported.
    db::execute(*db, "UPDATE slideshow_projects SET export_path=?2, updated_at=?3 WHERE collection_id=?1",
                node_id, to_utf8_lossy(folder), now_timestamp());
    CollectionTransferResult result;
    result.path = to_utf8_lossy(folder);
    // Counts the collections of the whole tree, although the show's media come from the top
    // collection's own members.
    result.collections = exported_tree_counts(tree).first;
    result.assets = staged->written;
    result.missing_assets = staged->missing;
    return result;
  });
}

Result<CollectionTransferResult> export_collection_slideshow(runtime::Runtime& app, const CatalogState& state,
                                                             std::int64_t node_id, bool sync) {
  std::string folder;
  {
    // This connection lives in its own block and is gone before the export opens another one.
    auto db = open_database(state.db_path);
    if (!db) return db.error();
    auto chosen = catch_result([&]() -> Result<std::string> {
      if (sync) {
        auto stored =
            db::query_text(*db, "SELECT export_path FROM slideshow_projects WHERE collection_id=?1", node_id);
        if (!stored) return Error(std::string(kNotExported));
        // A catalogue merged in or replaced may name any folder: only a show of ours is written over.
        if (!holds_our_show(*stored)) return Error(std::string(kForeignFolder) + *stored);
        return *stored;
      }
      auto tree = export_collection_node(*db, node_id);
      auto dialogs = app.try_state<platform::DialogProvider>();
      if (!dialogs) return Error("Der Speicherdialog ist nicht verfügbar.");
      platform::SaveFileDialog dialog;
      dialog.title = "Zielort und Namen für Diaschau wählen";
      dialog.suggested_name = sanitize_export_name(tree.name);
      auto path = dialogs->save_file(dialog);
      // No path means the dialog was dismissed. Nothing has been created on disk by then.
      if (!path) return Error(std::string(kCancelled));
      return *path;
    });
    if (!chosen) return chosen.error();
    folder = std::move(*chosen);
  }
  return export_slideshow_to_folder(state, node_id, folder, sync);
}

}  // namespace lumora::collections
