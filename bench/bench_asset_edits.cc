// Field edits of the grid's selection, called through the real command table and dispatcher with JSON
// as the page sends it: keywords set on 50,000 of 500,000 generated assets (replaced, appended and
// exchanged), and the rating of one asset at 1,000,000. Each beside the plain SQLite statement doing
// the same writes on the same file: UPDATE … WHERE id IN (…) in chunks of 500 inside one transaction,
// and a single UPDATE by id. The two sides take turns and each side's median is printed with the
// ratio. For the bulk edit the time another writer is held off is measured too: a second connection
// tries BEGIN IMMEDIATE without waiting while the command runs, and the span of its refusals is the
// write lock. Works on a copy of the generated catalogue, which the other benchmarks read unchanged.
// `--bulk N --of M --single K` for other sizes.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_commands.h"
#include "catalog/database.h"
#include "catalog_generator.h"

namespace {

using namespace lumora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Commands;
using bench::ms_of;

// A private copy of the generated catalogue of `assets` items.
std::string catalogue_copy(int assets, const std::string& name) {
  std::string source = bench::generated_catalog_path(assets);
  bench::ensure_generated_catalog(source, assets);
  std::string copy =
      (fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".sqlite3")).string();
  bench::remove_catalog_files(copy);
  fs::copy_file(source, copy);
  return copy;
}

// Runs `ours` and `plain` in turns, `runs` times each after one untimed turn; both medians.
std::pair<double, double> in_turns(const std::function<void(int)>& ours,
                                   const std::function<void(int)>& plain, int runs) {
  ours(-1);
  plain(-1);
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(ms_of([&] { ours(i); }));
    b.push_back(ms_of([&] { plain(i); }));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[a.size() / 2], b[b.size() / 2]};
}

void print(const std::string& label, double ours, double plain) {
  std::printf("  %-44s ours %9.2f ms  plain %9.2f ms  ratio %5.2f\n", label.c_str(), ours, plain,
              ours / plain);
}

// The plain form: one transaction, the same value for every id, 500 ids per statement.
void plain_bulk_update(db::Connection& db, const std::string& column, const std::string& value,
                       const std::vector<std::int64_t>& ids) {
  db::Transaction tx(db, db::Transaction::Kind::Deferred);
  std::string marks = "?";
  for (int i = 1; i < 500; ++i) marks += ",?";
  db::Statement full(db, "UPDATE assets SET " + column + "=?1 WHERE id IN (" + marks + ")");
  for (std::size_t start = 0; start < ids.size(); start += 500) {
    std::size_t n = std::min<std::size_t>(500, ids.size() - start);
    if (n < 500) {
      std::string tail = "?";
      for (std::size_t i = 1; i < n; ++i) tail += ",?";
      db::Statement last(db, "UPDATE assets SET " + column + "=?1 WHERE id IN (" + tail + ")");
      last.bind(1, value);
      for (std::size_t i = 0; i < n; ++i) last.bind(static_cast<int>(i + 2), ids[start + i]);
      last.run();
      break;
    }
    full.bind(1, value);
    for (std::size_t i = 0; i < n; ++i) full.bind(static_cast<int>(i + 2), ids[start + i]);
    full.run();
    full.reset();
  }
  tx.commit();
}

