/*
 * Turns rows of the assets table, joined with audio metadata, into AssetRecord values and writes
 * those records out as JSON. A row passes through a strict column reader that throws on a wrong
 * type, and catch_error at the public functions turns the throw into a failed Result. Columns are
 * matched by position, so the order of the select list and the numbers in map_row must change
 * together. For output, one member visitor feeds both the Json object and the text writer, which
 * keeps their keys and order the same.
 */
#include "catalog/asset_record.h"

#include "core/utf8.h"
#include "platform/files.h"

namespace lumora {
namespace {

template <class T>
constexpr bool is_optional_v = false;
// Matches only a non-const optional, so callers strip const from the type before asking.
template <class T>
constexpr bool is_optional_v<std::optional<T>> = true;

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    // SQLITE_NULL lands here, so a NULL in a required column is reported as type Null.
    default:
      return "Null";
  }
}

// Reads columns by storage class, as strictly as the record demands: a value of another class is a
// broken row, not something to coerce silently.
class ColumnReader {
 public:
  // Keeps only a reference: the statement must outlive the reader and stay on the row being read.
  explicit ColumnReader(const db::Statement& row) : row_(row) {}

  // NULL fails here as well; columns that may be NULL go through the opt_ variants, which test for
  // it first.
  std::int64_t integer(int col) {
    require(col, SQLITE_INTEGER);
    return row_.int64(col);
  }
  std::optional<std::int64_t> opt_integer(int col) {
    if (type(col) == SQLITE_NULL) return std::nullopt;
    return integer(col);
  }
  // SQLite does not check that stored text is valid UTF-8, so it is checked here, before the value
  // can reach the JSON output. The error names the column by index and name.
  std::string text(int col) {
    require(col, SQLITE_TEXT);
    std::string value = row_.text(col);
    if (!is_valid_utf8(value)) {
      throw Error("Conversion error from type Text at index: " + std::to_string(col) +
                  ", name: " + name(col) + ", invalid UTF-8");
    }
    return value;
  }
  std::optional<std::string> opt_text(int col) {
    if (type(col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  std::optional<double> opt_real(int col) {
    int t = type(col);
    if (t == SQLITE_NULL) return std::nullopt;
    // Whole numbers stored as integers are accepted too, so a stored 48 reads as 48.0. Text and
    // blobs still fail in the require below.
    if (t == SQLITE_INTEGER) return static_cast<double>(row_.int64(col));
    require(col, SQLITE_FLOAT);
    return row_.real(col);
  }
  // Any integer other than 0 counts as true; NULL is an error, not false.
  bool boolean(int col) { return integer(col) != 0; }

 private:
  int type(int col) const { return sqlite3_column_type(row_.handle(), col); }
  std::string name(int col) const {
    const char* n = sqlite3_column_name(row_.handle(), col);
    return n ? n : "";
  }
  // Looks at the storage class before the value is fetched, since SQLite's column getters would
  // otherwise convert silently, for example text "abc" to the integer 0.
  void require(int col, int wanted) const {
    int t = type(col);
    if (t != wanted) {
      throw Error("Invalid column type " + std::string(storage_class_name(t)) +
                  " at index: " + std::to_string(col) + ", name: " + name(col));
    }
  }

  const db::Statement& row_;
};

// The first column that does not fit throws, so no half-filled record gets out. The type check
// cannot notice two swapped columns of the same type: with 10 and 11 exchanged, make and model
// would trade places without an error. is_missing has no column and is not set here.
AssetRecord map_row(const db::Statement& row) {
  ColumnReader c(row);
  AssetRecord r;
  r.id = c.integer(0);
  r.filename = c.text(1);
  r.path = c.text(2);
  r.extension = c.text(3);
  r.width = c.opt_integer(4);
  r.height = c.opt_integer(5);
  r.file_size = c.integer(6);
  r.modified_at = c.integer(7);
  r.captured_at = c.opt_integer(8);
  r.rating = c.integer(9);
  r.camera_make = c.opt_text(10);
  r.camera_model = c.opt_text(11);
  r.lens = c.opt_text(12);
  r.iso = c.opt_text(13);
  r.aperture = c.opt_text(14);
  r.shutter = c.opt_text(15);
  r.focal_length = c.opt_text(16);
  r.gps_latitude = c.opt_real(17);
  r.gps_longitude = c.opt_real(18);
  r.gps_area = c.opt_text(19);
  r.location_name = c.opt_text(20);
  r.location_address = c.opt_text(21);
  r.manual_location_name = c.opt_text(22);
  r.keywords = c.opt_text(23);
  r.manual_captured_date = c.opt_text(24);
  r.crop_zoom = c.opt_real(25);
  r.crop_offset_x = c.opt_real(26);
  r.crop_offset_y = c.opt_real(27);
  r.crop_rotation = c.opt_real(28);
  r.audio_artist = c.opt_text(29);
  r.audio_album = c.opt_text(30);
  r.audio_title = c.opt_text(31);
  r.audio_album_artist = c.opt_text(32);
  r.audio_track = c.opt_text(33);
  r.audio_disc = c.opt_text(34);
  r.audio_date = c.opt_text(35);
  r.audio_genre = c.opt_text(36);
  r.audio_composer = c.opt_text(37);
  r.audio_comment = c.opt_text(38);
  r.audio_duration = c.opt_text(39);
  r.silence_analyzed = c.boolean(40);
  r.loudness_analyzed = c.boolean(41);
  r.is_trashed = c.boolean(42);
  // The prompt comes before the model here, while visit_members writes the model first; the two
  // orders are independent.
  r.ai_prompt = c.opt_text(43);
  r.ai_model = c.opt_text(44);
  r.panorama_sources = c.opt_text(45);
  return r;
}

}  // namespace

// A directory or other non-regular file at the path counts as missing too.
bool asset_file_is_missing(const std::string& path) { return !platform::is_regular_file(path); }

// Does no file check, so is_missing keeps its initial value and reading many rows costs no disk
// access per row.
Result<AssetRecord> asset_record_from_list_row(const db::Statement& row) {
  return catch_error([&] { return map_row(row); });
}

// Adds the disk check to the list variant, and only for a row that was read successfully, because
// the path comes from the record.
Result<AssetRecord> asset_record_from_row(const db::Statement& row) {
  auto record = asset_record_from_list_row(row);
  if (record.ok()) record->is_missing = asset_file_is_missing(record->path);
  return record;
}

Result<std::optional<AssetRecord>> asset_by_id(db::Connection& db, std::int64_t id) {
  return catch_error([&]() -> std::optional<AssetRecord> {
    // The LEFT JOIN keeps media without an audio_metadata row; their audio columns arrive as NULL
    // and become absent optionals.
    db::Statement q(db, std::string("SELECT ") + std::string(kAssetRecordSelectList) +
                            " FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id WHERE a.id=?1");
    q.bind(1, id);
    // An unknown id is a successful, empty result, unlike in asset_path_for_id, where it is an
    // error.
    if (!q.step()) return std::nullopt;
    return asset_record_from_row(q).value();
  });
}

Result<std::string> asset_path_for_id(db::Connection& db, std::int64_t id) {
  return catch_error([&] {
    db::Statement q(db, "SELECT path FROM assets WHERE id=?1");
    q.bind(1, id);
    if (!q.step()) throw Error("Query returned no rows");
    // Goes through the reader so that a NULL path or invalid UTF-8 fails just as it does for a
    // full record.
    return ColumnReader(q).text(0);
  });
}

// The member as JSON, taken over when `value` is not const; an absent optional is null.
template <class V>
Json field(V& value) {
  // For a const record V is deduced as a const type, which is_optional_v would not recognise
  // without remove_const_t.
  if constexpr (is_optional_v<std::remove_const_t<V>>) {
    return value ? Json(std::move(*value)) : Json(nullptr);
  } else {
    return Json(std::move(value));
  }
}

// Every member with its key, in declaration order (the JSON key order).
template <class Record, class Visit>
void visit_members(Record& r, Visit&& visit) {
  // A new member needs a line here to appear in either JSON form. Each key may be listed only
  // once, since write_record appends without looking for duplicates.
  visit("id", r.id);
  visit("filename", r.filename);
  visit("path", r.path);
  visit("extension", r.extension);
  visit("width", r.width);
  visit("height", r.height);
  visit("file_size", r.file_size);
  visit("modified_at", r.modified_at);
  visit("captured_at", r.captured_at);
  visit("rating", r.rating);
  visit("camera_make", r.camera_make);
  visit("camera_model", r.camera_model);
  visit("lens", r.lens);
  visit("iso", r.iso);
  visit("aperture", r.aperture);
  visit("shutter", r.shutter);
  visit("focal_length", r.focal_length);
  visit("gps_latitude", r.gps_latitude);
  visit("gps_longitude", r.gps_longitude);
  visit("gps_area", r.gps_area);
  visit("location_name", r.location_name);
  visit("location_address", r.location_address);
  visit("manual_location_name", r.manual_location_name);
  visit("ai_model", r.ai_model);
  visit("ai_prompt", r.ai_prompt);
  visit("panorama_sources", r.panorama_sources);
  visit("keywords", r.keywords);
  visit("manual_captured_date", r.manual_captured_date);
  visit("crop_zoom", r.crop_zoom);
  visit("crop_offset_x", r.crop_offset_x);
  visit("crop_offset_y", r.crop_offset_y);
  visit("crop_rotation", r.crop_rotation);
  visit("audio_artist", r.audio_artist);
  visit("audio_album", r.audio_album);
  visit("audio_title", r.audio_title);
  visit("audio_album_artist", r.audio_album_artist);
  visit("audio_track", r.audio_track);
  visit("audio_disc", r.audio_disc);
  visit("audio_date", r.audio_date);
  visit("audio_genre", r.audio_genre);
  visit("audio_composer", r.audio_composer);
  visit("audio_comment", r.audio_comment);
  visit("audio_duration", r.audio_duration);
  visit("silence_analyzed", r.silence_analyzed);
  visit("loudness_analyzed", r.loudness_analyzed);
  visit("is_missing", r.is_missing);
  visit("is_trashed", r.is_trashed);
}

// One body for both: `std::move` of a member of a const record still copies it.
template <class Record>
void write_record(Json& j, Record& r) {
  // A record travels on its own this way (lists of them are written as text): the members go
  // straight to the end of one reserved list instead of through a key search each (the keys are
  // fixed and distinct).
  j = Json::object();
  // The assignment above has to come first: the reference can be taken only once j holds an
  // object.
  auto& members = j.get_ref<Json::object_t&>();
  // One slot for each of the 47 visits in visit_members; the number affects only allocation, not
  // what is written.
  members.reserve(47);
  visit_members(r, [&](const char* key, auto& value) { members.emplace_back(key, field(value)); });
}

void to_json(Json& j, const AssetRecord& r) { write_record(j, r); }

// Writes straight into the text without building a Json object first, and leaves the record
// unchanged.
void write_json(JsonText& out, const AssetRecord& r) {
  out.begin_object();
  visit_members(r, [&](const char* key, const auto& value) { out.member(key, value); });
  out.end_object();
}

// Inside write_record the record is a non-const lvalue, so field moves its strings out; the caller
// must not rely on their contents afterwards.
void to_json(Json& j, AssetRecord&& r) { write_record(j, r); }

LUMORA_JSON_FIELDS(GeneratedOutput, path, asset_id, source_assets, width, height)

}  // namespace lumora
