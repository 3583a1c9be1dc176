/*
 * Numbers region exports and builds the file names that carry the number. A reservation takes the
 * larger of the number stored for the asset and the largest one parsed out of the source folder's
 * file names, adds one, and commits it before handing it back. The caller then passes that number
 * to audio_export_path for each region and, once a file is written, looks up its catalogue row.
 * The name builder and the name parser must keep the same "_B" pattern, because a file the parser
 * does not recognise is not counted.
 */
#include "audio_edit/export_numbers.h"

#include <cerrno>
#include <charconv>
#include <limits>

#include "core/paths.h"
#include "core/utf8.h"
#include "editor/package_store.h"
#include "platform/files.h"

namespace lumora::audio_edit {

namespace {

// Both views point into the path given to split_path, so that string has to outlive this struct.
struct NameParts {
  std::string_view folder;  // empty when the path names no folder
  bool has_folder = false;
  std::string_view name;  // empty when the path names no file
};

// Trailing slashes are dropped first, so "/a/b/" gives folder "/a" and name "b". For "/", "." and
// "" there is no name, and has_folder then stays false. A bare "b.mp3" gets the folder ".", which
// can be opened like any other directory.
NameParts split_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  NameParts parts;
  auto slash = path.rfind('/');
  parts.name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (parts.name == "/" || parts.name == "." || parts.name == "..") parts.name = {};
  if (parts.name.empty()) return parts;
  parts.has_folder = true;
  if (slash == std::string_view::npos) {
    parts.folder = ".";
  } else {
    // For "/b.mp3" the slash itself is the folder; cutting before position 0 would leave it empty.
    parts.folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
  }
  return parts;
}

// Stem and extension of a file name: the split at its last dot, unless that dot is its first byte.
std::pair<std::string_view, std::optional<std::string_view>> stem_and_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  // A name ending in a dot has an empty extension, not a missing one: "take." splits into "take"
  // and "".
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Two digits are the minimum, not a limit: 7 becomes "07" and 100 stays "100".
std::string padded(std::uint64_t value) {
  std::string digits = std::to_string(value);
  return digits.size() < 2 ? "0" + digits : digits;
}

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters pass through untouched and the
// locale has no influence.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Compares exactly, so the extension must already be lower-cased; "MP3" would end up as "wav", as
// an empty extension does.
std::string reencoded_extension(const std::string& ext) {
  if (ext == "aac" || ext == "m4a" || ext == "m4b") return "m4a";
  if (ext == "aif" || ext == "aifc" || ext == "aiff") return "aiff";
  for (const char* kept : {"mp3", "ogg", "flac", "opus"}) {
    if (ext == kept) return ext;
  }
  return "wav";
}

// Empty text is refused, which is what rejects a name with nothing between "_B" and the next dot.
bool ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Ends the reservation's transaction unless it was committed.
class Rollback {
 public:
  explicit Rollback(db::Connection& db) : db_(db) {}
  ~Rollback() {
    // SQLite turns autocommit off while a transaction is open, so this does nothing after a
    // successful COMMIT but still cleans up after one that failed and left the transaction open.
    if (sqlite3_get_autocommit(db_.handle()) == 0) {
      try {
        db_.exec("ROLLBACK");
      } catch (const std::exception&) {
        // The transaction ends with the connection at the latest.
      }
    }
  }
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;

 private:
  db::Connection& db_;
};

Result<std::uint64_t> stored_export_number(db::Connection& db, std::int64_t asset_id) {
  return catch_error([&]() -> std::uint64_t {
    db::Statement q(db, "SELECT export_number FROM audio_edit_state WHERE asset_id=?1");
    q.bind(1, asset_id);
    // An asset without a row counts as 0, so its first reservation gives at least 1.
    if (!q.step()) return 0;
    std::int64_t stored = q.int64(0);
    // The cast below would turn a negative value into a huge number, -1 into the largest one there
    // is.
    if (stored < 0) throw Error("Integral value out of range at index 0: " + std::to_string(stored));
    return static_cast<std::uint64_t>(stored);
  });
}

// The largest export number among the folder's files of this prefix (0 when there is none).
Result<std::uint64_t> largest_number_in_folder(const std::string& folder, std::string_view prefix) {
  platform::DirHandle dir = platform::open_dir(folder);
  if (!dir) return Error(io_error_message(errno));
  std::uint64_t largest = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return Error(io_error_message(errno));
      break;
    }
    // The prefix comes from export_stem, which replaces invalid UTF-8 too; without the same
    // conversion here such names would not match.
    std::string name = to_utf8_lossy(entry->d_name);
    if (auto number = export_number_in_name(name, prefix); number && *number > largest) largest = *number;
  }
  return largest;
}

}  // namespace

Status ensure_audio_edit_state(db::Connection& db) {
  return catch_error([&] {
    db.exec(
        "CREATE TABLE IF NOT EXISTS audio_edit_state ("
        "asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE, "
        "markers_json TEXT NOT NULL DEFAULT '[]', "
        "export_number INTEGER NOT NULL DEFAULT 0)");
    return Unit{};
  });
}

