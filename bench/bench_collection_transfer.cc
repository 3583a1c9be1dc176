// Exporting and importing a collection tree of 20,000 members (one collection with 20 sub-collections
// of 1,000) in a catalogue of 500,000 items. The command side runs export_collection (with the folder
// dialog answered at once) and the manifest import; the plain side reads the same rows with one query
// per node, writes them with a plain JSON dump, and imports with a plain parse and the same inserts as
// one hand-written batch. Printed: best-of times and the ratios command/plain.
// `--assets N` for another catalogue size; `--rounds N` (default 3).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog_generator.h"
#include "collections/collection_export.h"
#include "collections/collection_import.h"
#include "core/json.h"
#include "framework/headless_runtime.h"
#include "platform/dialogs.h"
#include "platform/files.h"

namespace {

using namespace lumora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Wall time since `start` in milliseconds with the fraction kept, since the duration is cast to
// double; the steady clock does not jump when the system time is changed.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Answers the folder dialog with a fixed directory, so export_collection can run with nobody at
// the screen. The other two dialogs answer with nothing: an empty list and no value.
class FolderAnswer final : public platform::DialogProvider {
 public:
  explicit FolderAnswer(std::string folder) : folder_(std::move(folder)) {}
  std::optional<std::string> choose_folder(const platform::FolderDialog&) override { return folder_; }
  std::vector<std::string> open_files(const platform::OpenFilesDialog&) override { return {}; }
  std::optional<std::string> save_file(const platform::SaveFileDialog&) override { return std::nullopt; }

 private:
  std::string folder_;
};

// Ends the process with status 1. std::exit does not unwind main, so the work directory stays on
// disk after a failure.
void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The plain export: the same rows by one query per node, dumped as they come.
std::string plain_export(db::Connection& db, std::int64_t root) {
  // Both statements are prepared once and shared by every level of the recursion below, so each
  // node has to reset and bind them before use.
  db::Statement members(
      db,
      "SELECT a.path, a.filename, a.width, a.height, a.file_size, a.modified_at, a.captured_at, "
      "a.rating, na.position FROM node_assets na JOIN assets a ON a.id=na.asset_id "
      "WHERE na.node_id=?1 ORDER BY na.position, a.id");
  db::Statement children(db, "SELECT id, name FROM nodes WHERE parent_id IS ?1 ORDER BY position, id");
  // The lambda receives itself as `self`, because a lambda held in an auto variable cannot name
  // itself inside its own initializer.
  auto node = [&](std::int64_t id, const std::string& name, auto& self) -> Json {
    Json out = {{"name", name}, {"assets", Json::array()}, {"children", Json::array()}};
    members.reset();
    members.bind(1, id);
    while (members.step()) {
      out["assets"].push_back({{"path", members.text(0)},
                               {"filename", members.text(1)},
                               {"width", optional_json(members.opt_int64(2))},
                               {"height", optional_json(members.opt_int64(3))},
                               {"file_size", members.int64(4)},
                               {"modified_at", members.int64(5)},
                               {"captured_at", optional_json(members.opt_int64(6))},
                               {"rating", members.int64(7)},
                               {"position", members.int64(8)}});
    }
    // The child rows are read to the end before the first descent. The recursive call resets and
    // rebinds the same `children` statement, so descending inside the step loop would lose this
    // node's place.
    std::vector<std::pair<std::int64_t, std::string>> kids;
    children.reset();
    children.bind(1, id);
    while (children.step()) kids.emplace_back(children.int64(0), children.text(1));
    for (auto& [kid, kid_name] : kids) out["children"].push_back(self(kid, kid_name, self));
    return out;
  };
  Json doc = {{"format", "de.lumora.app.collection"},
              {"version", 1},
              {"exported_at", 0},
              {"collection", node(root, "Export", node)}};
  // The two-space indented dump is part of the timed work, and so is the file write that main does
  // with the result.
  return doc.dump(2);
}

// The plain import: a plain parse and the same inserts in one transaction.
void plain_import(db::Connection& db, const std::string& text) {
  Json doc = Json::parse(text);
  db::Transaction tx(db);
  // A new node goes behind its siblings: the first child of a parent gets position 0, the next 1.
  // The comparison is IS and not =, so that a NULL parent finds the other top-level nodes; with =
  // the subquery would match no row and each top-level node would get 0.
  db::Statement insert_node(db,
                            "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, "
                            "COALESCE((SELECT MAX(position)+1 FROM nodes WHERE parent_id IS ?1), 0), 0)");
  db::Statement find(db, "SELECT id FROM assets WHERE path=?1");
  db::Statement member(
      db, "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1,?2,0,?3)");
  auto node = [&](const Json& n, std::optional<std::int64_t> parent, auto& self) -> void {
    insert_node.reset();
    insert_node.bind(1, parent).bind(2, n["name"].get<std::string>());
    insert_node.run();
    // The id has to be taken here, because the member and child inserts that follow move
    // last_insert_rowid on.
    std::int64_t id = db.last_insert_rowid();
    std::int64_t index = 0;
    for (const auto& a : n["assets"]) {
      find.reset();
      find.bind(1, a["path"].get<std::string>());
      // A path that the catalogue does not hold is passed over without an error.
      if (find.step()) {
        std::int64_t asset = find.int64(0);
        member.reset();
        member.bind(1, id).bind(2, asset).bind(3, index);
        member.run();
      }
      // The index also advances for a passed-over path, so members keep their places from the
      // manifest: with the second of three missing, the stored positions are 0 and 2.
      ++index;
    }
    for (const auto& c : n["children"]) self(c, id, self);
  };
  node(doc["collection"], std::nullopt, node);
  tx.commit();
}

// Smallest time of `rounds` runs, with `prepare` outside the clock. The minimum is the run least
// disturbed by other activity on the machine.
double best(int rounds, const std::function<void()>& prepare, const std::function<void()>& work) {
  double b = 1e300;
  for (int r = 0; r < rounds; ++r) {
    prepare();
    auto start = Clock::now();
    work();
    b = std::min(b, ms_since(start));
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  int assets = 500000, rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--assets") assets = std::stoi(argv[++i]);
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[++i]);
  }
  // With the default 500,000 items, assets / 40 is 12,500 and the cap of 1,000 applies. With
  // `--assets 20000` each child gets 500 members, so the tree uses half the catalogue.
  const int children = 20, per_child = std::min(1000, assets / 40);
  std::string base = bench::generated_catalog_path(assets);
  bench::ensure_generated_catalog(base, assets);
  // The process id keeps two runs at the same time out of each other's directory.
  fs::path work = fs::temp_directory_path() / ("lumora-bench-transfer-" + std::to_string(::getpid()));
  fs::create_directories(work / "app");
  fs::create_directories(work / "out");
  auto state = CatalogState::for_app_data_dir((work / "app").string());
  // The benchmark works on a copy, so its nodes and imports do not end up in the generated
  // catalogue.
  fs::copy_file(base, state->db_path, fs::copy_options::overwrite_existing);
  auto db = open_database(state->db_path).value();

