// Natural file-name order: the comparison itself over realistic names, and a full ORDER BY of
// 1,000,000 names against the same query with SQLite's built-in NOCASE collation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "core/natural_order.h"

namespace {

std::vector<std::string> realistic_names(std::size_t count) {
  static const char* stems[] = {"IMG_",     "DSC0", "Urlaub 2024 - Tag ", "PXL_20240612_", "Scan",
                                "Konzert-", "GOPR", "Familienfest "};
  static const char* exts[] = {".JPG", ".jpg", ".HEIC", ".mp4", ".MOV", ".flac", ".png"};
  std::mt19937 rng(42);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(std::string(stems[rng() % 8]) + std::to_string(rng() % 100000) + exts[rng() % 7]);
  }
  return names;
}

void BM_NaturalFilenameCmp(benchmark::State& state) {
  auto names = realistic_names(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumora::natural_filename_cmp(names[i & 4095], names[(i * 7 + 1) & 4095]));
    ++i;
  }
}
BENCHMARK(BM_NaturalFilenameCmp);

double order_by_seconds(lumora::db::Connection& db, const char* collation) {
  std::string sql = std::string("SELECT name FROM names ORDER BY name COLLATE ") + collation;
  auto start = std::chrono::steady_clock::now();
  lumora::db::Statement q(db, sql);
  std::size_t rows = 0;
  while (q.step()) ++rows;
  benchmark::DoNotOptimize(rows);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void order_by_ratio() {
  auto path = std::filesystem::temp_directory_path() / "lumora-bench-collation.sqlite3";
  std::filesystem::remove(path);
  auto db = lumora::open_database(path.string()).value();
  db.exec("CREATE TABLE names(name TEXT)");
  {
    lumora::db::Transaction tx(db);
    lumora::db::Statement insert(db, "INSERT INTO names(name) VALUES(?1)");
    for (const auto& n : realistic_names(1000000)) {
      insert.bind(1, n);
      insert.run();
      insert.reset();
    }
    tx.commit();
  }
  double natural = order_by_seconds(db, "NATURAL_FILENAME");
  double nocase = order_by_seconds(db, "NOCASE");
  std::printf("ORDER BY of 1,000,000 names: NATURAL_FILENAME %.3f s, NOCASE %.3f s, ratio %.2f\n", natural,
              nocase, natural / nocase);
  std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  order_by_ratio();
  return 0;
}
