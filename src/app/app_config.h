// The generated application configuration: identity, the main window, the content security policy, the
// asset scope and the embedded front-end. Every value is a constant of the build.
#pragma once

#include "framework/app.h"

namespace lumora::app {

// May throw when a constant is malformed (a version that does not parse); start-up then ends with 101.
framework::AppConfig generated_app_config();

}  // namespace lumora::app
