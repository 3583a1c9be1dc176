// e2e_seed_catalog FILE COUNT: brings FILE to the current catalogue layout and adds COUNT photo assets
// with full metadata, so a page of the grid carries a realistic amount of text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog/database.h"
#include "catalog/schema.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: e2e_seed_catalog FILE COUNT\n");
    return 2;
  }
  const std::string path = argv[1];
  // strtol gives 0 for text that does not start with a number; the loop then adds no row and FILE
  // only gets its layout.
  const long count = std::strtol(argv[2], nullptr, 10);
  try {
    // The layout has to stand before the INSERT below is prepared, because preparing it already
    // needs the assets table and its columns.
    if (auto done = lumora::ensure_catalog_schema(path); !done) {
      std::fprintf(stderr, "%s\n", done.error_message().c_str());
      return 1;
    }
    auto opened = lumora::open_database(path);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error_message().c_str());
      return 1;
    }
    lumora::db::Connection& conn = opened.value();
    // One transaction spans the whole loop, so the rows are committed together instead of one at a
    // time.
    lumora::db::Transaction tx(conn);
    lumora::db::Statement insert(
        conn,
        "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, captured_at, "
        "width, "
        "height, rating, camera_make, camera_model, lens, iso, aperture, shutter, focal_length, "
        "location_name, "
        "keywords) VALUES(?,?,?,?,?,?,?,4000,3000,?,'Canon','EOS R5','RF24-70mm F2.8 L IS USM','200','f/2.8',"
        "'1/125 s','50 mm','Hamburg, Deutschland','Urlaub, Meer')");
    // The values vary with i: i = 7 gives IMG_10007.jpg with 2000007 bytes and rating 7 % 6 = 1,
    // so ratings run from 0 to 5.
    for (long i = 1; i <= count; ++i) {
      std::string name = "IMG_" + std::to_string(10000 + i) + ".jpg";
      insert.bind_all("/home/nutzer/Bilder/2024/Urlaub am Meer/" + name, name, "jpg",
                      std::int64_t{2000000 + i}, std::int64_t{1700000000 + i}, std::int64_t{1710000000},
                      std::int64_t{1690000000 + i}, std::int64_t{i % 6});
      insert.run();
      // SQLite takes new bindings only on a statement that has been reset.
      insert.reset();
    }
    tx.commit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
