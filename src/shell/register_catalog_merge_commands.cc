#include "catalog/catalog_add.h"
#include "catalog/catalog_compare.h"
#include "catalog/catalog_replace.h"
#include "catalog/foreign_catalog.h"
#include "shell/command.h"

namespace lumora::shell {

void register_catalog_merge_commands(CommandTable& table) {
  // Their work on a file not of ours may take minutes: off the command thread, so that every other
  // command goes on meanwhile, and called off by cancel_catalog_operation.
  table.add_sync("replace_catalog", handler(&replace_catalog, app(), state()), Pool::Blocking);
  table.add_sync("replace_catalog_from_backup", handler(&replace_catalog_from_backup, app(), state()),
                 Pool::Blocking);
  table.add_sync("add_catalog", handler(&add_catalog, app(), state()), Pool::Blocking);
  table.add_inline("compare_catalog_backup", handler(&compare_catalog_backup, app(), state()),
                   Pool::Blocking);
  table.add_sync("cancel_catalog_operation", handler(&cancel_catalog_operation, state()));
}

}  // namespace lumora::shell
