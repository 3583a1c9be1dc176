/*
 * Fills one AppConfig with constants, apart from the home folder, which is looked up in the
 * environment when the configuration is built. That folder and the mount points become the
 * patterns of the asset scope, while the content security policy separately limits what the page
 * may load.
 */
#include "app/app_config.h"

#include <cstdlib>
#include <filesystem>

#include "app/embedded_icon.h"
#include "app/embedded_ui.h"

namespace lumora::app {

using framework::AppConfig;
using framework::WindowConfig;

namespace {

// The user's home folder, resolved, so that a symlinked home still matches the resolved file paths.
std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return {};
  std::error_code ec;
  auto resolved = std::filesystem::canonical(home, ec);
  return ec ? std::string(home) : resolved.string();
}

}  // namespace

AppConfig generated_app_config() {
  AppConfig c;
  c.product_name = "Lumora";
  c.version = framework::SemanticVersion::parse("9.4.10").value();
  c.identifier = std::string(runtime::kAppIdentifier);
  c.description = "Lokale, nicht-destruktive Lumora";

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Lumora";
  main.width = 1440;
  main.height = 900;
  main.min_width = 900;
  main.min_height = 600;
  main.maximized = true;
  main.fullscreen = false;
  main.resizable = true;
  main.decorations = true;
  main.visible = true;
  main.focus = true;
  main.drag_drop_enabled = true;
  c.windows.push_back(main);

  // Images and media share this source list; the port is a wildcard, so a loopback server may
  // listen on any port.
  const std::string media = "'self' data: blob: asset: http://asset.localhost http://127.0.0.1:*";
  c.content_security_policy = "default-src 'self'; img-src " + media + "; media-src " + media +
                              "; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost";

  // The home folder and the places where Linux mounts removable volumes.
  if (auto home = home_folder(); !home.empty()) c.asset_scope.push_back(home + "/**");
  for (const char* mounts : {"/media/**", "/run/media/**", "/mnt/**"}) c.asset_scope.emplace_back(mounts);

  c.capability_windows = {"main", "full"};
  c.files = embedded_ui_files();
  c.window_icon_png.assign(kWindowIcon, kWindowIcon + kWindowIconSize);
  return c;
}

}  // namespace lumora::app
