// Editor packages against the plain way of doing the same work:
//
// 1. video_edit_info of a 10-minute clip with no package yet (catalogue lookup, package store, the
//    guarded ffprobe run, parsing, the package write) against the same ffprobe command line run bare,
//    alternating, median of 7 each. Goal: at most 1.10.
// 2. Store::write of a waveform file (source check, temporary file, fsync, rename, "source.json")
//    against a plain write + fsync + rename of the same bytes, alternating, median of 31 each.
//    Goal: at most 1.10.
//
// The clip is made on first use in the system's temporary folder and kept; the package files go to
// a folder on the same file system.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "editor/waveform_files.h"
#include "tool_timer.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

bool make_clip(const fs::path& clip) {
  if (fs::exists(clip)) return true;
  fs::path partial = clip.string() + ".part.mp4";
  bool made = run_tool({"ffmpeg",
                        "-nostdin",
                        "-v",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc2=size=320x180:rate=25:duration=600",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=duration=600",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-g",
                        "50",
                        "-c:a",
                        "aac",
                        "-shortest",
                        partial.string()});
  if (!made) return false;
  fs::rename(partial, clip);
  return true;
}

// Plain: a temporary file, the bytes, fsync, rename.
void plain_write(const fs::path& folder, const std::string& bytes) {
  fs::path temp = folder / ".plain.tmp";
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0) {
    std::abort();
  }
  ::close(fd);
  if (::rename(temp.c_str(), (folder / "waveform.bin").c_str()) != 0) std::abort();
}

}  // namespace

int main() {
  fs::path clip = fs::temp_directory_path() / "lumora-bench-clip-320p-10min.mp4";
  if (!make_clip(clip)) {
    std::fprintf(stderr, "the clip could not be made\n");
    return 1;
  }
  fs::path work = fs::temp_directory_path() / "lumora-bench-editor-package";
  fs::remove_all(work);
  fs::create_directories(work);
  auto state = CatalogState::for_app_data_dir((work / "data").string());
  fs::create_directories(state->catalog_caches_dir);
  std::int64_t asset_id = 0;
  {
    auto db = std::move(open_database(state->db_path)).value();
    ensure_catalog_schema(db);
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(?1, 'clip.mp4', 'mp4', 0, 0, 0)",
                clip.string());
    asset_id = db.last_insert_rowid();
  }
  fs::path root = editor::editor_data::root(*state);

  // 1. The command against bare ffprobe.
  std::vector<std::string> probe = {"ffprobe"};
  for (const auto& arg : editor::video_edit::probe_arguments()) probe.push_back(arg);
  probe.push_back(clip.string());
  auto [command, bare_probe] = alternate(
      7,
      [&] {
        fs::remove_all(root);
        auto info = editor::video_edit_info(*state, asset_id);
        if (!info.ok()) {
          std::fprintf(stderr, "%s\n", info.error_message().c_str());
          std::abort();
        }
      },
      [&] {
        if (!run_tool(probe)) std::abort();
      });

  // Where the difference lies: the probe alone (tool lookup, guarded run, parsing).
  auto [probe_only, bare_again] = alternate(
      7,
      [&] {
        if (!editor::video_edit::probe_info_with_cancel(clip.string(), nullptr).ok()) std::abort();
      },
      [&] {
        if (!run_tool(probe)) std::abort();
      });

  // 2. A waveform written through the store against a plain atomic write.
  auto store = std::move(editor::editor_data::Store::make(root, clip)).value();
  editor::editor_data::Waveform wave{std::vector<float>(editor::editor_data::kWavePeaks, 0.5f), 600.0};
  std::string bytes = editor::editor_data::encode_wave(wave);
  fs::path plain_folder = work / "plain";
  fs::create_directories(plain_folder);
  if (!store.write("waveform.bin", bytes).ok()) std::abort();  // the package folder exists in both
  auto [stored, plain] = alternate(
      31,
      [&] {
        if (!store.write("waveform.bin", bytes).ok()) std::abort();
      },
      [&] { plain_write(plain_folder, bytes); });

  std::printf(
      "video_edit_info, 10-min clip, no package: %.1f ms, bare ffprobe %.1f ms, ratio ours/bare %.3f "
      "(goal <= 1.10)\n",
      command * 1e3, bare_probe * 1e3, command / bare_probe);
  std::printf("  of which the probe alone: %.1f ms, bare ffprobe %.1f ms, ratio %.3f\n", probe_only * 1e3,
              bare_again * 1e3, probe_only / bare_again);
  std::printf(
      "Store::write of a waveform: %.2f ms, plain write+fsync+rename %.2f ms, ratio ours/plain %.3f "
      "(goal <= 1.10)\n",
      stored * 1e3, plain * 1e3, stored / plain);
  fs::remove_all(work);
  return 0;
}