  // The tree: one collection, 20 children, members spread over the catalogue.
  std::int64_t root = 0;
  {
    db::Transaction tx(db);
    db::execute(db, "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, 'Export', 99, 0)");
    root = db.last_insert_rowid();
    db::Statement child(db, "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, ?3, 0)");
    db::Statement member(db,
                         "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1,?2,0,?3)");
    // Distance between neighbouring member ids: 500,000 / 20,000 = 25. The members are then ids 1,
    // 26, 51 and so on up to 1 + 19,999 * 25 = 499,976. This relies on the asset ids running from
    // 1 without gaps.
    std::int64_t step = std::max<std::int64_t>(1, assets / (children * per_child));
    for (int c = 0; c < children; ++c) {
      child.reset();
      child.bind(1, root).bind(2, "Teil " + std::to_string(c)).bind(3, std::int64_t{c});
      child.run();
      std::int64_t id = db.last_insert_rowid();
      for (int m = 0; m < per_child; ++m) {
        member.reset();
        member.bind(1, id).bind(2, 1 + (std::int64_t(c) * per_child + m) * step).bind(3, std::int64_t{m});
        member.run();
      }
    }
    // Other connections see the tree only after this commit.
    tx.commit();
  }
  std::printf("%d items, a tree of %d members, best of %d runs\n", assets, children * per_child, rounds);

  framework::HeadlessRuntime app(
      {(work / "app").string(), (work / "app").string(), (work / "app").string(), (work / "app").string()});
  app.manage<platform::DialogProvider>(std::make_shared<FolderAnswer>((work / "out").string()));
  // Each export round starts with an empty output directory, and the deletion is not timed.
  auto clear_out = [&] {
    fs::remove_all(work / "out");
    fs::create_directories(work / "out");
  };

  std::string manifest_path;
  double export_command = best(rounds, clear_out, [&] {
    auto r = collections::export_collection(app, *state, root, std::nullopt);
    if (!r) fail("export: " + r.error_message());
    manifest_path = r->path + "/manifest.json";
  });
  // The manifest has to be read before the plain export runs, because the first clear_out there
  // deletes the directory it lies in.
  std::string manifest = platform::read_file(manifest_path).value();
  double export_plain = best(rounds, clear_out, [&] {
    std::string text = plain_export(db, root);
    std::ofstream(work / "out" / "plain.json", std::ios::binary) << text;
  });
  std::ofstream(work / "manifest.json", std::ios::binary) << manifest;

  // Each import lands beside the original under a new top-level name; the prepare step removes it.
  std::string renamed = manifest;
  // Both strings are 16 characters long. The sub-collections are called "Teil" and a number, so
  // the first match is the root's name. If the manifest were written without the space after the
  // colon, find would return npos and replace would throw.
  renamed.replace(renamed.find("\"name\": \"Export\""), 16, "\"name\": \"Import\"");
  std::ofstream(work / "import.json", std::ios::binary) << renamed;
  // Only the top-level node named 'Import' is matched, so the exported tree stays for the
  // following rounds.
  auto drop_import = [&] { db::execute(db, "DELETE FROM nodes WHERE parent_id IS NULL AND name='Import'"); };
  double import_command = best(rounds, drop_import, [&] {
    auto r = collections::import_collection_file(*state, (work / "import.json").string());
    if (!r) fail("import: " + r.error_message());
    // A wrong count ends the benchmark, so an import that skipped members cannot pass as a fast
    // one.
    if (r->assets != std::uint64_t(children * per_child)) fail("import: wrong member count");
  });
  // The plain import starts from the text in memory, while the command is given a file path.
  double import_plain = best(rounds, drop_import, [&] { plain_import(db, renamed); });

  std::printf("export  command %8.1f ms  plain %8.1f ms  ratio %5.2f\n", export_command, export_plain,
              export_command / export_plain);
  std::printf("import  command %8.1f ms  plain %8.1f ms  ratio %5.2f\n", import_command, import_plain,
              import_command / import_plain);
  // The goal is only printed; a ratio above it does not change the exit status.
  std::printf("(goal: each ratio at most 1.50)\n");
  // The connection is replaced by an empty one before the directory with the database file is
  // removed.
  db = db::Connection();
  fs::remove_all(work);
  return 0;
}
