#include "shell/initialize_app.h"

#include <mutex>

#include "catalog/catalog_state.h"

namespace lumora::shell {

Status initialize_app(framework::Runtime& app) {
  static std::mutex init_lock;
  std::lock_guard lock(init_lock);
  if (app.try_state<CatalogState>()) return success();
  return catch_error([&] { return initialize_catalog_state(app); }).value();
}

}  // namespace lumora::shell
