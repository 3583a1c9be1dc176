// page_catalog COUNT DEST: the helper of the page-level benchmark. Makes (or reuses) the generated
// catalogue of COUNT items, copies it to DEST for the app to open, and prints one JSON line with the
// same calls the page makes, timed below the bridge: through the command table (median of 200) and as
// the plainest warm SQLite query for the same answer, with the first page's ids to check the page's:
// the first page in every order, a common and a rare name word (page and count), and navigation.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_commands.h"
#include "browse/asset_query.h"
#include "catalog/database.h"
#include "catalog_generator.h"
#include "core/json_text.h"
#include "plain_queries.h"

namespace {

using namespace lumora;

Json first_page_args() {
  return {{"offset", 0},
          {"limit", 200},
          {"query", ""},
          {"sortOrder", "captured_desc"},
          {"includeSubfolders", true}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: page_catalog COUNT DEST\n");
    return 2;
  }
  const int count = std::stoi(argv[1]);
  const std::string dest = argv[2];
  try {
    std::string path = bench::generated_catalog_path(count);
    bench::ensure_generated_catalog(path, count);

    bench::Commands commands(path);
    Json page;
    double noop = bench::median_ms([&] { commands.call("import_progress", Json::object()); }, 200);
    double command_page =
        bench::median_ms([&] { page = commands.call("list_assets", first_page_args()); }, 200);
    double command_count = bench::median_ms([&] { commands.call("count_assets", {{"query", ""}}); }, 200);

    // The same rows straight from the order's index, every column of both tables read.
    auto conn = open_database(path).value();
    auto plain_page = [&] {
      db::Statement s(conn,
                      "SELECT a.*, am.* FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id WHERE "
                      "a.trash_original_path IS NULL ORDER BY COALESCE(a.captured_at, a.modified_at) DESC, "
                      "a.id DESC LIMIT 200");
      while (s.step()) {
        for (int c = 0; c < s.column_count(); ++c) sqlite3_column_text(s.handle(), c);
      }
    };
    auto plain_count = [&] {
      db::query_int(conn, "SELECT COUNT(*) FROM assets WHERE trash_original_path IS NULL");
    };
    double plain_page_ms = bench::median_ms(plain_page, 200);
    double plain_count_ms = bench::median_ms(plain_count, 200);

    // Every order's first page, and the two search words, each beside its plain query.
    conn.exec("PRAGMA mmap_size=2147418112");
    Json orders = Json::array();
    for (auto key : browse::kSortKeys) {
      Json args = {{"offset", 0}, {"limit", 200}, {"query", ""}, {"sortOrder", std::string(key)}};
      double ours = bench::median_ms([&] { commands.call("list_assets", args); }, 21);
      std::string sql = bench::plain_page_sql(bench::plain_order(key), 0);
      double plain = bench::median_ms([&] { bench::plain_rows(conn, sql); }, 21);
      orders.push_back({{"key", std::string(key)}, {"command", ours}, {"plain", plain}});
    }
    bench::ensure_plain_trigram_table(conn);
    Json words = Json::array();
    for (const auto& [label, text] : bench::kSearchWords) {
      Json args = {{"offset", 0}, {"limit", 200}, {"query", text}, {"sortOrder", "modified_desc"}};
      words.push_back({{"label", label},
                       {"word", text},
                       {"commandPage", bench::median_ms([&] { commands.call("list_assets", args); }, 21)},
                       {"plainPage", bench::median_ms([&] { bench::plain_word_page(conn, text); }, 21)},
                       {"commandCount", bench::median_ms(
                                            [&] {
                                              commands.call("count_assets", {{"query", text}});
                                            },
                                            21)},
                       {"plainCount", bench::median_ms([&] { bench::plain_word_count(conn, text); }, 21)}});
    }

    Json ids = Json::array();
    for (const auto& record : expand_prewritten(page)) ids.push_back(record["id"]);
    std::filesystem::create_directories(std::filesystem::path(dest).parent_path());
    std::filesystem::copy_file(path, dest, std::filesystem::copy_options::overwrite_existing);

    // The app's copy gets the source folder the generated items lie in, so the folder tree has its
    // full size (one folder per year and 997 below each). The shared generated file stays as it is.
    double command_navigation = 0;
    double plain_navigation = 0;
    std::size_t folders = 0;
    {
      auto copy = open_database(dest).value();
      copy.exec("INSERT INTO roots(path, display_name) VALUES('/home/nutzer/Bilder', 'Bilder')");
      bench::Commands on_copy(dest);
      Json navigation;
      command_navigation =
          bench::median_ms([&] { navigation = on_copy.call("catalog_navigation", Json::object()); }, 9);
      folders = expand_prewritten(navigation)["folders"].size();
      // The least any folder count needs: every live item's path read from the index that holds them.
      plain_navigation = bench::median_ms(
          [&] {
            db::Statement s(copy, "SELECT path FROM assets WHERE trash_original_path IS NULL");
            while (s.step()) sqlite3_column_text(s.handle(), 0);
          },
          9);
    }

    Json out = {{"noop", noop},
                {"commandPage", command_page},
                {"commandCount", command_count},
                {"plainPage", plain_page_ms},
                {"plainCount", plain_count_ms},
                {"commandNavigation", command_navigation},
                {"plainNavigation", plain_navigation},
                {"folders", folders},
                {"orders", orders},
                {"words", words},
                {"firstIds", ids}};
    std::printf("%s\n", out.dump().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
