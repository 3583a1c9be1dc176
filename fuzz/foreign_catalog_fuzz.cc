// A catalogue file that is not ours, as the compare, add and replace commands open it: read-only
// through its URI, compared with the active catalogue, copied and brought to the current schema,
// its thumbnails looked up, and merged into (a copy of) the active catalogue. A broken or hostile
// file must fail with SQLite's or our text; the active catalogue must stay readable.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "catalog/catalog_add.h"
#include "catalog/catalog_compare.h"
#include "catalog/catalog_files.h"
#include "catalog/catalog_replace.h"
#include "catalog/database.h"
#include "catalog/foreign_catalog.h"
#include "catalog/schema.h"
#include "catalog/sqlite.h"
#include "catalog/upgrade.h"
#include "fuzz.h"

namespace lumora::fuzz {
namespace {

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void remove_catalog(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

// A small catalogue of ours with a few assets, in 512-byte pages so that mutations stay quick.
std::string make_catalog(const std::string& name, int first_asset, const std::string& odd_path = "") {
  const std::string path = scratch_folder() + "/" + name;
  remove_catalog(path);
  {
    auto db = open_database(path);
    if (!db) fail(db.error_message());
    db->exec("PRAGMA journal_mode=DELETE; PRAGMA page_size=512;");
    ensure_catalog_schema(*db);
    for (int i = first_asset; i < first_asset + 3; ++i) {
      db::execute(
          *db,
          "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at, "
          "rating, keywords, location_address) VALUES(?1, ?2, ?3, 'jpg', 100, 1, 1, ?4, 'a,b', 'Berlin')",
          "uuid-" + std::to_string(i), "/fotos/" + std::to_string(i) + ".jpg", std::to_string(i) + ".jpg",
          static_cast<std::int64_t>(i % 6));
    }
    if (!odd_path.empty()) {
      db::execute(
          *db,
          "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
          "VALUES('uuid-odd', ?1, 'x.jpg', 'jpg', 1, 1, 1)",
          odd_path);
    }
    db->exec("VACUUM;");
  }
  std::string bytes = read_bytes(path);
  remove_catalog(path);
  return bytes;
}

struct Active {
  std::string path = scratch_folder() + "/active.sqlite3";
  std::string bytes = make_catalog("active-template.sqlite3", 2);
  void reset() {
    remove_catalog(path);
    write_scratch_file("active.sqlite3", bytes);
  }
};

Active& active() {
  static Active a;
  return a;
}

}  // namespace

void setup() {
  (void)active();
  // A hostile input may be slow by design; the commands' own bound, shorter.
  set_foreign_catalog_time_limit(std::chrono::seconds(2));
}

std::vector<std::string> seeds() {
  std::string small;
  {
    const std::string path = scratch_folder() + "/small.sqlite3";
    auto db = open_database(path);
    if (!db) fail(db.error_message());
    db->exec(
        "PRAGMA journal_mode=DELETE; PRAGMA page_size=512; CREATE TABLE assets(id INTEGER PRIMARY KEY, path "
        "TEXT, "
        "keywords, rating); INSERT INTO assets(path, rating) VALUES('/x', 'fünf'); VACUUM;");
  }
  small = read_bytes(scratch_folder() + "/small.sqlite3");
  // Our items table as another file defines it: a computed path, a CHECK, a key of its own.
  std::string redefined;
  {
    const std::string path = scratch_folder() + "/redefined.sqlite3";
    remove_catalog(path);
    auto db = open_database(path);
    if (!db) fail(db.error_message());
    db->exec("PRAGMA journal_mode=DELETE; PRAGMA page_size=512;");
    ensure_catalog_schema(*db);
    std::string columns;
    {
      db::Statement s(
          *db, "SELECT name, type FROM pragma_table_info('assets') WHERE name NOT IN ('path', 'rating')");
      while (s.step()) columns += s.text(0) + " " + s.text(1) + (s.text(0) == "id" ? " PRIMARY KEY, " : ", ");
    }
    db->exec(
        "DROP TABLE assets; CREATE TABLE assets(" + columns +
        "p TEXT, path TEXT AS ('/fotos/' || p) VIRTUAL, rating INTEGER DEFAULT 9 CHECK (rating < 5), "
        "UNIQUE(filename)); INSERT INTO assets(p, filename, extension, file_size, modified_at, imported_at, "
        "rating) VALUES('a.jpg', 'a.jpg', 'jpg', 1, 1, 1, 2); VACUUM;");
  }
  redefined = read_bytes(scratch_folder() + "/redefined.sqlite3");
  // A path whose bytes are not UTF-8, as a Linux file name may be.
  return {make_catalog("seed.sqlite3", 1), make_catalog("odd.sqlite3", 3, "/fotos/\xff\xfe-\xc3.jpg"), small,
          redefined, std::string("SQLite format 3\0", 16)};
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto& a = fuzz::active();
  a.reset();
  const std::string other = fuzz::scratch_folder() + "/other.sqlite3";
  const std::string incoming = fuzz::scratch_folder() + "/incoming.sqlite3";
  fuzz::remove_catalog(other);
  fuzz::remove_catalog(incoming);
  fuzz::write_scratch_file("other.sqlite3", fuzz::text_of(data, size));

  if (auto compared = compare_catalog_files(a.path, other)) {
    // The command sends the comparison to the page: whatever bytes the other file's paths hold, it
    // must become JSON text.
    Json answer;
    to_json(answer, *compared);
    try {
      (void)answer.dump();
    } catch (const std::exception& e) {
      fuzz::fail(std::string("a comparison that cannot be sent: ") + e.what());
    }
  }

  CatalogCopyOptions copy;
  copy.foreign = true;
  if (copy_catalog_into(other, incoming, copy)) {
    if (auto db = open_database(incoming)) {
      (void)catch_error([&] { return remove_dot_file_assets(*db); });
    }
    if (auto thumbnails = reuse_thumbnails_by_uuid(incoming)) {
      if (auto db = open_database(a.path)) {
        auto attached = catch_error([&] {
          db::execute(*db, "ATTACH DATABASE ?1 AS incoming", incoming);
          return Unit{};
        });
        if (attached) {
          (void)merge_catalog_file(*db, *thumbnails, other);
          try {
            db->exec("DETACH DATABASE incoming");
          } catch (const std::exception&) {
          }
        }
      }
    }
    (void)carry_over_from_active_catalog(a.path, incoming);
  }
  // Whatever the other file held, ours still opens and answers.
  auto db = open_database(a.path);
  if (!db) fuzz::fail("the active catalogue no longer opens: " + db.error_message());
  if (!db::query_int(*db, "SELECT COUNT(*) FROM assets"))
    fuzz::fail("the active catalogue lost its assets table");
  return 0;
}
