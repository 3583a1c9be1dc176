// Moving catalogued files between two folders of one file system through the real command table
// (`move_assets_to_folder`, each file checked, moved without replacing and its row updated in one
// savepoint) beside plain `mv` of the same files. The files go back and forth; the two sides take turns
// and each side's median is printed with the ratio. `--files N --runs R` for other sizes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_commands.h"
#include "catalog/database.h"
#include "catalog/schema.h"

namespace {

using namespace lumora;
namespace fs = std::filesystem;

// `mv -t <to> <files…>` as one child, as a user would type it.
void plain_mv(const std::vector<std::string>& files, const std::string& to) {
  std::vector<char*> argv = {const_cast<char*>("mv"), const_cast<char*>("-t"), const_cast<char*>(to.c_str())};
  for (const auto& f : files) argv.push_back(const_cast<char*>(f.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp("mv", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Error("mv failed");
}

}  // namespace

int main(int argc, char** argv) {
  int files = 5000, runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  fs::path base = fs::temp_directory_path() / ("bench-file-moves-" + std::to_string(::getpid()));
  fs::path left = base / "links", right = base / "rechts", plain_left = base / "mv-links",
           plain_right = base / "mv-rechts";
  for (const auto& f : {left, right, plain_left, plain_right}) fs::create_directories(f);
  std::string db_path = (base / "catalog.sqlite3").string();

  std::vector<std::int64_t> ids;
  std::vector<std::string> plain_names;
  {
    auto db = std::move(open_database(db_path)).value();
    ensure_catalog_schema(db);
    db::execute(db, "INSERT INTO roots(path, display_name, last_scan_at) VALUES(?1, 'bench', 0)",
                base.string());
    std::int64_t root = db::query_int(db, "SELECT id FROM roots").value();
    db::Transaction tx(db);
    db::Statement insert(db,
                         "INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, "
                         "modified_at, imported_at) VALUES(?1, ?2, ?3, ?4, 'jpg', 1000, 0, 0)");
    std::string content(1000, 'x');
    for (int i = 0; i < files; ++i) {
      std::string name = "IMG_" + std::to_string(10000 + i) + ".jpg";
      std::ofstream((left / name).string(), std::ios::binary) << content;
      std::ofstream((plain_left / name).string(), std::ios::binary) << content;
      insert.bind_all("uuid-" + std::to_string(i), root, (left / name).string(), name);
      insert.run();
      insert.reset();
      ids.push_back(db.last_insert_rowid());
      plain_names.push_back(name);
    }
    tx.commit();
  }

  bench::Commands commands(db_path);
  bool ours_left = true, plain_at_left = true;
  auto ours = [&] {
    commands.call("move_assets_to_folder",
                  {{"assetIds", ids}, {"targetFolder", (ours_left ? right : left).string()}});
    ours_left = !ours_left;
  };
  auto plain = [&] {
    const fs::path& from = plain_at_left ? plain_left : plain_right;
    std::vector<std::string> paths;
    for (const auto& n : plain_names) paths.push_back((from / n).string());
    plain_mv(paths, (plain_at_left ? plain_right : plain_left).string());
    plain_at_left = !plain_at_left;
  };
  ours();
  plain();
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(bench::ms_of(ours));
    b.push_back(bench::ms_of(plain));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  double o = a[a.size() / 2], p = b[b.size() / 2];
  std::printf("move_assets_to_folder, %d catalogued files, one file system\n", files);
  std::printf("  ours %9.2f ms  mv %9.2f ms  ratio %5.2f\n", o, p, o / p);
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
