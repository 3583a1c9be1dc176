#include "catalog/catalog_add.h"
#include "catalog/catalog_compare.h"
#include "catalog/catalog_replace.h"
#include "shell/command.h"

namespace lumora::shell {

void register_catalog_merge_commands(CommandTable& table) {
  table.add_sync("replace_catalog", handler(&replace_catalog, app(), state()));
  table.add_sync("replace_catalog_from_backup", handler(&replace_catalog_from_backup, app(), state()));
  table.add_sync("add_catalog", handler(&add_catalog, app(), state()));
  table.add_inline("compare_catalog_backup", handler(&compare_catalog_backup, app(), state()));
}

}  // namespace lumora::shell
