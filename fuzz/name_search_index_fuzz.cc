// Name searches through the trigram indexes against LIKE alone: for any stored paths (broken UTF-8
// included) and any search text, both find the same items in the same order, in the whole catalogue,
// in the trash and below the first item's folder. The input's last line is the search text, every line
// before it the path of an item: "!" before it puts the item in the trash, a tab after it is followed
// by a file name of its own (else the path's last part).
#include <optional>

#include "browse/asset_query.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "fuzz.h"

namespace lumora::fuzz {
namespace {

std::optional<db::Connection>& catalogue() {
  static std::optional<db::Connection> db;
  return db;
}

}  // namespace

void setup() {
  auto db = open_database(":memory:");
  if (!db) fail(db.error_message());
  ensure_catalog_schema(*db);
  catalogue().emplace(std::move(*db));
}

std::vector<std::string> seeds() {
  return {
      "/Fotos/IMG_0042.JPG\n/Fotos/Straße am Meer.jpg\nimg | meer",
      "/a/\xC3\x84RGER.png\n/a/\xC3\xA4rger.png\n\xC3\xA4rg",
      "/a/\xE2\x84\xAA"
      "elvin.jpg\nkel",
      "/a/100%_x.jpg\n/a/100a.jpg\n0%_",
      "/a/\xA9"
      "abc.jpg\n/a/x\xC0\x80y\n\xC2\xA9"
      "ab",
      "/a/\"q\".jpg\nq\"\".jp",
      "/Urlaub/Strand/a.jpg\n/Urlaub/b.jpg\n!/Korb/urlaub.jpg\n/x//y/\tanders.jpg\nurlaub | s//y/ | /y/",
      // A NUL in a path, where SQLite's text functions stop early.
      std::string("/a/120%_x.jpg\0\0\x1d\tjpg\n0%_", 24),
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  std::string_view input = fuzz::text_of(data, size);
  if (size > 4096) return 0;
  auto& db = *fuzz::catalogue();
  db.exec("DELETE FROM assets");
  std::size_t last = input.rfind('\n');
  std::string_view paths = last == std::string_view::npos ? std::string_view() : input.substr(0, last);
  browse::AssetScope scope;
  scope.query = std::string(last == std::string_view::npos ? input : input.substr(last + 1));
  std::optional<std::string> first_folder;
  {
    db::Statement insert(db,
                         "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, "
                         "trash_original_path) VALUES(?1, ?2, '', 0, 0, 0, ?3)");
    while (!paths.empty()) {
      std::size_t end = paths.find('\n');
      std::string_view line = paths.substr(0, end);
      paths = end == std::string_view::npos ? std::string_view() : paths.substr(end + 1);
      bool trashed = line.starts_with('!');
      if (trashed) line.remove_prefix(1);
      std::size_t tab = line.find('\t');
      std::string_view path = line.substr(0, tab);
      std::string_view name =
          tab == std::string_view::npos ? path.substr(path.rfind('/') + 1) : line.substr(tab + 1);
      if (!first_folder && path.rfind('/') != std::string_view::npos)
        first_folder = std::string(path.substr(0, path.rfind('/')));
      insert.bind(1, std::string(path));
      insert.bind(2, std::string(name));
      if (trashed) {
        insert.bind(3, std::string(path));
      } else {
        insert.bind(3, nullptr);
      }
      try {
        insert.run();
      } catch (const Error&) {
        // the same path twice
      }
      insert.reset();
    }
  }
  auto found = [&](browse::NameWordIndex index) -> std::optional<std::vector<std::int64_t>> {
    auto query = browse::build_asset_query("a.id", scope, "name_asc", std::nullopt, std::nullopt, index);
    if (!query) return std::nullopt;
    auto statement = browse::prepare_asset_query(db, *query);
    std::vector<std::int64_t> ids;
    while (statement.step()) ids.push_back(statement.int64(0));
    return ids;
  };
  std::vector<std::optional<std::string>> scopes = {std::nullopt, std::string(browse::kCatalogTrashKey)};
  if (first_folder && !first_folder->empty()) scopes.push_back(first_folder);
  try {
    for (const auto& folder : scopes) {
      scope.folder_path = folder;
      scope.include_subfolders = true;
      auto plain = found(browse::NameWordIndex::Unused);
      if (plain != found(browse::NameWordIndex::PerWord) || plain != found(browse::NameWordIndex::Leading))
        fuzz::fail("the index changed what a search finds");
    }
  } catch (const Error& e) {
    fuzz::fail(e.what());
  }
  return 0;
}
