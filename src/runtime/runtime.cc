/*
 * Derives the app's folders from the environment: a relative XDG_DATA_HOME is ignored, and /tmp
 * serves when HOME is unset or empty too. No folder is created here.
 */
#include "runtime/runtime.h"

#include <cstdlib>

namespace lumora::runtime {

AppPaths AppPaths::from_environment(std::string resource_dir) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = "/tmp";
  }
  std::string dir = base + "/" + std::string(kAppIdentifier);
  return AppPaths{dir, dir, dir, std::move(resource_dir)};
}

}  // namespace lumora::runtime
