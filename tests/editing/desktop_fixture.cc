/*
 * Builds a throwaway desktop in a temporary folder and points the process environment at it, so
 * that programs launched by the code under test are recorded instead of really opened. The
 * launched programs are one shell script under several names; it writes its name and arguments to
 * a numbered file and then creates a ".done" marker. Tests read those files back through
 * wait_for_call() and calls(). The script takes a lock by creating a directory, which only one
 * process can do at a time, so calls made together get different numbers.
 */
#include "desktop_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumora::testing {

FakeDesktop& FakeDesktop::get() {
  // Built on first use, whichever source file asks first, so the early reference below does not
  // depend on the order in which static objects are initialised.
  static FakeDesktop desktop;
  return desktop;
}

// Before main, so that no GLib call can read the real environment first.
[[maybe_unused]] static FakeDesktop& early = FakeDesktop::get();

std::string FakeDesktop::wait_for_call(int index) const {
  std::string file = root + "/calls/" + std::to_string(index);
  for (int i = 0; i < 200; ++i) {
    // Waits for the marker and not for the call file itself, which exists before all its lines are
    // written.
    if (std::filesystem::exists(file + ".done")) {
      std::ifstream body(file);
      std::stringstream s;
      s << body.rdbuf();
      return s.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A text that no recorded call produces, so the caller's comparison fails readably instead of
  // hanging.
  return "(no call)";
}

int FakeDesktop::calls() const {
  // Stops at the first gap, which works because the recorder numbers its calls without any.
  int n = 0;
  while (std::filesystem::exists(root + "/calls/" + std::to_string(n + 1) + ".done")) ++n;
  return n;
}

std::string FakeDesktop::write(const std::string& rel, const std::string& content, bool executable) const {
  std::filesystem::path p = std::filesystem::path(root) / rel;
  std::filesystem::create_directories(p.parent_path());
  // The unnamed stream is closed at the end of this statement. The content is thus on file before
  // the mode changes, and a script is no longer open for writing when it is started.
  std::ofstream(p) << content;
  if (executable) ::chmod(p.c_str(), 0755);
  return p.string();
}

FakeDesktop::FakeDesktop() {
  // Must be a writable array: mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/lumora-desktop-XXXXXX";
  root = ::mkdtemp(pattern);
  std::filesystem::create_directories(root + "/calls");
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root + "/system").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root + "/system-config").c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  // Each call takes the next number; ".done" appears once its lines are written.
  record_script = write("bin/record",
                        "#!/bin/sh\n"
                        "dir=\"" +
                            root +
                            "/calls\"\n"
                            "while ! mkdir \"$dir/lock\" 2>/dev/null; do sleep 0.01; done\n"
                            "n=$(( $(ls \"$dir\" | grep -c '\\.done$') + 1 ))\n"
                            "printf '%s\\n' \"$(basename \"$0\")\" \"$@\" > \"$dir/$n\"\n"
                            "touch \"$dir/$n.done\"\n"
                            "rmdir \"$dir/lock\"\n",
                        true);
  // The same recorder under other names, so a call shows which program it was.
  std::filesystem::create_symlink(record_script, root + "/bin/xdg-email");
  std::filesystem::create_symlink(record_script, root + "/bin/browser");
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (root + "/bin:" + std::string(path ? path : "/usr/bin:/bin")).c_str(), 1);
  // The Exec line contains the recorder's path, so the script has to be written first. The file
  // names here must match those in mimeapps.list below, or the defaults point nowhere.
  viewer_desktop = write("data/applications/lumora-test-viewer.desktop",
                         "[Desktop Entry]\nType=Application\nName=Testbetrachter\nExec=" + record_script +
                             " %F\nMimeType=image/jpeg;inode/directory;\n");
  write("data/applications/lumora-test-uris.desktop",
        "[Desktop Entry]\nType=Application\nName=URI-Betrachter\nExec=" + root + "/bin/browser" +
            " %U\nMimeType=x-scheme-handler/https;\n");
  write("data/applications/com.example.WhatsApp.desktop",
        "[Desktop Entry]\nType=Application\nName=WhatsApp\nExec=" + record_script + "\n");
  write("data/applications/topaz-gigapixel.desktop",
        "[Desktop Entry]\nType=Application\nName=Topaz Gigapixel AI\nExec=" + record_script + " %F\n");
  write("config/mimeapps.list",
        "[Default Applications]\nimage/jpeg=lumora-test-viewer.desktop\ninode/directory=lumora-test-viewer."
        "desktop\nx-scheme-handler/https=lumora-test-uris.desktop\n");
}

std::string lines(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p + "\n";
  return out;
}

}  // namespace lumora::testing
