// The grid's commands over generated catalogues of 100,000, 300,000 and 1,000,000 assets, called
// through the real command table and dispatcher with JSON as the page sends it (JSON decoding, the
// pooled read connection, the query and the records' JSON included): the first page of 200 for every
// sort key, a deep page, a count, the statistics, a search word and a selection order of 20,000 ids.
// Each is printed beside the plainest SQLite query that gives the same rows on a warm connection
// (mapped, as the app's readers are), as a ratio; the same rows are checked, not assumed. Both sides
// take turns, so a busy moment of the machine lands on both, and each side's median is printed. A
// last table puts the sizes side by side with the growth from the smallest to the largest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench_commands.h"
#include "browse/asset_query.h"
#include "catalog/database.h"
#include "catalog_generator.h"
#include "core/json_text.h"
#include "plain_queries.h"

namespace {

using namespace lumora;
using Ids = std::vector<std::int64_t>;
using bench::Commands;
using bench::ms_of;
using bench::plain_order;
using bench::plain_page_sql;
using bench::plain_rows;

// The ids of an answer: a page of records (the text the page reads, parsed here outside the timing)
// or a list of ids.
Ids ids_of(const Json& answer) {
  Ids ids;
  for (const auto& r : expand_prewritten(answer))
    ids.push_back(r.is_object() ? r["id"].get<std::int64_t>() : r.get<std::int64_t>());
  return ids;
}

struct Row {
  std::string label;
  double ours, plain;
  bool same;
};

void print(int assets, const Row& row) {
  std::printf("%9d  %-32s ours %8.2f ms  plain %8.2f ms  ratio %5.2f%s\n", assets, row.label.c_str(),
              row.ours, row.plain, row.ours / row.plain, row.same ? "" : "  (DIFFERENT ANSWER)");
}

// Runs `ours` and `plain` in turns, `runs` times each after one untimed turn, and answers both medians.
std::pair<double, double> in_turns(const std::function<void()>& ours, const std::function<void()>& plain,
                                   int runs) {
  ours();
  plain();
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(ms_of(ours));
    b.push_back(ms_of(plain));
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(a), median(b)};
}

// Every size's rows, for the side-by-side table at the end.
std::vector<std::pair<int, std::vector<Row>>> all_rows;

void print_growth() {
  if (all_rows.size() < 2) return;
  std::printf("\n%-32s", "ours, ms at");
  for (const auto& [assets, rows] : all_rows) std::printf(" %9d", assets);
  int first = all_rows.front().first, last = all_rows.back().first;
  std::printf("   growth (catalogue %.1fx)\n", static_cast<double>(last) / first);
  for (std::size_t i = 0; i < all_rows.front().second.size(); ++i) {
    std::printf("%-32s", all_rows.front().second[i].label.c_str());
    for (const auto& [assets, rows] : all_rows) std::printf(" %9.2f", rows[i].ours);
    std::printf("   %5.1fx\n", all_rows.back().second[i].ours / all_rows.front().second[i].ours);
  }
}

Json page_args(const std::string& key, std::int64_t offset) {
  return {{"offset", offset}, {"limit", 200}, {"query", ""}, {"sortOrder", key}};
}

