// The listing of the analysis clean-up against the plain way of looking at the same packages:
// reading every "source.json" of the root and lstat of each source it names.
//
// Roots of 1,000 and 5,000 video packages, half of them left behind by moved files (source gone)
// and half their complete replacements, so every old package is a candidate and costs its rules:
// the replacement looked up, its completeness checked, the old folder listed, the file server asked
// (a stand-in that answers at once). Alternating, median of 5 each, after one warm-up call of each
// (the first call in a process also reads every replacement's files and decodes its frames; its time
// against the first plain call is printed too, and so is the processor time of every side).
// Goals: at most 3× the plain way at both sizes, and the 5,000 case at most 5.5× the 1,000 case.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "editor/cleanup.h"
#include "editor/file_server_seam.h"
#include "editor/package_check.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "editor/waveform_files.h"
#include "tool_timer.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

// Holds every replacement ready; no servers configured.
class ReadyServer final : public editor::FileServer {
 public:
  Result<std::vector<editor::ConfiguredServer>> read_settings(const fs::path&) override {
    return std::vector<editor::ConfiguredServer>();
  }
  Result<std::optional<editor::ServerMapping>> server_path_for_local(const fs::path&,
                                                                     const std::string&) override {
    return std::optional<editor::ServerMapping>();
  }
  Result<bool> publish_local_package(const editor::ServerMapping&, const std::string&,
                                     const fs::path&) override {
    return false;
  }
  Result<bool> fetch_server_package(const fs::path&, const std::string&) override { return true; }
  Status import_for_source(const CatalogState&, const std::string&, const fs::path&) override {
    return success();
  }
  Result<Json> request(const std::string&, const Json&) override { return Json::object(); }
  Status import_package(const fs::path&, const std::string&, const Json&) override { return success(); }
};

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The shared bytes of the package files, hard-linked into every package to keep the disk small.
struct Templates {
  fs::path folder;
  std::vector<std::string> names;
};

Templates make_templates(const fs::path& folder, const fs::path& jpeg, bool video) {
  constexpr double duration = 20.0;
  fs::create_directories(folder);
  Templates t{folder, {}};
  auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    t.names.push_back(name);
  };
  if (!video) {
    put("waveform.bin", editor::editor_data::encode_wave(
                            {std::vector<float>(editor::editor_data::kWavePeaks, 0.5f), duration}));
    return t;
  }
  put("video-info.json",
      editor::video_info_json({duration, 25.0, 64, 36, false, false, 0.0, std::nullopt, std::nullopt}));
  std::string cuts = "LMCUTS01";
  for (double v : {0.0, 8.0, duration}) cuts.append(reinterpret_cast<const char*>(&v), 8);
  put("cutpoints.bin", cuts);
  const std::string frame = read_whole(jpeg);
  for (std::size_t i = 0; i < editor::kFilmstripFrames; ++i)
    put(editor::editor_data::Store::frame_name(editor::filmstrip_frame_time(duration, i)), frame);
  return t;
}

// A package for the source's present state: the shared files and its own "source.json".
void write_package(const fs::path& root, const std::string& source, const Templates& t) {
  auto store = std::move(editor::editor_data::Store::make(root, source)).value();
  fs::create_directories(store.folder());
  for (const auto& name : t.names) fs::create_hard_link(t.folder / name, store.folder() / name);
  Json record = Json::object();
  record["fingerprint"] = store.fingerprint();
  record["format"] = 1;
  record["source"] = source;
  std::ofstream(store.folder() / "source.json") << record.dump();
}

// `count` packages below work/<label>: half of files since moved from old/ to new/, half theirs.
fs::path make_root(const fs::path& base, int count, const Templates& t, const std::string& extension) {
  fs::path root = base / "editor-data";
  for (int i = 0; i < count / 2; ++i) {
    const std::string name = "clip-" + std::to_string(i) + extension;
    const fs::path old_source = base / "old" / std::to_string(i % 50) / name;
    const fs::path new_source = base / "new" / std::to_string(i % 50) / name;
    fs::create_directories(old_source.parent_path());
    fs::create_directories(new_source.parent_path());
    std::ofstream(old_source) << "clip " << i;
    fs::copy_file(old_source, new_source);
    fs::last_write_time(new_source, fs::last_write_time(old_source));
    write_package(root, old_source.string(), t);
    write_package(root, new_source.string(), t);
    fs::remove(old_source);
  }
  return root;
}