// How long another writer is refused while `work` runs: from its first refusal to its last.
double write_lock_ms(const std::string& path, const std::function<void()>& work) {
  auto probe = open_database(path).value();
  probe.exec("PRAGMA busy_timeout=0");
  std::atomic<bool> done = false;
  Clock::time_point first{}, last{};
  std::thread prober([&] {
    while (!done) {
      if (sqlite3_exec(probe.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_exec(probe.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
      } else {
        auto now = Clock::now();
        if (first == Clock::time_point{}) first = now;
        last = now;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  work();
  done = true;
  prober.join();
  if (first == Clock::time_point{}) return 0;
  return std::chrono::duration<double, std::milli>(last - first).count();
}

}  // namespace

int main(int argc, char** argv) {
  int bulk = 50000, of = 500000, single = 1000000, runs = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--bulk") bulk = std::stoi(argv[++i]);
    if (a == "--of") of = std::stoi(argv[++i]);
    if (a == "--single") single = std::stoi(argv[++i]);
    if (a == "--runs") runs = std::stoi(argv[++i]);
  }

  {
    std::string path = catalogue_copy(of, "lumora-bench-edits");
    Commands commands(path);
    auto plain_db = open_database(path).value();
    // Every tenth-or-so item, spread over the whole file as a real selection of search results is.
    std::vector<std::int64_t> ids;
    for (int i = 0; i < bulk; ++i) ids.push_back(1 + static_cast<std::int64_t>(i) * of / bulk);
    Json id_list = ids;
    auto text = [](int run) { return "Lauf " + std::to_string(run + 2) + ", Strand, Meer"; };
    std::printf("keywords on %d of %d assets (%d runs each):\n", bulk, of, runs);

    auto [set, set_plain] = in_turns(
        [&](int run) {
          commands.call("set_asset_keywords",
                        {{"assetIds", id_list}, {"keywords", text(run)}, {"append", false}});
        },
        // Another text than ours wrote just before: SQLite leaves a cell whose bytes do not change
        // unwritten, which would make the plain side a no-op.
        [&](int run) { plain_bulk_update(plain_db, "keywords", text(run + 100), ids); }, runs);
    print("set_asset_keywords (replace)", set, set_plain);

    // Appending reads every row first; its plain side writes the same final text.
    commands.call("set_asset_keywords", {{"assetIds", id_list}, {"keywords", "Strand"}, {"append", false}});
    auto [append, append_plain] = in_turns(
        [&](int run) {
          commands.call(
              "set_asset_keywords",
              {{"assetIds", id_list}, {"keywords", "Neu " + std::to_string(run)}, {"append", true}});
          commands.call("set_asset_keywords",
                        {{"assetIds", id_list}, {"keywords", "Strand"}, {"append", false}});
        },
        [&](int run) {
          plain_bulk_update(plain_db, "keywords", "Strand, Neu " + std::to_string(run), ids);
          plain_bulk_update(plain_db, "keywords", "Strand", ids);
        },
        runs);
    print("set_asset_keywords (append, then replace)", append, append_plain);

    auto [exchange, exchange_plain] = in_turns(
        [&](int) {
          commands.call("modify_asset_keywords",
                        {{"assetIds", id_list}, {"previous", "Strand"}, {"replacement", "Küste"}});
          commands.call("modify_asset_keywords",
                        {{"assetIds", id_list}, {"previous", "küste"}, {"replacement", "Strand"}});
        },
        [&](int) {
          plain_bulk_update(plain_db, "keywords", "Küste", ids);
          plain_bulk_update(plain_db, "keywords", "Strand", ids);
        },
        runs);
    print("modify_asset_keywords (exchange and back)", exchange, exchange_plain);

    double lock = write_lock_ms(path, [&] {
      commands.call("set_asset_keywords",
                    {{"assetIds", id_list}, {"keywords", "Sperre, Messung"}, {"append", false}});
    });
    double lock_plain =
        write_lock_ms(path, [&] { plain_bulk_update(plain_db, "keywords", "Sperre, Plain", ids); });
    print("write lock held by the replace", lock, lock_plain);
    std::printf("  goals: replace ratio %.2f (<= 1.5), write lock %.0f ms (< 2000)\n", set / set_plain, lock);
    plain_db = db::Connection();
    bench::remove_catalog_files(path);
  }

  {
    std::string path = catalogue_copy(single, "lumora-bench-rating");
    Commands commands(path);
    auto plain_db = open_database(path).value();
    const std::int64_t id = single / 2;
    std::printf("one rating at %d assets (%d runs each):\n", single, runs * 10);
    auto [ours, plain] = in_turns(
        [&](int run) {
          commands.call("set_rating", {{"id", id}, {"rating", (run + 6) % 6}});
        },
        [&](int run) { db::execute(plain_db, "UPDATE assets SET rating=?1 WHERE id=?2", (run + 3) % 6, id); },
        runs * 10);
    print("set_rating (plain on an open connection)", ours, plain);
    auto [ours_again, opened] = in_turns(
        [&](int run) {
          commands.call("set_rating", {{"id", id}, {"rating", (run + 6) % 6}});
        },
        [&](int run) {
          auto db = open_database(path).value();
          db::execute(db, "UPDATE assets SET rating=?1 WHERE id=?2", (run + 3) % 6, id);
        },
        runs * 10);
    print("set_rating (plain opening its connection)", ours_again, opened);
    std::printf("  goal: set_rating %.2f ms from the dispatcher (< 10)\n", ours);
    plain_db = db::Connection();
    bench::remove_catalog_files(path);
  }
  return 0;
}
