// The one answer to "may the page see this file?", asked by the webview's asset:// protocol and by
// the loopback media server alike.
//
// The scope is what the application has reason to show: the catalogue's source folders (and the
// folders it watches), this catalogue's own cache folders, and the files it exported or converted.
// Not the whole home folder: ~/.ssh is not media.
//
// A path is checked after the system resolved it (symbolic links, "..", "."), and compared by whole
// components: "/photos-private" is not below "/photos". Below an allowed folder no component may
// be hidden (start with "."), so a dot-folder inside a source folder stays out as well.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::runtime {
class Runtime;
}

namespace lumora::platform {

class MediaScope {
 public:
  // The folders that follow the catalogue: its source folders and cache folders with what lies
  // below them, and folders of which only their own files count (an output folder the user never
  // chose as a source).
  struct Folders {
    std::vector<std::string> trees;
    std::vector<std::string> own_files;
  };
  // Gives the folders. Called at once, then again when a path is refused (a folder added a moment
  // ago is then found) or the last answer is older than a few seconds (a removed folder leaves the
  // scope).
  using FolderSource = std::function<Folders()>;
  void set_folder_source(FolderSource source);

  // Folders and files that stay in the scope until the process ends (watched folders, outputs).
  void add_folder(const std::string& folder);
  void add_file(const std::string& file);
  // The folder's own files, not its subfolders (the folder an editor saves into).
  void add_folder_files(const std::string& folder);

  // The resolved path when the scope allows `path`: an absolute path without NUL bytes that
  // exists, is an allowed file or lies below an allowed folder, and has no hidden component below
  // that folder. Nothing otherwise.
  std::optional<std::string> check(std::string_view path);
  bool allows(std::string_view path) { return check(path).has_value(); }

 private:
  struct Lists {
    std::vector<std::string> source_folders;       // resolved
    std::vector<std::string> source_flat_folders;  // resolved; their own files only
    std::vector<std::string> folders;              // resolved
    std::vector<std::string> flat_folders;         // resolved; their own files only
    std::vector<std::string> files;                // resolved
  };
  bool allowed_in(const Lists& lists, const std::string& resolved) const;
  void refresh_locked(std::chrono::steady_clock::time_point now);

  std::mutex mutex_;
  Lists lists_;
  FolderSource source_;
  std::chrono::steady_clock::time_point refreshed_{};
};

// `path` resolved by the system (realpath), or nothing when it does not exist or is not absolute.
std::optional<std::string> resolved_path(std::string_view path);

// True when `path` equals `folder` or lies below it, compared by whole components (both resolved).
bool path_is_at_or_below(std::string_view path, std::string_view folder);

// The media scope of the application: registered with the runtime on first use, shared by the
// asset protocol, the media server and the folders the import adds.
std::shared_ptr<MediaScope> app_media_scope(runtime::Runtime& runtime);

}  // namespace lumora::platform
