# cmake -DIN=<text file> -DOUT=<file.cc> -DNAME=<function> -P embed_text.cmake: writes a C++ source whose
# function lumora::framework::gtk::NAME() returns the file's text.
file(READ ${IN} text)
string(FIND "${text}" ")lumora_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.
#include <string_view>
namespace lumora::framework::gtk {
std::string_view ${NAME}() {
  return R\"lumora_text(${text})lumora_text\";
}
}  // namespace lumora::framework::gtk
")
