// Scripts the windows' pages get at document start, embedded at build time from the .js files beside
// this header.
#pragma once

#include <string_view>

namespace lumora::framework::gtk {

// The bridge object window.__LUMORA__ (page_script.js).
std::string_view page_script();

// The bridge self-test of runs without WebDriver (page_loop.js).
std::string_view page_loop_script();

}  // namespace lumora::framework::gtk
