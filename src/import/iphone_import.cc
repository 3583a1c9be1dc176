/*
 * Wraps the phone bridge's C calls in typed results and remembers in the catalogue which files
 * were fetched. Each request checks its ids for embedded NULs where it has any, takes the bridge
 * lock, calls through bridge.calls, and has take_bridge_reply copy and free the answer before it
 * is decoded. Listing takes the lock exclusively, the other requests share it, and database work
 * waits until it is released. iphone_download_fingerprint links the two halves: a download stores
 * it and a later listing looks it up to mark files as already downloaded.
 */
#include "import/iphone_import.h"

#include <cstring>
#include <limits>

#include "catalog/database.h"
#include "core/file_types.h"
#include "core/json_errors.h"
#include "core/time.h"
#include "core/utf8.h"
#include "import/iphone_bridge.h"

namespace lumora::import {
namespace {

// ---- reading the bridge's records ------------------------------------------------------------------

const Json* field(const Json& json, const char* key, bool required) {
  // The returned pointer refers into the given object and is valid only as long as that lives.
  // With required set, the result is never null, which is why callers dereference it directly.
  auto it = json.find(key);
  if (it == json.end()) {
    if (required) throw Error(std::string("missing field `") + key + "`");
    return nullptr;
  }
  return &*it;
}

std::string read_text(const Json& value) {
  if (!value.is_string()) throw Error(json_type_error(value, "a string"));
  return value.get<std::string>();
}

std::int64_t read_i64(const Json& value) {
  // The parser stores non-negative integers as unsigned, so -5 takes this branch and 5 the next.
  // 9223372036854775808, one above the signed maximum, falls through to the error, as does 3.0.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  throw Error(json_type_error(value, "i64"));
}

std::uint64_t read_u64(const Json& value) {
  // Relies on parsed non-negative integers being stored as unsigned; -1 and 1.0 are both refused.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  throw Error(json_type_error(value, "u64"));
}

double read_number(const Json& value) {
  // Integers pass as well, so a duration may be written as 0 or 0.0.
  if (!value.is_number()) throw Error(json_type_error(value, "f64"));
  return value.get<double>();
}

bool read_bool(const Json& value) {
  if (!value.is_boolean()) throw Error(json_type_error(value, "a boolean"));
  return value.get<bool>();
}

// An optional key: absent or null is none.
template <class Read>
auto optional_field(const Json& json, const char* key, Read read) -> std::optional<decltype(read(json))> {
  const Json* value = field(json, key, false);
  // Only absence and null are forgiven; a value of the wrong type still throws from the reader.
  if (!value || value->is_null()) return std::nullopt;
  return read(*value);
}

}  // namespace

// A bridge record from its reply text; a key given twice is refused.
template <class Record>
Result<Record> read_record(const std::string& text) {
  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return parsed.error();
  // The from_json functions report problems by throwing, and this turns them into an error result,
  // so no half-filled record gets out.
  return catch_error([&] {
    Record out;
    from_json(*parsed, out);
    return out;
  });
}

namespace {

// The reply's `deleted` or `downloaded` count: a non-negative integer, else 0.
std::uint64_t count_in(const Json& reply, const char* key) {
  if (!reply.is_object()) return 0;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_number_integer()) return 0;
  // A parsed 2 is stored as unsigned and returned, while -2 is a signed integer and ends as 0.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  return 0;
}

std::optional<std::string> error_in(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find("error");
  // An error that is null or not a string counts as no error, but an empty string is still a
  // failure.
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The ids as NUL-terminated texts; an id with a NUL inside cannot be passed on.
Result<std::vector<std::string>> c_ids(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    // The C side would stop reading at the NUL, so an id like "a", NUL, "b" would silently address
    // the item "a".
    if (id.find('\0') != std::string::npos) return Error("Ungültige iPhone-Datei-ID");
  }
  return ids;
}

// The pointers borrow from the given strings, so that vector must stay alive and unchanged until
// the bridge call has returned.
std::vector<const char*> pointers(const std::vector<std::string>& ids) {
  std::vector<const char*> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(id.c_str());
  return out;
}

}  // namespace

// Every key but "downloaded" must be present with the right type; null does not do for a required
// one. The first violation throws and leaves the record partly filled.
void from_json(const Json& json, IPhoneFile& file) {
  if (!json.is_object()) throw Error(json_type_error(json, "struct IPhoneFile"));
  file.id = read_text(*field(json, "id", true));
  file.filename = read_text(*field(json, "filename", true));
  file.created_at = read_i64(*field(json, "createdAt", true));
  file.file_size = read_i64(*field(json, "fileSize", true));
  file.width = read_i64(*field(json, "width", true));
  file.height = read_i64(*field(json, "height", true));
  file.duration = read_number(*field(json, "duration", true));
  file.is_video = read_bool(*field(json, "isVideo", true));
  file.downloaded = optional_field(json, "downloaded", read_bool);
}

