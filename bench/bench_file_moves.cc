// Moving catalogued files through the real command table (`move_assets_to_folder`: each file checked,
// moved without replacing and its row updated in one savepoint), printed as ratios:
//  1. between two folders of one file system, beside plain `mv` of the same number of files; the files
//     go back and forth, the two sides take turns and each side's median is compared;
//  2. onto another file system (/dev/shm, when it is one) and back: one big file and many small ones,
//     beside `cp --preserve=timestamps`, `sync` and `rm` of files of their own.
// `--files N --runs R --big-mb M --small K` for other sizes; `--cross-only` or `--same-only` runs one part.
// `--without-index-triggers` drops the triggers that keep the two search indexes and the folder counts
// in step with `path`, to show what they cost of a move (the catalogue is the bench's own).
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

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

// As in the app, where the cards are dragged from a grid read through the reader pool: a connection of
// the pool stays open, so closing a command's own connection does not checkpoint the whole log each
// time; the log is checkpointed as it grows, in the commits that pass its limit.
void hold_a_reader(bench::Commands& commands) { (void)commands.call("count_assets", {{"query", ""}}); }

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

// One child running `argv`; throws when it fails.
void run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Error(args[0] + " failed");
}

// What a user does by hand to move files to another disk safely: copy with their times, flush, then
// remove the originals.
void plain_copy_move(const std::vector<std::string>& files, const std::string& to) {
  std::vector<std::string> cp = {"cp", "--preserve=timestamps", "-t", to};
  cp.insert(cp.end(), files.begin(), files.end());
  run(cp);
  run({"sync"});
  std::vector<std::string> rm = {"rm", "--"};
  rm.insert(rm.end(), files.begin(), files.end());
  run(rm);
}

void write_file(const fs::path& path, std::size_t size) {
  std::ofstream out(path.string(), std::ios::binary);
  std::string block(std::min<std::size_t>(size, 1 << 20), 'x');
  for (std::size_t left = size; left > 0;) {
    std::size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

dev_t device_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Files of one size catalogued under `from`, moved to `to` and back by the command, against the same
// number of files of their own moved by copy, sync and remove.
void cross_device(const fs::path& disk, const fs::path& shm, const std::string& what, int count,
                  std::size_t size) {
  fs::path ours_disk = disk / "ours", ours_shm = shm / "ours", plain_disk = disk / "plain",
           plain_shm = shm / "plain";
  for (const auto& f : {ours_disk, ours_shm, plain_disk, plain_shm}) {
    fs::remove_all(f);
    fs::create_directories(f);
  }
  std::string db_path = (disk / "catalog.sqlite3").string();
  std::vector<std::int64_t> ids;
  std::vector<std::string> names;
  {
    for (const auto& suffix : {"", "-wal", "-shm"}) fs::remove(db_path + suffix);
    auto db = std::move(open_database(db_path)).value();
    ensure_catalog_schema(db);
    for (const auto& root : {ours_disk, ours_shm})
      db::execute(db, "INSERT INTO roots(path, display_name, last_scan_at) VALUES(?1, 'bench', 0)",
                  root.string());
    std::int64_t root = db::query_int(db, "SELECT id FROM roots WHERE path=?1", ours_disk.string()).value();
    db::Transaction tx(db);
    db::Statement insert(db,
                         "INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, "
                         "modified_at, imported_at) VALUES(?1, ?2, ?3, ?4, 'jpg', ?5, 0, 0)");
    for (int i = 0; i < count; ++i) {
      std::string name = "IMG_" + std::to_string(10000 + i) + ".jpg";
      write_file(ours_disk / name, size);
      write_file(plain_disk / name, size);
      insert.bind_all("uuid-" + std::to_string(i), root, (ours_disk / name).string(), name,
                      static_cast<std::int64_t>(size));
      insert.run();
      insert.reset();
      ids.push_back(db.last_insert_rowid());
      names.push_back(name);
    }
    tx.commit();
  }
  run({"sync"});
  bench::Commands commands(db_path);
  hold_a_reader(commands);
  auto ours = [&](const fs::path& to) {
    commands.call("move_assets_to_folder", {{"assetIds", ids}, {"targetFolder", to.string()}});
  };
  auto plain = [&](const fs::path& from, const fs::path& to) {
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back((from / n).string());
    plain_copy_move(paths, to.string());
  };
  double ours_out = bench::ms_of([&] { ours(ours_shm); });
  double plain_out = bench::ms_of([&] { plain(plain_disk, plain_shm); });
  double ours_back = bench::ms_of([&] { ours(ours_disk); });
  double plain_back = bench::ms_of([&] { plain(plain_shm, plain_disk); });
  std::printf("move_assets_to_folder across file systems, %s\n", what.c_str());
  std::printf("  to /dev/shm:   ours %9.2f ms  cp+sync+rm %9.2f ms  ratio %5.2f\n", ours_out, plain_out,
              ours_out / plain_out);
  std::printf("  back to disk:  ours %9.2f ms  cp+sync+rm %9.2f ms  ratio %5.2f\n", ours_back, plain_back,
              ours_back / plain_back);
  for (const auto& f : {ours_disk, ours_shm, plain_disk, plain_shm}) fs::remove_all(f);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 5000, runs = 5, big_mb = 1024, small = 1000;
  bool cross_only = false, same_only = false, without_index_triggers = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cross-only") == 0) cross_only = true;
    if (std::strcmp(argv[i], "--same-only") == 0) same_only = true;
    if (std::strcmp(argv[i], "--without-index-triggers") == 0) without_index_triggers = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--big-mb") == 0) big_mb = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--small") == 0) small = std::atoi(argv[i + 1]);
  }
  fs::path base = fs::temp_directory_path() / ("bench-file-moves-" + std::to_string(::getpid()));
  fs::path shm = fs::path("/dev/shm") / ("bench-file-moves-" + std::to_string(::getpid()));
  fs::create_directories(base);
  if (same_only) {
  } else if (device_of("/dev/shm") == 0 || device_of("/dev/shm") == device_of(base)) {
    std::printf("across file systems: skipped, /dev/shm is not another file system here\n");
  } else {
    cross_device(base / "cross", shm, "one file of " + std::to_string(big_mb) + " MiB", 1,
                 static_cast<std::size_t>(big_mb) << 20);
    cross_device(base / "cross", shm, std::to_string(small) + " files of 20 KiB", small, 20 << 10);
    std::error_code ignored;
    fs::remove_all(shm, ignored);
  }
  if (cross_only) {
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return 0;
  }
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
    if (without_index_triggers)
      db.exec(
          "DROP TRIGGER assets_au; DROP TRIGGER assets_name_trigram_au; DROP TRIGGER "
          "assets_folder_count_au;");
  }

  bench::Commands commands(db_path);
  hold_a_reader(commands);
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
  std::printf("move_assets_to_folder, %d catalogued files, one file system%s\n", files,
              without_index_triggers ? ", without the index triggers" : "");
  std::printf("  ours %9.2f ms  mv %9.2f ms  ratio %5.2f\n", o, p, o / p);
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
