// Records the page hands back as command arguments (the undo snapshots of removals, keyword edits
// and file moves, a slideshow's settings, the phone files of a download), bound by the dispatcher's
// own conversion: a record is refused with its reason or bound to exactly the values sent, and what
// is bound reads back to itself.
#include "catalog/asset_snapshot.h"
#include "collections/slideshow_projects.h"
#include "core/json.h"
#include "core/json_text.h"
#include "editing/keywords.h"
#include "fuzz.h"
#include "import/dropped_files.h"
#include "import/iphone_import.h"
#include "shell/command.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  std::string columns =
      R"("id":7,"asset_uuid":"0b6f","root_id":1,"path":"/p/a.jpg","filename":"a.jpg","extension":"jpg",)"
      R"("file_size":10,"modified_at":1700000000,"width":4000,"height":3000,"thumb_path":null,)"
      R"("imported_at":1700000001,"captured_at":null,"rating":3,"camera_make":"Canon","camera_model":null,)"
      R"("lens":null,"iso":"200","aperture":"f/2.8","shutter":"1/125 s","focal_length":"50 mm",)"
      R"("gps_latitude":52.5,"gps_longitude":-13.25,"gps_area":null,"location_name":null,)"
      R"("location_address":null,"manual_location_name":null,"ai_model":null,"ai_prompt":null,)"
      R"("panorama_sources":null,"keywords":"Strand, Meer","metadata_indexed_at":null,"metadata_version":2)";
  return {
      "[{" + columns +
          R"(,"collection_links":[{"node_id":3,"asset_id":7,"added_at":5,"position":0},[4,7,6,1]]}])",
      "[[7,\"u\",null,\"/p\",\"p\",\"\",1.0,2,null,null,null,3,null,0,null,null,null,null,null,null,null,"
      "1e308,-0.0,null,null,null,null,null,null,null,null,null,9007199254740992,[[3,7,5.0,-1]]]]",
      R"([{"id":1,"keywords":"a, b"},[2,null],{"id":9007199254740992.0},[-5,"x"],{"id":-9223372036854775808}])",
      R"([{"id":9007199254740993},[1.5,"x"]])",
      R"([{"asset_id":1,"old_path":"/a/b.jpg","new_path":"/a/c.jpg"},[2,"/x","/y"],[9223372036854775807,"a","b"]])",
      R"([[18446744073709551615,"a","b"],{"asset_id":1,"old_path":"/a"}])",
      R"({"standzeit":6000,"blendendauer":1000,"scaleStart":1.08,"scaleEnde":1.16,"bewegung":1,"startbild":300,)"
      R"("blendzeit":0,"bildLoop":false,"audioLoop":true,"audio":true,"export2400":true})",
      R"([6000,1000,1.08,1.16,1.0,300,0,false,true,true,true])",
      R"([{"id":"p1","filename":"IMG_0001.HEIC","createdAt":1700000000000,"fileSize":123,"width":4032,)"
      R"("height":3024,"duration":0,"isVideo":false,"downloaded":true}])",
      R"({"deviceName":"iPhone","catalogPercent":100,"files":[],"error":null})",
      R"([{"id":1e19,"keywords":null},{"id":-1e19},{"asset_id":1e300}])",
  };
}

namespace {

// True when `bound`, a record written back as JSON, holds the values of `sent`: an array's values
// by position, an object's by key (a key the page left out, or sent as null, took its default).
// Numbers compare by value, so the page's 3.0 is the integer 3.
bool same_values(const Json& sent, const Json& bound) {
  if (sent.is_array() && bound.is_object()) {
    if (sent.size() != bound.size()) return false;
    std::size_t i = 0;
    for (const auto& [key, value] : bound.items()) {
      if (!same_values(sent[i++], value)) return false;
    }
    return true;
  }
  if (sent.is_object() && bound.is_object()) {
    for (const auto& [key, value] : bound.items()) {
      auto found = sent.find(key);
      if (found != sent.end() && !found->is_null() && !same_values(*found, value)) return false;
    }
    return true;
  }
  if (sent.is_array() && bound.is_array()) {
    if (sent.size() != bound.size()) return false;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (!same_values(sent[i], bound[i])) return false;
    }
    return true;
  }
  if (sent.is_number() && bound.is_number()) {
    if (sent.is_number_float() || bound.is_number_float()) return sent.get<double>() == bound.get<double>();
    return sent == bound;
  }
  return sent == bound;
}

template <class Record>
void check(const Json& sent) {
  auto bound = shell::from_json_value<Record>(sent);
  if (!bound) {
    if (bound.error_message().empty()) fail("a record refused without a reason");
    return;
  }
  // A list of records that write their own text is answered as prewritten text: read it as the page would.
  Json written = expand_prewritten(shell::to_answer_value(*bound));
  if (!same_values(sent, written)) fail("a record bound to other values than were sent");
  auto again = shell::from_json_value<Record>(written);
  if (!again) fail("a bound record that does not read back");
  if (expand_prewritten(shell::to_answer_value(*again)) != written)
    fail("a record that reads back differently");
}

}  // namespace
}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto parsed = parse_json(fuzz::text_of(data, size));
  if (!parsed) return 0;
  const Json& sent = *parsed;
  fuzz::check<std::vector<AssetCatalogSnapshot>>(sent);
  fuzz::check<std::vector<editing::AssetKeywordSnapshot>>(sent);
  fuzz::check<std::vector<import::AssetFileMove>>(sent);
  fuzz::check<collections::SlideshowSettings>(sent);
  fuzz::check<std::optional<std::vector<import::IPhoneFile>>>(sent);
  fuzz::check<import::IPhoneListing>(sent);
  return 0;
}
