// The command the page calls once it has loaded: opens the catalogue and registers CatalogState.
#pragma once

#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::shell {

// Builds the catalogue state unless one is registered already. Concurrent calls are serialised by one
// process-wide lock, so the state is built once; a failed call leaves nothing behind and may be retried.
Status initialize_app(runtime::Runtime& app);

}  // namespace lumora::shell
