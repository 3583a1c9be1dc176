/*
 * Registers the export of one collection, chosen by node id with an optional name, and the import
 * of a collection.
 */
#include "collections/collection_export.h"
#include "collections/collection_import.h"
#include "shell/command.h"

namespace lumora::shell {

void register_collection_export_commands(CommandTable& table) {
  table.add_sync("export_collection",
                 handler(&collections::export_collection, app(), state(), arg<std::int64_t>("nodeId"),
                         arg<std::optional<std::string>>("exportName")));
  // No argument comes from the caller, so import_collection has only the app and the catalogue to
  // work from.
  table.add_sync("import_collection", handler(&collections::import_collection, app(), state()));
}

}  // namespace lumora::shell
