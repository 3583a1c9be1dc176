// The missing-file search against the raw tool doing the same work, printed as a ratio (higher is
// better for us): 100,000 catalogued files in 5,000 folders, 1,000 of them deleted, searched with
// progress events through the command, against a bare `find DIR -type f` listing of the same folders.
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
#include "import/missing_search.h"
#include "tool_timer.h"

namespace {

namespace fs = std::filesystem;
using lumora::bench::Clock;
using lumora::bench::seconds_since;
using lumora::bench::time_tool;

}  // namespace

int main() {
  char pattern[] = "/tmp/lumora-bench-missing-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path work = pattern;
  fs::path tree = work / "tree";
  auto state = lumora::CatalogState::for_app_data_dir(work.string());
  lumora::framework::HeadlessRuntime app(
      lumora::runtime::AppPaths{work.string(), work.string(), work.string(), work.string()});

  std::vector<std::int64_t> ids;
  {
    auto db = std::move(lumora::open_database(state->db_path)).value();
    lumora::ensure_catalog_schema(db);
    lumora::db::Transaction tx(db);
    lumora::db::Statement insert(
        db,
        "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
        "VALUES(?1, ?2, 'jpg', 1, 0, 0)");
    for (int d = 0; d < 5000; ++d) {
      fs::path folder = tree / ("d" + std::to_string(d / 100)) / ("f" + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < 20; ++f) {
        std::string name = std::to_string(f) + ".jpg";
        fs::path file = folder / name;
        // Every hundredth file is catalogued but gone.
        if ((d * 20 + f) % 100 != 0) std::ofstream(file) << "x";
        insert.reset();
        insert.bind_all(file.string(), name);
        insert.run();
        ids.push_back(db.last_insert_rowid());
      }
    }
    tx.commit();
  }

  double find = time_tool({"find", tree.string(), "-type", "f"});
  auto start = Clock::now();
  auto missing = lumora::import::find_missing_assets(app, *state, ids, true);
  double search = seconds_since(start);
  if (!missing.ok() || missing->size() != 1000) {
    std::fprintf(stderr, "search failed: %s\n",
                 missing.ok() ? "wrong count" : missing.error_message().c_str());
    return 1;
  }
  std::printf(
      "missing search over 100,000 assets in 5,000 folders: %.3f s (%zu events), bare find %.3f s, ratio "
      "find/search %.2f (goal: at least 0.5)\n",
      search, app.events_named("missing-search-progress").size(), find, find / search);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
