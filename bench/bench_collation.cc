// Natural file-name order: the comparison as SQLite's NATURAL_FILENAME callback makes it (UTF-8 checks
// included) against SQLite's own NOCASE comparison of the same names, and a full ORDER BY of
// 100,000, 300,000 and 1,000,000 names through the collation callback against the same query with
// NOCASE.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalog/database.h"

namespace {

// The generator has a fixed seed, so each call with the same count gives the same names and both
// comparison benchmarks work on the same pairs. Numbers are not zero-padded, so digit runs differ
// in length, and a name can occur twice.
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

void BM_NaturalFilenameCollation(benchmark::State& state) {
  auto names = realistic_names(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask with 4095 wraps the index because there are 4096 names, a power of two. For i = 1
    // it pairs names 1 and 8. The two indexes never meet, since their difference 6i + 1 is odd and
    // so no multiple of 4096.
    benchmark::DoNotOptimize(lumora::natural_filename_collate(names[i & 4095], names[(i * 7 + 1) & 4095]));
    ++i;
  }
}
BENCHMARK(BM_NaturalFilenameCollation);

// SQLite's NOCASE on the same pairs: the built-in a plain query would sort with.
void BM_SqliteNocase(benchmark::State& state) {
  auto names = realistic_names(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& a = names[i & 4095];
    const auto& b = names[(i * 7 + 1) & 4095];
    int n = static_cast<int>(std::min(a.size(), b.size()));
    int c = sqlite3_strnicmp(a.c_str(), b.c_str(), n);
    // The call above compares only the common length, so a tie there is decided by size: "Scan1"
    // against "Scan12" gives 5 - 6 = -1.
    benchmark::DoNotOptimize(c != 0 ? c : static_cast<int>(a.size()) - static_cast<int>(b.size()));
    ++i;
  }
}
BENCHMARK(BM_SqliteNocase);

// The time covers preparing the statement and stepping through every row. The collation name is
// joined into the SQL because SQLite cannot bind one as a parameter.
double order_by_seconds(lumora::db::Connection& db, const char* collation) {
  std::string sql = std::string("SELECT name FROM names ORDER BY name COLLATE ") + collation;
  auto start = std::chrono::steady_clock::now();
  lumora::db::Statement q(db, sql);
  std::size_t rows = 0;
  while (q.step()) ++rows;
  benchmark::DoNotOptimize(rows);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The column has no index, so each query has to sort all the names through its collation.
void order_by_ratio(std::size_t count) {
  auto path = std::filesystem::temp_directory_path() / "lumora-bench-collation.sqlite3";
  // A file left by an interrupted run would make CREATE TABLE fail.
  std::filesystem::remove(path);
  auto db = lumora::open_database(path.string()).value();
  db.exec("CREATE TABLE names(name TEXT)");
  {
    lumora::db::Transaction tx(db);
    lumora::db::Statement insert(db, "INSERT INTO names(name) VALUES(?1)");
    for (const auto& n : realistic_names(count)) {
      insert.bind(1, n);
      insert.run();
      // SQLite refuses new bindings on a stepped statement until it is reset.
      insert.reset();
    }
    tx.commit();
  }
  double natural = order_by_seconds(db, "NATURAL_FILENAME");
  double nocase = order_by_seconds(db, "NOCASE");
  std::printf("ORDER BY of %7zu names: NATURAL_FILENAME %.3f s, NOCASE %.3f s, ratio %.2f\n", count, natural,
              nocase, natural / nocase);
  std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark filter on the command line does not affect these sorts.
  for (std::size_t count : {100000u, 300000u, 1000000u}) order_by_ratio(count);
  return 0;
}
