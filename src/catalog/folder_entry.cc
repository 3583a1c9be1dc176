/*
 * Turns one folder entry into a JSON object, one key per field.
 */
#include "catalog/folder_entry.h"

#include "core/utf8.h"

namespace lumora {

void to_json(Json& out, const FolderEntry& e) {
  out = Json::object();
  out["path"] = to_utf8_lossy(e.path);
  // Without a parent the key stays, holding null; the Json wrappers give both branches one type.
  out["parent_path"] = e.parent_path ? Json(to_utf8_lossy(*e.parent_path)) : Json(nullptr);
  out["name"] = to_utf8_lossy(e.name);
  out["depth"] = e.depth;
  out["asset_count"] = e.asset_count;
  out["is_missing"] = e.is_missing;
  out["is_trash"] = e.is_trash;
}

}  // namespace lumora