// The plain way: every record read and its source looked at.
std::size_t plain_listing(const fs::path& root) {
  std::size_t gone = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    int fd = ::open((entry.path() / "source.json").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    auto record = parse_json(bytes);
    if (!record || !record->is_object() || !(*record)["source"].is_string()) continue;
    struct stat st {};
    if (::lstat((*record)["source"].get<std::string>().c_str(), &st) != 0) ++gone;
  }
  return gone;
}

// The processor time of the whole process, all its threads.
double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::function<void()> with_cpu_time(std::function<void()> call, std::vector<double>& into) {
  return [call = std::move(call), &into] {
    const double start = cpu_seconds();
    call();
    into.push_back(cpu_seconds() - start);
  };
}

}  // namespace

int main() {
  fs::path work = fs::temp_directory_path() / "lumora-bench-analysis-cleanup";
  fs::remove_all(work);
  fs::create_directories(work);
  fs::path jpeg = work / "frame.jpg";
  if (!make_media_once(jpeg, {"-f", "lavfi", "-i", "testsrc2=size=64x36", "-frames:v", "1"})) {
    std::fprintf(stderr, "the frame could not be made\n");
    return 1;
  }
  editor::set_file_server(std::make_shared<ReadyServer>());

  bool within_goals = true;
  for (bool video : {true, false}) {
    const char* kind = video ? "video packages (17 files each)" : "audio packages (2 files each)";
    Templates t = make_templates(work / (video ? "video-templates" : "audio-templates"), jpeg, video);
    double listing_by_size[2] = {0, 0};
    int index = 0;
    for (int count : {1000, 5000}) {
      fs::path root = make_root(work / (std::to_string(count) + (video ? "-video" : "-audio")), count, t,
                                video ? ".mov" : ".m4a");
      editor::editor_data::clear_completeness_memory();
      auto list = [&] {
        auto result = editor::analysis_cleanup::run(work / "remote-video-export.json", root, {});
        if (!result || result->items.size() != static_cast<std::size_t>(count / 2)) {
          std::fprintf(
              stderr, "listing failed: %s\n",
              result ? std::to_string(result->items.size()).c_str() : result.error_message().c_str());
          std::abort();
        }
      };
      auto plain = [&] {
        if (plain_listing(root) != static_cast<std::size_t>(count / 2)) std::abort();
      };
      auto start = Clock::now();
      const double first_cpu = cpu_seconds();
      list();
      const double first = seconds_since(start);
      const double first_cpu_used = cpu_seconds() - first_cpu;
      start = Clock::now();
      plain();
      const double first_plain = seconds_since(start);
      // The processor time of each call beside the wall time: the listing shares its lookups among
      // a few threads, the plain way runs on one.
      std::vector<double> ours_cpu, bare_cpu;
      auto [ours, bare] = alternate(5, with_cpu_time(list, ours_cpu), with_cpu_time(plain, bare_cpu));
      listing_by_size[index++] = ours;
      const double ratio = ours / bare;
      within_goals = within_goals && ratio <= 3.0;
      std::printf(
          "%s, %d packages (%d moved): listing %.1f ms, plain records + lstat %.1f ms, ratio %.2f (goal: at "
          "most "
          "3); processor time %.1f ms against %.1f ms, %.2f; first call %.1f ms (processor %.1f ms) against "
          "%.1f ms, %.2f\n",
          kind, count, count / 2, ours * 1e3, bare * 1e3, ratio, median(ours_cpu) * 1e3,
          median(bare_cpu) * 1e3, median(ours_cpu) / median(bare_cpu), first * 1e3, first_cpu_used * 1e3,
          first_plain * 1e3, first / first_plain);
    }
    const double growth = listing_by_size[1] / listing_by_size[0];
    within_goals = within_goals && growth <= 5.5;
    std::printf("%s, 5,000 against 1,000 packages: %.2f (goal: at most 5.5)\n", kind, growth);
  }
  if (!within_goals) std::printf("outside the goals\n");
  editor::set_file_server(nullptr);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
