/*
 * Answers file dialogs from a JSON array on disk, used as a queue. Every dialog method takes one
 * element through next_answer, which writes the shortened array back, and then reads it in the
 * form that dialog expects. An element of the wrong type is used up all the same and counts as a
 * cancelled dialog.
 */
#include "platform/answer_file_dialogs.h"

#include "core/json.h"
#include "platform/files.h"

namespace lumora::platform {

Json AnswerFileDialogs::next_answer() {
  // Held from reading to writing back, so two dialogs open at once on this object don't take the
  // same answer.
  std::lock_guard lock(mutex_);
  auto text = read_file(file_);
  if (!text) return nullptr;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array() || parsed->empty()) return nullptr;
  Json answers = std::move(*parsed);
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
  // A single-file dialog keeps the first path of a longer list.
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
