// lumora-catalog: upgrades a catalogue file or prints its layout, for developers looking at files that
// users sent in or at what an upgrade did. Not part of the application.
#include <cstdio>
#include <string>

#include "catalog/database.h"
#include "catalog/schema.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "Aufruf: lumora-catalog upgrade DATEI      bringt den Katalog auf den aktuellen Stand\n"
               "        lumora-catalog dump-schema DATEI  zeigt den Aufbau des Katalogs\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  std::string command = argv[1];
  std::string path = argv[2];
  try {
    if (command == "upgrade") {
      lumora::Status done = lumora::ensure_catalog_schema(path);
      if (!done) {
        std::fprintf(stderr, "%s\n", done.error_message().c_str());
        return 1;
      }
      return 0;
    }
    if (command == "dump-schema") {
      // Read-only, so looking at a file never upgrades or creates it.
      sqlite3* raw = nullptr;
      int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
      lumora::db::Connection db(raw);
      if (rc != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return 1;
      }
      lumora::register_natural_filename_collation(raw);
      std::fputs(lumora::dump_catalog_schema(db).c_str(), stdout);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return usage();
}
