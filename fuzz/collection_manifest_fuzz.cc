// `manifest.json` as a user hands it to the collection import: read strictly, and a manifest that
// was read is written and read again to the same manifest.
#include "collections/collection_manifest.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  // The second seed puts the two ends of the signed 64-bit range into "version" and "exported_at",
  // leaves out the optional sizes and adds unknown keys. The others repeat a "name", write the
  // version as 1.0 with text after the closing brace, and nest collections three deep without a
  // "format".
  return {
      R"({"format":"de.lumora.app.collection","version":1,"exported_at":1765000000,"collection":{"name":"Reise","assets":[{"path":"/home/a/Bilder/a.jpg","filename":"a.jpg","width":4000,"height":null,"file_size":2048,"modified_at":1700000000,"captured_at":null,"rating":3,"position":0}],"children":[{"name":"Tag 1","assets":[],"children":[]}]}})",
      R"({"format":"x","version":-9223372036854775808,"exported_at":9223372036854775807,"collection":{"name":"","assets":[{"path":"","filename":"","file_size":0,"modified_at":0,"rating":0,"position":0,"extra":[]}],"children":[]},"more":{}})",
      R"({"format":"de.lumora.app.collection","version":1,"exported_at":1,"collection":{"name":"a","name":"b","assets":[],"children":[]}})",
      R"({"format":"de.lumora.app.collection","version":1.0,"exported_at":1,"collection":{"name":"a","assets":[],"children":[]}} x)",
      R"({"collection":{"name":"a","assets":[],"children":[{"name":"b","assets":[],"children":[{"name":"c","assets":[],"children":[]}]}]}})",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::collections;
  auto manifest = read_collection_manifest(lumora::fuzz::text_of(data, size));
  if (!manifest) {
    if (manifest.error_message().empty()) lumora::fuzz::fail("a refused manifest without a reason");
    return 0;
  }
  auto written = write_collection_manifest(*manifest);
  // The next step dereferences the written text, so control must not pass this check without a
  // value.
  if (!written) lumora::fuzz::fail("a manifest that was read cannot be written");
  auto again = read_collection_manifest(*written);
  // Parsed manifests are compared, not their texts, so spacing or key order in the input may
  // differ from what the writer produces. Testing `again` first keeps a failed second read from
  // being dereferenced.
  if (!again || !(*again == *manifest))
    lumora::fuzz::fail("a manifest read back differs from the one written");
  // From here on nothing is compared: the helpers only have to get through whatever manifest the
  // reader accepted.
  bool seen = false;
  (void)is_audio_collection(manifest->collection, seen);
  (void)exported_tree_counts(manifest->collection);
  (void)order_file_text(manifest->collection);
  (void)sanitize_export_name(manifest->collection.name);
  return 0;
}
