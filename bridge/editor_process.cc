#include "bridge/editor_process.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/launcher.h"

namespace {

// For a script (a file beginning with "#!"), the interpreter its processes run as, resolved: the
// first word of the "#!" line, or the program "env" is asked to find. Empty for anything else.
std::string script_interpreter(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || !line.starts_with("#!")) return {};
  std::istringstream words(line.substr(2));
  std::string program;
  words >> program;
  if (program.empty()) return {};
  if (std::filesystem::path(program).filename() == "env") {
    std::string named;
    while (words >> named && named.starts_with("-")) {
    }
    if (named.empty()) return {};
    return lumora::platform::application_executable(named);
  }
  return lumora::platform::resolved_path(program);
}

// The first words of the process's command line (NUL-separated), at most `count`.
std::vector<std::string> command_words(const std::string& pid, std::size_t count) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::vector<std::string> words;
  std::string word;
  while (words.size() < count && std::getline(in, word, '\0')) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int lm_editor_pid(const char* app_path) {
  if (!app_path || !*app_path) return 0;
  std::string target = lumora::platform::application_executable(app_path);
  if (target.empty()) return 0;
  std::string interpreter = script_interpreter(target);
  long best = 0;
  auto dir = lumora::platform::open_dir("/proc");
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    long pid = std::strtol(name.c_str(), nullptr, 10);
    if (pid <= 0 || pid > INT_MAX || (best && pid >= best)) continue;
    std::error_code ec;
    // A process that has exited (a zombie) has no executable any more.
    auto exe = std::filesystem::read_symlink("/proc/" + name + "/exe", ec);
    if (ec) continue;
    bool match = exe.string() == target;
    if (!match && !interpreter.empty() && exe.string() == interpreter) {
      auto words = command_words(name, 3);
      for (std::size_t i = 1; i < words.size() && !match; ++i) {
        if (!words[i].empty() && words[i].front() == '/')
          match = lumora::platform::resolved_path(words[i]) == target;
      }
    }
    if (match) best = pid;
  }
  return static_cast<int>(best);
}
