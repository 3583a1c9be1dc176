// File dialogs answered from a file instead of a person, for end-to-end runs of the real app: the
// file holds a JSON array, and each dialog takes (and removes) its first element. A folder, save or
// application dialog takes a path or null (cancelled); an open dialog takes an array of paths, a single path,
// or null. A missing, unreadable or empty file cancels the dialog.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/dialogs.h"

namespace lumora::platform {

class AnswerFileDialogs final : public DialogProvider {
 public:
  explicit AnswerFileDialogs(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<std::string> choose_folder(const FolderDialog& dialog) override;
  std::vector<std::string> open_files(const OpenFilesDialog& dialog) override;
  std::optional<std::string> save_file(const SaveFileDialog& dialog) override;
  std::optional<std::string> choose_application(const std::string& title) override;

 private:
  // The next answer, removed from the file; null when there is none.
  Json next_answer();

  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace lumora::platform
