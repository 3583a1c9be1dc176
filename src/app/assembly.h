// Where the application's parts meet: the shell's menu, menu events and dispatcher on the builder, and
// the roles and settings that start-up hands to their subsystems.
#pragma once

#include <string>

#include "framework/app.h"

namespace lumora::app {

// Registers, in this order: the menu builder, the menu-event handler, the setup hook and the invoke
// handler. The dispatcher lives as long as the process.
void assemble(framework::AppBuilder& builder);

// True when the command line asked for the uninstall helper and it has run.
bool run_uninstall_helper_role(int argc, char** argv);

// Reads media-tools.json into the process-wide ffmpeg folder setting; never fails.
void load_media_tools_setting(const std::string& path);

// The application's resource folder, which holds the folder "resources" with the help pages: the
// executable's folder, or <prefix>/share/lumora for an installed executable.
std::string resource_folder(const char* argv0);

}  // namespace lumora::app