// With the prefix "Konzert.", the name "Konzert.03_B01.mp3" leaves "03" before the marker and
// "01.mp3" after it, and the answer is 3. The extension is not compared.
std::optional<std::uint64_t> export_number_in_name(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  auto marker = rest.find("_B");
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view number = rest.substr(0, marker);
  std::string_view tail = rest.substr(marker + 2);
  if (!ascii_digits(tail.substr(0, tail.find('.')))) return std::nullopt;
  // std::from_chars does not accept a leading plus. Only one is removed, so "++3" fails the digit
  // check below.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (!ascii_digits(number)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits too large for 64 bits make the file count as no export at all.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::string export_stem(std::string_view path) {
  return to_utf8_lossy(stem_and_extension(split_path(path).name).first);
}

Result<std::uint64_t> reserve_audio_export(db::Connection& db, std::int64_t asset_id,
                                           const std::string& source_path) {
  if (auto made = ensure_audio_edit_state(db); !made) return made.error();
  try {
    // Takes the write lock before the stored number is read, so that two connections cannot both
    // read the same number and hand it out twice.
    db.exec("BEGIN IMMEDIATE");
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  // Created only once BEGIN has succeeded: if it failed because the caller already had a
  // transaction open, the guard would roll that one back.
  Rollback rollback(db);

  auto stored = stored_export_number(db, asset_id);
  if (!stored) return stored.error();
  const std::string prefix = export_stem(source_path) + ".";
  NameParts parts = split_path(source_path);
  if (!parts.has_folder) return Error("Quellordner fehlt");
  auto found = largest_number_in_folder(std::string(parts.folder), prefix);
  if (!found) return found.error();

  // With 4 stored and a file numbered 07 in the folder the next number is 8; with 9 stored and the
  // files deleted it is 10.
  const std::uint64_t highest = std::max(*stored, *found);
  // Adding one to the largest value would wrap round to 0.
  if (highest == std::numeric_limits<std::uint64_t>::max()) return Error("Exportnummer ist zu groß");
  const std::uint64_t next = highest + 1;
  try {
    // The column holds signed 64-bit integers: a larger number cannot be stored.
    if (next > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw Error("integer out of range for the catalogue: " + std::to_string(next));
    }
    // Only export_number is updated, so the markers in an existing row stay as they are; a new row
    // gets the column's default for them.
    db::Statement put(db,
                      "INSERT INTO audio_edit_state(asset_id,export_number) VALUES(?1,?2) "
                      "ON CONFLICT(asset_id) DO UPDATE SET export_number=excluded.export_number");
    put.bind(1, asset_id).bind(2, static_cast<std::int64_t>(next));
    put.run();
  } catch (const std::exception& e) {
    return Error(export_reservation_error_text(e));
  }
  try {
    db.exec("COMMIT");
  } catch (const std::exception& e) {
    return Error(e.what());  // the guard rolls back what is still open
  }
  return next;
}

// "/m/Live.FLAC" with number 3 and region 12 gives "/m/Live.03_B12.flac" without re-encoding.
std::string audio_export_path(const std::string& source_path, std::uint64_t number, std::uint64_t region,
                              bool reencode) {
  NameParts parts = split_path(source_path);
  auto [stem, extension] = stem_and_extension(parts.name);
  std::string ext = ascii_lower(to_utf8_lossy(extension.value_or("")));
  if (reencode) ext = reencoded_extension(ext);
  std::string name = to_utf8_lossy(stem) + "." + padded(number) + "_B" + padded(region) + "." + ext;
  if (!parts.has_folder) return name;
  std::string folder(parts.folder);
  // The folder "." stands for both "a.mp3" and "./a.mp3"; looking for a slash keeps the form the
  // caller used.
  if (folder == ".") return source_path.find('/') == std::string::npos ? name : "./" + name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

Result<std::int64_t> exported_audio_asset_id(db::Connection& db, const std::string& path) {
  const std::string stored = normalize_catalog_path(to_utf8_lossy(path));
  try {
    db::Statement q(db, "SELECT id FROM assets WHERE path=?1");
    q.bind(1, stored);
    // Thrown rather than returned, so that a missing row gets the same opening words as a database
    // error, which say that the file itself was saved.
    if (!q.step()) throw Error("Query returned no rows");
    return q.int64(0);
  } catch (const std::exception& e) {
    return Error("Datei gespeichert, Katalogaufnahme fehlgeschlagen: " + export_reservation_error_text(e));
  }
}

std::string export_reservation_error_text(const std::exception& error) { return error.what(); }

std::string io_error_message(int error_number) { return editor::editor_data::error_text(error_number); }
std::string io_error_message(const std::error_code& error) { return editor::editor_data::error_text(error); }

}  // namespace lumora::audio_edit