void from_json(const Json& json, IPhoneListing& listing) {
  if (!json.is_object()) throw Error(json_type_error(json, "struct IPhoneListing"));
  listing.device_name = optional_field(json, "deviceName", read_text);
  listing.catalog_percent = optional_field(json, "catalogPercent", read_u64);
  // Missing or null files stay distinct from an empty array, and iphone_list_files skips the
  // database for the former. One malformed entry rejects the whole listing.
  listing.files = optional_field(json, "files", [](const Json& value) {
    if (!value.is_array()) throw Error(json_type_error(value, "a sequence"));
    std::vector<IPhoneFile> files(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) from_json(value[i], files[i]);
    return files;
  });
  listing.error = optional_field(json, "error", read_text);
}

// Both keys may be missing here; iphone_thumbnail decides what such a reply means.
void from_json(const Json& json, IPhoneImageData& image) {
  if (!json.is_object()) throw Error(json_type_error(json, "struct IPhoneImageData"));
  image.data = optional_field(json, "data", read_text);
  image.error = optional_field(json, "error", read_text);
}

void to_json(Json& json, const IPhoneFile& file) {
  json = Json{{"id", file.id},
              {"filename", file.filename},
              {"createdAt", file.created_at},
              {"fileSize", file.file_size},
              {"width", file.width},
              {"height", file.height},
              {"duration", file.duration},
              {"isVideo", file.is_video},
              {"downloaded", file.downloaded.value_or(false)}};
}

void to_json(Json& json, const IPhoneListing& listing) {
  json = Json::object();
  // All four keys are written every time, with null for a missing value, so a reader need not tell
  // an absent key from an empty one.
  json["deviceName"] = optional_json(listing.device_name);
  json["catalogPercent"] = optional_json(listing.catalog_percent);
  if (listing.files) {
    Json files = Json::array();
    for (const auto& file : *listing.files) files.push_back(Json(file));
    json["files"] = std::move(files);
  } else {
    json["files"] = nullptr;
  }
  json["error"] = optional_json(listing.error);
}

// Identifies a file by its properties and not by its id. IMG_0001.JPG with date 1765000000000,
// 2048 bytes and 4032 by 3024 pixels yields "img_0001.jpg", "1765000000000", "2048", "4032",
// "3024" and "false" joined by the separator. Changing the order, format or choice of parts would
// stop stored rows from matching.
std::string iphone_download_fingerprint(const IPhoneFile& file) {
  // A control character keeps neighbouring numbers apart: without it 12 and 3 would read the same
  // as 1 and 23.
  const char sep = '\x1f';
  return ascii_lower(file.filename) + sep + std::to_string(file.created_at) + sep +
         std::to_string(file.file_size) + sep + std::to_string(file.width) + sep +
         std::to_string(file.height) + sep + (file.is_video ? "true" : "false");
}

IPhoneBridgeCalls IPhoneBridgeCalls::device() {
  // The functions are assigned by position, so their order has to follow the members of
  // IPhoneBridgeCalls.
  return IPhoneBridgeCalls{&lmi_iphone_list, &lmi_iphone_thumbnail, &lmi_iphone_download, &lmi_iphone_delete,
                           &lmi_iphone_free};
}

IPhoneBridge& process_iphone_bridge() {
  // Built on the first call and shared from then on, so that all callers using it contend for the
  // same lock.
  static IPhoneBridge bridge;
  return bridge;
}

Result<std::string> take_bridge_reply(char* reply, const IPhoneBridgeCalls& calls) {
  if (!reply) return Error("Die iPhone-Verbindung lieferte keine Antwort.");
  // The text is copied before the reply goes back to the bridge, and the reply is freed exactly
  // once, even if the text then proves to be invalid UTF-8.
  std::string text(reply);
  calls.free(reply);
  if (!is_valid_utf8(text)) return Error("Die iPhone-Verbindung lieferte ungültigen Text.");
  return text;
}

Result<IPhoneListing> iphone_list_files(const CatalogState& state, IPhoneBridge& bridge) {
  IPhoneListing listing;
  {
    // Exclusive, so the list call does not overlap with thumbnails, downloads or deletions, which
    // hold the lock shared. The block ends before the database is opened, so slow queries do not
    // hold up the phone.
    IPhoneBridgeLock::Exclusive held(bridge.lock);
    if (!held.usable()) return Error(kIPhoneRestartMessage);
    auto text = take_bridge_reply(bridge.calls.list(), bridge.calls);
    if (!text) return text.error();
    auto read = read_record<IPhoneListing>(*text);
    if (!read) return read.error();
    listing = std::move(*read);
  }
  // An error in the reply wins even if files came with it.
  if (listing.error) return Error(*listing.error);
  if (!listing.files) return listing;
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_result([&]() -> Result<IPhoneListing> {
    db::Statement known(*db, "SELECT 1 FROM iphone_downloads WHERE fingerprint=?1");
    for (auto& file : *listing.files) {
      // One prepared statement serves all files and must be reset before each new binding.
      known.reset();
      known.bind(1, iphone_download_fingerprint(file));
      // Finding a row means the file was downloaded before; this replaces whatever value the
      // bridge sent.
      file.downloaded = known.step();
    }
    return listing;
  });
}

