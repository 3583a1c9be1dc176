#include "app/assembly.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "framework/gtk/standalone_message.h"
#include "media/media_tools.h"
#include "platform/launcher.h"
#include "shell/app_menu.h"
#include "shell/command.h"
#include "shell/dispatcher.h"
#include "shell/menu_events.h"
#include "shell/uninstall_helper.h"

namespace lumora::app {

void assemble(framework::AppBuilder& builder) {
  builder.menu(&shell::build_app_menu);
  builder.on_menu_event(&shell::handle_menu_event);
  builder.setup(&setup_app);
  // The dispatcher owns the command thread and the async runtime; it stays until the process ends so
  // that a late answer never finds it gone.
  static auto* dispatcher = new shell::Dispatcher(shell::build_command_table());
  builder.invoke_handler(dispatcher->as_invoke_handler());
}

bool run_uninstall_helper_role(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 2 || args[1] != "--internal-uninstall") return false;
  uninstall::HelperUi ui;
  if (framework::gtk::init_display_for_messages()) {
    ui.show = &framework::gtk::show_standalone_message;
    // A report that cannot be opened is still in its folder and named in the summary.
    ui.open_report = [](const std::string& path) {
      (void)platform::open_with_default_for_type(path, "text/plain");
    };
  } else {
    ui.show = [](runtime::MessageLevel, const std::string& title, const std::string& text) {
      std::cerr << title << "\n" << text << "\n";
    };
  }
  return uninstall::run_uninstall_helper(args, ui);
}

void load_media_tools_setting(const std::string& path) { media::load_media_tools_configuration(path); }

std::string resource_folder(const char* argv0) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::absolute(argv0 ? argv0 : "lumora", ec);
  // The help pages lie in "resources" below this folder: beside the executable in the build,
  // in <prefix>/share/lumora once installed.
  auto dir = exe.parent_path();
  auto installed = dir.parent_path() / "share" / "lumora";
  if (!std::filesystem::is_directory(dir / "resources", ec) &&
      std::filesystem::is_directory(installed / "resources", ec)) {
    return installed.string();
  }
  return dir.string();
}

}  // namespace lumora::app
