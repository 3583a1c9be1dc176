// Export numbers: each export of regions from one medium gets a number of its own, and every file
// of it is named "{stem}.{number:02}_B{region:02}.{ext}" beside the source (Konzert.03_B01.mp3).
// The last number handed out is kept per asset in the table audio_edit_state; a reservation also
// counts every exported file of the same stem already in the folder, so a lost row, a restored
// backup or a sibling with another extension never makes an export hit an earlier one's names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora::audio_edit {

// CREATE TABLE IF NOT EXISTS audio_edit_state (asset_id, markers_json, export_number); every reader
// and writer of the table calls it first. The database's text on failure.
Status ensure_audio_edit_state(db::Connection& db);

// The next export number of the asset: one past the larger of the stored number and the largest
// number among the folder's exported files of this stem, stored before it is returned. Runs in an
// immediate transaction of its own on `db` (which must not be inside one) and rolls back on every
// failure, so the stored number changes only with a successful reservation.
Result<std::uint64_t> reserve_audio_export(db::Connection& db, std::int64_t asset_id,
                                           const std::string& source_path);

// The export number a folder entry carries when it is an exported file of `prefix` ("{stem}."):
// digits (an optional "+") before the first "_B", digits after it up to the next dot or the end.
std::optional<std::uint64_t> export_number_in_name(std::string_view name, std::string_view prefix);

// The file name's part before its last extension (all of ".wav"), invalid UTF-8 replaced; empty
// only when the path names no file.
std::string export_stem(std::string_view path);

// Where region `region` of export `number` goes. With re-encoding the extension tells the
// container the region writer chooses (AIFF as .aiff, M4A for aac/m4b, WAV for anything unknown);
// without it the source's own extension, lower-cased. Touches no file.
std::string audio_export_path(const std::string& source_path, std::uint64_t number, std::uint64_t region,
                              bool reencode);

// The catalogue id of a freshly exported file, or "Datei gespeichert, Katalogaufnahme
// fehlgeschlagen: {}" with the database's text (also when no row names the path).
Result<std::int64_t> exported_audio_asset_id(db::Connection& db, const std::string& path);

// A database error as the reservation and the export's cataloguing show it: its own text.
std::string export_reservation_error_text(const std::exception& error);

// The system's message of an I/O error with its number: "No such file or directory (os error 2)".
std::string io_error_message(int error_number);
std::string io_error_message(const std::error_code& error);

}  // namespace lumora::audio_edit