Result<std::string> iphone_thumbnail(const std::string& item_id, std::uint32_t width, std::uint32_t height,
                                     IPhoneBridge& bridge) {
  // A placeholder that is overwritten by the reply; each earlier exit returns its own error.
  Result<std::string> text = Error("");
  {
    IPhoneBridgeLock::Shared held(bridge.lock);
    if (!held.usable()) return Error(kIPhoneRestartMessage);
    // Used just for the NUL check, as the call below passes item_id itself.
    auto id = c_ids({item_id});
    if (!id) return id.error();
    text = take_bridge_reply(bridge.calls.thumbnail(item_id.c_str(), width, height), bridge.calls);
  }
  if (!text) return text.error();
  auto image = read_record<IPhoneImageData>(*text);
  if (!image) return image.error();
  // Image data wins over an error sent alongside it, and a reply with neither gets the general
  // message.
  if (image->data) return *image->data;
  if (image->error) return Error(*image->error);
  return Error("Vorschau konnte nicht geladen werden.");
}

Result<std::uint64_t> iphone_download_files(const std::vector<std::string>& item_ids,
                                            const std::string& destination,
                                            const std::optional<std::vector<IPhoneFile>>& files,
                                            const CatalogState& state, IPhoneBridge& bridge) {
  std::uint64_t downloaded = 0;
  {
    IPhoneBridgeLock::Shared held(bridge.lock);
    if (!held.usable()) return Error(kIPhoneRestartMessage);
    auto ids = c_ids(item_ids);
    if (!ids) return ids.error();
    if (destination.find('\0') != std::string::npos) return Error("Ungültiger Zielordner");
    // Points into ids, which therefore has to outlive the download call.
    auto ptrs = pointers(*ids);
    auto text =
        take_bridge_reply(bridge.calls.download(ptrs.data(), ptrs.size(), destination.c_str()), bridge.calls);
    if (!text) return text.error();
    auto reply = parse_json(*text);
    if (!reply) return reply.error();
    // Checked before the count, so a reply holding both an error and a count is a failure and
    // nothing is remembered.
    if (auto error = error_in(*reply)) return Error(*error);
    downloaded = count_in(*reply, "downloaded");
  }
  // Only a single file is remembered: with several, the reply does not say which of them arrived.
  if (downloaded != 1 || !files || files->size() != 1) return downloaded;
  const IPhoneFile& file = files->front();
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_result([&]() -> Result<std::uint64_t> {
    // Fetching the same file again updates its row and download time, so a fingerprint has at most
    // one row.
    db::Statement(*db,
                  "INSERT INTO iphone_downloads(fingerprint, filename, created_at, file_size, downloaded_at) "
                  "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(fingerprint) DO UPDATE SET "
                  "filename=excluded.filename, created_at=excluded.created_at, "
                  "file_size=excluded.file_size, downloaded_at=excluded.downloaded_at")
        .bind_all(iphone_download_fingerprint(file), file.filename, file.created_at, file.file_size,
                  now_timestamp())
        .run();
    return downloaded;
  });
}

Result<std::uint64_t> iphone_delete_files(const std::vector<std::string>& item_ids, IPhoneBridge& bridge) {
  // Answers 0 without taking the lock or calling the bridge, even when the bridge is no longer
  // usable.
  if (item_ids.empty()) return std::uint64_t{0};
  Result<Json> reply = Error("");
  {
    IPhoneBridgeLock::Shared held(bridge.lock);
    if (!held.usable()) return Error(kIPhoneRestartMessage);
    auto ids = c_ids(item_ids);
    if (!ids) return ids.error();
    auto ptrs = pointers(*ids);
    auto text = take_bridge_reply(bridge.calls.remove(ptrs.data(), ptrs.size()), bridge.calls);
    if (!text) return text.error();
    // Parsed inside the block because the text ends with it; the outcome is judged after the lock
    // is released.
    reply = parse_json(*text);
  }
  if (!reply) return reply.error();
  if (auto error = error_in(*reply)) return Error(*error);
  // This is the bridge's own count, which may be lower than the number of ids. The download
  // records are left as they are.
  return count_in(*reply, "deleted");
}

}  // namespace lumora::import
