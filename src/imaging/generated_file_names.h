// Names of image files that operations write beside their source: always in the source's folder,
// built from its stem, and never the name of an entry that already stands there.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora::imaging {

inline constexpr const char* kNoOutputFolder = "Ausgabeordner konnte nicht bestimmt werden";

// A free path beside `path` named "{stem}.{tag}.{ext}", else "{stem}.{tag}-{n}.{ext}" for n = 1 …
// 9999, else "{stem}.{tag}-{unix seconds}.{ext}" unchecked. The extension is that of `path` ("jpg"
// when it has none or it is not UTF-8); a stem that is not UTF-8 becomes "Bild". A name counts as
// taken when anything stands there, a dangling symbolic link included, so that the writer never
// follows one. Fails with kNoOutputFolder for a path without a parent folder.
Result<std::string> unique_generated_jpg_path(std::string_view path, std::string_view tag);

// The names an operation's output may take beside its source, in the order they are tried. Suffix
// "_crop" (joined without a separator): "{stem}_crop_{n}.jpg" for n = 1 … 10000, so a crop always
// carries a number; any other suffix: "{stem}-{suffix}.jpg", then "{stem}-{suffix}-{n}.jpg" for n = 1
// … 9999. The last name, taken when all others are, is "{stem}{sep}{suffix}-{unix seconds}.jpg".
// Every name carries the given extension ("jpg" unless the output is written in another format).
class GeneratedNames {
 public:
  // Fails with kNoOutputFolder for a source without a parent folder; a stem that is not UTF-8
  // becomes "Bild".
  static Result<GeneratedNames> beside(std::string_view source, std::string_view suffix,
                                       std::string_view extension = "jpg");

  // The numbered names plus the time-stamped one.
  int count() const { return 10001; }
  // Name `i` as a path in the source's folder (0 ≤ i < count()).
  std::string at(int i) const;

 private:
  std::string base_;       // folder, separator and "{stem}{sep}{suffix}"
  std::string extension_;  // with its dot
  bool numbered_from_start_ = false;
};

// The first name of GeneratedNames at which nothing stands (a folder or a dangling link counts as
// taken), else the time-stamped one unchecked. Nothing is created: the writer claims the name.
Result<std::string> generated_output_path(std::string_view source, std::string_view suffix,
                                          std::string_view extension = "jpg");

// The parts of a file name as the naming reads them: a leading dot belongs to the stem (".bashrc"
// has no extension), the extension follows the last other dot. Absent for a path without a name.
struct FileNameParts {
  std::string_view name;
  std::string_view stem;
  std::string_view extension;  // empty when there is none
};
bool split_file_name(std::string_view path, FileNameParts& parts);

}  // namespace lumora::imaging
