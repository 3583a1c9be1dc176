// The script that installs window.__LUMORA__ in every app page.
#pragma once

#include <string_view>

namespace lumora::framework::gtk {
std::string_view page_script();
}
