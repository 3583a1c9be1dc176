// A show of 500 JPEGs exported into a new folder and then synchronised unchanged: the export against
// vipsthumbnail at 2400 px and quality 90 over the 300 large ones plus one cp of the 200 others (one
// process for each tool, as the export stages one file after another), then the time of the
// synchronisation.
// Printed as a throughput ratio (the raw tools' time / ours; goal at least 0.8) and the sync's seconds
// (goal under 2 s), best of two rounds.
#include <algorithm>
#include <cstdio>

#include "catalog/database.h"
#include "catalog/schema.h"
#include "collections/slideshow_export.h"
#include "collections/slideshow_projects.h"
#include "thumbnail_bench_support.h"

namespace {

using namespace lumora;
using namespace lumora::bench;

// Photos below the export's edge, copied as they are.
std::vector<std::string> small_jpegs(std::size_t count) {
  fs::path folder = fs::temp_directory_path() / "lumora-bench-small-jpegs";
  fs::create_directories(folder);
  media::ensure_image_library();
  std::vector<std::string> files;
  for (std::size_t i = 0; i < count; ++i) {
    fs::path file = folder / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    if (!fs::exists(file)) {
      using vips::VImage;
      VImage image = VImage::gaussnoise(2000, 1500, VImage::option()->set("seed", static_cast<int>(i)))
                         .cast(VIPS_FORMAT_UCHAR)
                         .bandjoin_const({128, 64});
      fs::path partial = file.string() + ".part.jpg";
      image.jpegsave(partial.c_str(), VImage::option()->set("Q", 90));
      fs::rename(partial, file);
    }
    files.push_back(file.string());
  }
  return files;
}

std::int64_t make_show(const CatalogState& state, const std::vector<std::string>& files) {
  auto db = open_database(state.db_path).value();
  ensure_catalog_schema(db);
  db::execute(db, "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, 'Bench', 0, 0)");
  const std::int64_t node = db.last_insert_rowid();
  db::Transaction tx(db);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path path = files[i];
    db::execute(
        db,
        "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
        "VALUES(?1, ?2, ?3, 'jpg', ?4, 0, 0)",
        "uuid-" + std::to_string(i), path.string(), path.filename().string(),
        static_cast<std::int64_t>(fs::file_size(path)));
    db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)",
                node, db.last_insert_rowid(), static_cast<std::int64_t>(i));
  }
  tx.commit();
  return node;
}

double time_raw(const std::vector<std::string>& large, const std::vector<std::string>& small,
                const fs::path& out) {
  fs::create_directories(out / "pic");
  auto start = Clock::now();
  double thumbnails = time_vipsthumbnail(large, out / "pic", 2400, 90, 1);
  std::vector<std::string> cp = {"cp"};
  cp.insert(cp.end(), small.begin(), small.end());
  cp.push_back((out / "pic").string());
  bool copied = run_tool(cp);
  double took = seconds_since(start);
  return thumbnails < 0 || !copied ? -1 : took;
}

}  // namespace

int main() {
  auto large = camera_jpegs(300);
  auto small = small_jpegs(200);
  // Three large ones, then two small ones, over and over: each file once.
  std::vector<std::string> all;
  for (std::size_t i = 0, l = 0, s = 0; i < 500; ++i) all.push_back(i % 5 < 3 ? large[l++] : small[s++]);

  char pattern[] = "/tmp/lumora-bench-slideshow-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path work = pattern;
  auto state = CatalogState::for_app_data_dir((work / "data").string());
  fs::create_directories(fs::path(state->db_path).parent_path());
  const std::int64_t node = make_show(*state, all);
  if (!collections::slideshow_active_asset_order(*state, node)) return 1;

  double ours = 1e9, raw = 1e9, sync = 1e9;
  for (int round = 0; round < 2; ++round) {
    double r = time_raw(large, small, work / ("raw" + std::to_string(round)));
    const std::string folder = (work / ("show" + std::to_string(round))).string();
    auto start = Clock::now();
    auto exported = collections::export_slideshow_to_folder(*state, node, folder, false);
    double o = seconds_since(start);
    start = Clock::now();
    auto synced = collections::export_slideshow_to_folder(*state, node, folder, true);
    double s = seconds_since(start);
    if (r < 0 || !exported || !synced || exported->assets != 500 || synced->assets != 0) {
      std::fprintf(stderr, "a run failed: %s %s\n", exported.error_message().c_str(),
                   synced.error_message().c_str());
      return 1;
    }
    raw = std::min(raw, r);
    ours = std::min(ours, o);
    sync = std::min(sync, s);
  }
  std::printf(
      "show of 500 JPEGs (300 of 24 MP downsized to 2400 px, 200 copied): export %.2f s, vipsthumbnail + cp "
      "%.2f s, throughput ratio ours/raw %.2f (goal: at least 0.8); unchanged sync %.3f s (goal: under 2 "
      "s)\n",
      ours, raw, raw / ours, sync);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
