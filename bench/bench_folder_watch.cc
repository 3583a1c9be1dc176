// Starting a manual folder watch over 20,000 files in 420 folders, against `find` stat-ing the same
// files (the walk and the stamps are the bulk of the start), printed as a ratio (higher is better for
// us); then the watch's CPU use while nothing changes, and the proof that the one inotify instance of
// the process took all folders without reaching a limit.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "framework/headless_runtime.h"
#include "import/folder_watch.h"
#include "tool_timer.h"

namespace {

namespace fs = std::filesystem;
using lumora::bench::Clock;
using lumora::bench::seconds_since;
using lumora::bench::time_tool;

// User plus system time of the whole process, all threads included but not child processes, so
// work done on a watch thread counts and a tool run as a child does not. The total runs from
// process start, so only the difference of two calls is useful.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Counts the open descriptors whose link in /proc/self/fd reads as an inotify instance, whichever
// part of the process opened them.
int inotify_instances() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor can be closed by another thread between the listing and this read; the error
    // code makes that entry a skip instead of an exception.
    auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string() == "anon_inode:inotify") ++count;
  }
  return count;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/lumora-bench-watch-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path work = pattern;
  fs::path tree = work / "tree";
  int folders = 0;
  for (int a = 0; a < 20; ++a) {
    fs::create_directories(tree / ("a" + std::to_string(a)));
    ++folders;
    for (int b = 0; b < 20; ++b) {
      fs::path folder = tree / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
      fs::create_directories(folder);
      // Ends at 20 + 20 * 20 = 420. Only the 400 inner folders get files, 50 each, which gives the
      // 20,000.
      ++folders;
      for (int f = 0; f < 50; ++f) std::ofstream(folder / (std::to_string(f) + ".jpg")) << "x";
    }
  }

  auto state = lumora::CatalogState::for_app_data_dir(work.string());
  lumora::framework::HeadlessRuntime app(
      lumora::runtime::AppPaths{work.string(), work.string(), work.string(), work.string()});
  app.manage(state);
  {
    auto db = std::move(lumora::open_database(state->db_path)).value();
    lumora::ensure_catalog_schema(db);
    lumora::db::execute(db, "INSERT INTO roots(path, display_name) VALUES(?1, 'tree')", tree.string());
  }

  // Printing size and modification time makes find stat each file; the type test alone can often
  // be answered from the directory entry.
  double find = time_tool({"find", tree.string(), "-type", "f", "-printf", "%s %T@\n"});
  auto start = Clock::now();
  auto started =
      lumora::import::folder_watch::manual_folder_watch_set(tree.string(), true, true, *state, app);
  double start_time = seconds_since(start);
  if (!started.ok() || started->size() != 1) {
    std::fprintf(stderr, "watch failed: %s\n", started.ok() ? "not listed" : started.error_message().c_str());
    return 1;
  }

  const double idle_span = 5.0;
  // The main thread sleeps through the span, so the difference is what the other threads used:
  // 0.05 s over 5 s prints as 1.00 %.
  double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_span));
  double idle_cpu = cpu_seconds() - cpu_before;
  // Instances and error events are read before the watches are stopped, so they describe the
  // running watch.
  int instances = inotify_instances();
  bool errors = !app.events_named("folder-watch-error").empty();
  (void)lumora::import::folder_watch::stop_folder_watches();

  // The folder count adds one for the tree's own top folder, 421 in all. A ratio of 0.3 means the
  // start took about 3.3 times as long as find.
  std::printf(
      "watch start over 20,000 files in %d folders: %.3f s, find with stat %.3f s, ratio find/start %.2f "
      "(goal: at least 0.3)\n",
      folders + 1, start_time, find, find / start_time);
  std::printf("idle watch: %.2f %% of one core over %.0f s (goal: below 1 %%); inotify instances %d, %s\n",
              100.0 * idle_cpu / idle_span, idle_span, instances,
              errors ? "watch errors reported" : "no watch error");
  std::error_code ec;
  fs::remove_all(work, ec);
  // The exit status depends on the instance count and the error events; the timing goals are only
  // printed.
  return instances == 1 && !errors ? 0 : 1;
}