void run_size(int assets) {
  std::string path = bench::generated_catalog_path(assets);
  auto start = std::chrono::steady_clock::now();
  if (bench::ensure_generated_catalog(path, assets)) {
    std::printf("%9d  generated in %.1f s\n", assets,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  Commands commands(path);
  auto conn = open_database(path).value();
  // Mapped, as the app's own read connections are: the plain side reads the file no slower than ours.
  conn.exec("PRAGMA mmap_size=2147418112");
  std::vector<Row> rows;

  double noop = bench::median_ms([&] { commands.call("import_progress", Json::object()); }, 51);
  std::printf("%9d  %-32s      %8.3f ms (a command that reads no catalogue)\n", assets, "no-op round trip",
              noop);

  for (auto key : browse::kSortKeys) {
    std::string k(key);
    Json answer;
    Ids plain;
    auto [o, p] = in_turns([&] { answer = commands.call("list_assets", page_args(k, 0)); },
                           [&] { plain = plain_rows(conn, plain_page_sql(plain_order(k), 0)); }, 15);
    rows.push_back({"first page " + k, o, p, ids_of(answer) == plain});
  }

  Json answer;
  Ids plain;
  std::int64_t deep = assets / 2;
  auto [o, p] =
      in_turns([&] { answer = commands.call("list_assets", page_args("modified_desc", deep)); },
               [&] { plain = plain_rows(conn, plain_page_sql(plain_order("modified_desc"), deep)); }, 7);
  rows.push_back({"deep page at half", o, p, ids_of(answer) == plain});

  std::int64_t count_ours = 0, count_plain = 0;
  std::tie(o, p) = in_turns(
      [&] {
        count_ours = commands.call("count_assets", {{"query", ""}}).get<std::int64_t>();
      },
      [&] {
        count_plain =
            db::query_int(conn, "SELECT COUNT(*) FROM assets WHERE trash_original_path IS NULL").value();
      },
      7);
  rows.push_back({"count", o, p, count_ours == count_plain});

  Json stats_ours;
  std::string stats_plain;
  std::tie(o, p) = in_turns(
      [&] {
        stats_ours = commands.call("asset_stats", {{"query", ""}});
      },
      [&] {
        // One pass over the assets in table order with the duration key each row keeps.
        stats_plain =
            db::query_text(conn,
                           "SELECT COUNT(*) || ',' || (SELECT COUNT(*) FROM nodes) || ',' || "
                           "COALESCE(SUM(file_size), 0) || ',' || COALESCE(SUM(duration_sort), 0) FROM "
                           "assets WHERE trash_original_path IS NULL")
                .value();
      },
      7);
  std::string ours_text = std::to_string(stats_ours["asset_count"].get<std::int64_t>()) + "," +
                          std::to_string(stats_ours["collection_count"].get<std::int64_t>()) + "," +
                          std::to_string(stats_ours["total_bytes"].get<std::int64_t>()) + "," +
                          std::to_string(stats_ours["total_duration_seconds"].get<std::int64_t>());
  rows.push_back({"asset_stats", o, p, ours_text == stats_plain});

  // A common and a rare name word, page and count, beside a plain full-text query of a trigram index
  // with positions (the phrase is the word itself) joined with the items for the trash test.
  bench::ensure_plain_trigram_table(conn);
  for (const auto& [label, text] : bench::kSearchWords) {
    Json word = page_args("modified_desc", 0);
    word["query"] = text;
    std::tie(o, p) = in_turns([&] { answer = commands.call("list_assets", word); },
                              [&] { plain = bench::plain_word_page(conn, text); }, 7);
    rows.push_back({std::string(label) + " search word, first page", o, p, ids_of(answer) == plain});
    std::tie(o, p) = in_turns(
        [&] {
          count_ours = commands.call("count_assets", {{"query", text}}).get<std::int64_t>();
        },
        [&] { count_plain = bench::plain_word_count(conn, text); }, 7);
    rows.push_back({std::string(label) + " search word, count", o, p, count_ours == count_plain});
  }

  std::mt19937 rng(3);
  Json picked = Json::array();
  std::string values;
  for (int i = 0; i < 20000; ++i) {
    std::int64_t id = 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(assets));
    picked.push_back(id);
    values += (i ? ",(" : "(") + std::to_string(i) + "," + std::to_string(id) + ")";
  }
  conn.exec("DROP TABLE IF EXISTS temp.picked; CREATE TEMP TABLE picked(pos INTEGER, id INTEGER)");
  conn.exec("INSERT INTO picked VALUES " + values);
  conn.exec("CREATE INDEX temp.picked_id ON picked(id, pos)");
  Json selection = page_args("selection_order", 0);
  selection["assetIds"] = picked;
  std::tie(o, p) = in_turns(
      [&] { answer = commands.call("list_assets", selection); },
      [&] {
        plain = plain_rows(
            conn,
            "SELECT a.*, am.* FROM assets a JOIN (SELECT id, MIN(pos) AS pos FROM picked GROUP BY id) "
            "p ON p.id=a.id LEFT JOIN audio_metadata am ON am.asset_id=a.id WHERE "
            "a.trash_original_path IS NULL ORDER BY p.pos, a.id LIMIT 200");
      },
      7);
  rows.push_back({"selection order, 20,000 ids", o, p, ids_of(answer) == plain});

  for (const auto& row : rows) print(assets, row);
  all_rows.emplace_back(assets, std::move(rows));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  benchmark::Initialize(&argc, argv);
  // --keep leaves the generated files in the temp folder for the next run, which then reuses them;
  // sizes after it replace the three of a full run.
  int first = 1;
  bool keep = argc > 1 && std::string(argv[1]) == "--keep";
  if (keep) ++first;
  std::vector<int> sizes;
  for (int i = first; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
  if (sizes.empty()) sizes = {100000, 300000, 1000000};
  std::printf("%9s  %-32s (medians, in turns; first pages of 200)\n", "assets", "what");
  for (int assets : sizes) {
    run_size(assets);
    if (!keep) bench::remove_catalog_files(bench::generated_catalog_path(assets));
  }
  print_growth();
  return 0;
}
