// The front-end build, compressed and compiled in (generated at build time).
#pragma once

#include <vector>

#include "framework/app.h"

namespace lumora::app {
std::vector<framework::EmbeddedFile> embedded_ui_files();
}
