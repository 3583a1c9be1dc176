// One fake desktop for the whole test process: HOME and the XDG folders in a temporary folder, set
// before GLib first reads them (it keeps them for the life of the process), with recording
// applications as .desktop entries (default for photos, folders and https links) and a recording
// xdg-email on PATH.
#pragma once

#include <string>

namespace lumora::testing {

class FakeDesktop {
 public:
  static FakeDesktop& get();

  std::string root;
  std::string record_script;   // writes its name and one argument per line to <root>/calls/<n>
  std::string viewer_desktop;  // .desktop file of the recording viewer "Testbetrachter"

  // The recorded lines of call number `index` (1-based), waiting for it up to 10 s.
  std::string wait_for_call(int index) const;
  // The number of calls recorded so far.
  int calls() const;
  // Writes a file below the root (an executable when asked).
  std::string write(const std::string& rel, const std::string& content, bool executable = false) const;

 private:
  FakeDesktop();
};

// "a\nb\n" from {"a", "b"}: the form in which the recorder writes a call.
std::string lines(std::initializer_list<std::string> parts);

}  // namespace lumora::testing
