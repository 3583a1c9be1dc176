#include "catalog/asset_record.h"

#include "core/utf8.h"
#include "platform/files.h"

namespace lumora {
namespace {

template <class T>
constexpr bool is_optional_v = false;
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
    default:
      return "Null";
  }
}

// Reads columns by storage class, as strictly as the record demands: a value of another class is a
// broken row, not something to coerce silently.
class ColumnReader {
 public:
  explicit ColumnReader(const db::Statement& row) : row_(row) {}

  std::int64_t integer(int col) {
    require(col, SQLITE_INTEGER);
    return row_.int64(col);
  }
  std::optional<std::int64_t> opt_integer(int col) {
    if (type(col) == SQLITE_NULL) return std::nullopt;
    return integer(col);
  }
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
    if (t == SQLITE_INTEGER) return static_cast<double>(row_.int64(col));
    require(col, SQLITE_FLOAT);
    return row_.real(col);
  }
  bool boolean(int col) { return integer(col) != 0; }

 private:
  int type(int col) const { return sqlite3_column_type(row_.handle(), col); }
  std::string name(int col) const {
    const char* n = sqlite3_column_name(row_.handle(), col);
    return n ? n : "";
  }
  void require(int col, int wanted) const {
    int t = type(col);
    if (t != wanted) {
      throw Error("Invalid column type " + std::string(storage_class_name(t)) +
                  " at index: " + std::to_string(col) + ", name: " + name(col));
    }
  }

  const db::Statement& row_;
};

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
  r.ai_prompt = c.opt_text(43);
  r.ai_model = c.opt_text(44);
  r.panorama_sources = c.opt_text(45);
  return r;
}

}  // namespace

bool asset_file_is_missing(const std::string& path) { return !platform::is_regular_file(path); }

Result<AssetRecord> asset_record_from_list_row(const db::Statement& row) {
  return catch_error([&] { return map_row(row); });
}

Result<AssetRecord> asset_record_from_row(const db::Statement& row) {
  auto record = asset_record_from_list_row(row);
  if (record.ok()) record->is_missing = asset_file_is_missing(record->path);
  return record;
}

Result<std::optional<AssetRecord>> asset_by_id(db::Connection& db, std::int64_t id) {
  return catch_error([&]() -> std::optional<AssetRecord> {
    db::Statement q(db, std::string("SELECT ") + std::string(kAssetRecordSelectList) +
                            " FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id WHERE a.id=?1");
    q.bind(1, id);
    if (!q.step()) return std::nullopt;
    return asset_record_from_row(q).value();
  });
}

Result<std::string> asset_path_for_id(db::Connection& db, std::int64_t id) {
  return catch_error([&] {
    db::Statement q(db, "SELECT path FROM assets WHERE id=?1");
    q.bind(1, id);
    if (!q.step()) throw Error("Query returned no rows");
    return ColumnReader(q).text(0);
  });
}

// The member as JSON, taken over when `value` is not const; an absent optional is null.
template <class V>
Json field(V& value) {
  if constexpr (is_optional_v<std::remove_const_t<V>>) {
    return value ? Json(std::move(*value)) : Json(nullptr);
  } else {
    return Json(std::move(value));
  }
}

// One body for both: `std::move` of a member of a const record still copies it.
template <class Record>
void write_record(Json& j, Record& r) {
  // A page holds 200 of these: the members go straight to the end of one reserved list instead of
  // through a key search and a regrowing list each (the keys are fixed and distinct).
  j = Json::object();
  auto& members = j.get_ref<Json::object_t&>();
  members.reserve(47);
  auto add = [&](const char* key, Json value) { members.emplace_back(key, std::move(value)); };
  add("id", field(r.id));
  add("filename", field(r.filename));
  add("path", field(r.path));
  add("extension", field(r.extension));
  add("width", field(r.width));
  add("height", field(r.height));
  add("file_size", field(r.file_size));
  add("modified_at", field(r.modified_at));
  add("captured_at", field(r.captured_at));
  add("rating", field(r.rating));
  add("camera_make", field(r.camera_make));
  add("camera_model", field(r.camera_model));
  add("lens", field(r.lens));
  add("iso", field(r.iso));
  add("aperture", field(r.aperture));
  add("shutter", field(r.shutter));
  add("focal_length", field(r.focal_length));
  add("gps_latitude", field(r.gps_latitude));
  add("gps_longitude", field(r.gps_longitude));
  add("gps_area", field(r.gps_area));
  add("location_name", field(r.location_name));
  add("location_address", field(r.location_address));
  add("manual_location_name", field(r.manual_location_name));
  add("ai_model", field(r.ai_model));
  add("ai_prompt", field(r.ai_prompt));
  add("panorama_sources", field(r.panorama_sources));
  add("keywords", field(r.keywords));
  add("manual_captured_date", field(r.manual_captured_date));
  add("crop_zoom", field(r.crop_zoom));
  add("crop_offset_x", field(r.crop_offset_x));
  add("crop_offset_y", field(r.crop_offset_y));
  add("crop_rotation", field(r.crop_rotation));
  add("audio_artist", field(r.audio_artist));
  add("audio_album", field(r.audio_album));
  add("audio_title", field(r.audio_title));
  add("audio_album_artist", field(r.audio_album_artist));
  add("audio_track", field(r.audio_track));
  add("audio_disc", field(r.audio_disc));
  add("audio_date", field(r.audio_date));
  add("audio_genre", field(r.audio_genre));
  add("audio_composer", field(r.audio_composer));
  add("audio_comment", field(r.audio_comment));
  add("audio_duration", field(r.audio_duration));
  add("silence_analyzed", field(r.silence_analyzed));
  add("loudness_analyzed", field(r.loudness_analyzed));
  add("is_missing", field(r.is_missing));
  add("is_trashed", field(r.is_trashed));
}

void to_json(Json& j, const AssetRecord& r) { write_record(j, r); }

void to_json(Json& j, AssetRecord&& r) { write_record(j, r); }

void to_json(Json& j, const GeneratedOutput& output) {
  j = Json::object();
  j["path"] = output.path;
  j["asset_id"] = output.asset_id;
  j["source_assets"] = output.source_assets;
  j["width"] = output.width;
  j["height"] = output.height;
}

}  // namespace lumora
