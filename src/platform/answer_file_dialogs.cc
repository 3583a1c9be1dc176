#include "platform/answer_file_dialogs.h"

#include "platform/files.h"

namespace lumora::platform {

Json AnswerFileDialogs::next_answer() {
  std::lock_guard lock(mutex_);
  auto text = read_file(file_);
  if (!text) return nullptr;
  Json answers = Json::parse(*text, nullptr, false);
  if (!answers.is_array() || answers.empty()) return nullptr;
  Json first = answers.front();
  answers.erase(answers.begin());
  // A failed write would hand the same answer out twice; the next run sees the file as it was.
  (void)write_file_atomically(file_, answers.dump());
  return first;
}

std::optional<std::string> AnswerFileDialogs::choose_folder(const FolderDialog&) {
  Json answer = next_answer();
  if (!answer.is_string()) return std::nullopt;
  return answer.get<std::string>();
}

std::vector<std::string> AnswerFileDialogs::open_files(const OpenFilesDialog& dialog) {
  Json answer = next_answer();
  std::vector<std::string> files;
  if (answer.is_string()) files.push_back(answer.get<std::string>());
  if (answer.is_array()) {
    for (const auto& f : answer) {
      if (f.is_string()) files.push_back(f.get<std::string>());
    }
  }
  if (!dialog.multiple && files.size() > 1) files.resize(1);
  return files;
}

std::optional<std::string> AnswerFileDialogs::save_file(const SaveFileDialog&) {
  Json answer = next_answer();
  if (!answer.is_string()) return std::nullopt;
  return answer.get<std::string>();
}

std::optional<std::string> AnswerFileDialogs::choose_application(const std::string&) {
  Json answer = next_answer();
  if (!answer.is_string()) return std::nullopt;
  return answer.get<std::string>();
}

}  // namespace lumora::platform
