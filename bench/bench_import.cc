// The import against the raw tools doing the same work, printed as ratios (higher is better for us):
//  1. a refresh of an unchanged tree of 100,000 small files in 1,000 folders against a bare
//     `find DIR -type f -printf '%s %T@\n'` of the same tree;
//  2. the first import of 10,000 small EXIF JPEGs (recording only, no thumbnail phase) against
//     `exiftool -fast -json -r` on the same tree.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "framework/headless_runtime.h"
#include "import/import_job.h"
#include "tool_timer.h"

namespace {

namespace fs = std::filesystem;
using lumora::bench::Clock;
using lumora::bench::seconds_since;
using lumora::bench::time_tool;

// The catalogue's folder is made before anything opens the file in it.
const fs::path& made(const fs::path& dir) {
  fs::create_directories(dir);
  return dir;
}

struct Catalog {
  explicit Catalog(const fs::path& dir)
      : state(lumora::CatalogState::for_app_data_dir(made(dir).string())),
        app(lumora::runtime::AppPaths{dir.string(), dir.string(), dir.string(), dir.string()}) {
    auto db = std::move(lumora::open_database(state->db_path)).value();
    lumora::ensure_catalog_schema(db);
  }
  double import(const fs::path& folder, bool refresh) {
    auto start = Clock::now();
    auto jobs = lumora::import::run_import(app, *state, folder.string(), refresh);
    double took = seconds_since(start);
    if (!jobs.ok()) {
      std::fprintf(stderr, "import failed: %s\n", jobs.error_message().c_str());
      std::exit(1);
    }
    return took;
  }
  std::shared_ptr<lumora::CatalogState> state;
  lumora::framework::HeadlessRuntime app;
};

void refresh_of_unchanged_tree(const fs::path& work) {
  fs::path tree = work / "tree";
  for (int d = 0; d < 1000; ++d) {
    fs::path folder = tree / ("d" + std::to_string(d / 50)) / ("f" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < 100; ++f) std::ofstream(folder / (std::to_string(f) + ".jpg")) << "x";
  }
  Catalog catalog(work / "catalog-refresh");
  catalog.import(tree, false);  // the catalogue knows every file; the refresh finds nothing new
  double find = time_tool({"find", tree.string(), "-type", "f", "-printf", "%s %T@\\n"});
  double refresh = catalog.import(tree, true);
  std::printf(
      "refresh of 100,000 unchanged files: %.3f s, bare find %.3f s, ratio find/refresh %.2f "
      "(goal: under 1 s and at least 0.3)\n",
      refresh, find, find / refresh);
  std::fflush(stdout);  // the import starts children; an unflushed buffer would be printed by each
}

void first_import_of_jpegs(const fs::path& work) {
  fs::path tree = work / "jpegs";
  fs::create_directories(tree);
  fs::path seed = work / "seed.jpg";
  if (time_tool({"vips", "black", seed.string(), "32", "24", "--bands", "3"}) < 0 || !fs::exists(seed)) {
    std::fprintf(stderr, "vips could not make the seed image\n");
    std::exit(1);
  }
  time_tool({"exiftool", "-q", "-overwrite_original", "-Make=Bench", "-Model=Kamera", "-FNumber=2.8",
             "-ExposureTime=1/125", "-DateTimeOriginal=2024:05:06 07:08:09", seed.string()});
  for (int i = 0; i < 10000; ++i) {
    fs::path folder = tree / ("d" + std::to_string(i / 500));
    fs::create_directories(folder);
    fs::copy_file(seed, folder / ("IMG_" + std::to_string(i) + ".jpg"));
  }
  double exiftool = time_tool({"exiftool", "-fast", "-json", "-r", tree.string()});
  Catalog catalog(work / "catalog-first");
  double import = catalog.import(tree, false);
  std::printf(
      "first import of 10,000 EXIF JPEGs: %.3f s, exiftool %.3f s, ratio exiftool/import %.2f "
      "(goal: at least 3)\n",
      import, exiftool, exiftool / import);
}

}  // namespace

int main() {
  // The geocoder is never asked inside the import's transaction, but keep any request local anyway.
  setenv("LUMORA_GEOCODER_URL", "http://127.0.0.1:9", 1);
  char pattern[] = "/tmp/lumora-bench-import-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path work = pattern;
  refresh_of_unchanged_tree(work);
  first_import_of_jpegs(work);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
