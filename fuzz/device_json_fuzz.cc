// The folder-backed phone's "device.json": read, then every field each device request looks at
// (the waits are only computed, never slept).
#include "fuzz.h"
#include "import/iphone_folder_device.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      R"({"name":"iPhone von Kim","catalogPercent":100,"locked":false,"delays":{"list":0,"thumbnail":5,"download":0,"delete":0},"interrupt":{"download":"Kabel gezogen"},"files":[{"path":"DCIM/100APPLE/IMG_0001.JPG","originalName":"IMG_0001.JPG","createdAt":1765000000000,"width":4032,"height":3024,"duration":0,"type":"public.jpeg","thumbnail":"thumbs/IMG_0001.jpg"},{"path":"DCIM/100APPLE/IMG_0002.MOV","type":"com.apple.quicktime-movie","duration":12.5,"downloadError":"","deleteFails":true}]})",
      R"({"files":[{"path":"../../etc/passwd"},{"path":"/abs"},{"path":"a/./b/../c"},{}],"deleteError":"nein"})",
      R"({"name":null,"catalogPercent":-5,"locked":1,"delays":{"list":-9223372036854775808}})",
      R"({"files":{"path":"x"}})",
      R"({"files":[1,"x",null]})",
      R"({"name":"a","name":"b"})",
      "[]",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora::import;
  try {
    // The folder only serves as the root that entry paths are joined to. A document refused with
    // DeviceInterrupted ends in the outer catch and counts as handled.
    FolderManifest manifest = parse_folder_manifest(lumora::fuzz::text_of(data, size), "/nonexistent/phone");
    // Gives every read its own catch, so one field that throws DeviceInterrupted does not keep the
    // later ones from being tried. Other exception types pass through both catches and end the
    // run.
    auto step = [&](auto&& read) {
      try {
        read();
      } catch (const DeviceInterrupted&) {
      }
    };
    step([&] { (void)manifest.name(); });
    step([&] { (void)manifest.catalog_percent(); });
    step([&] { (void)manifest.locked(); });
    step([&] { (void)FolderManifest::text(manifest.document, "deleteError"); });
    for (const char* request : {"list", "thumbnail", "download", "delete"}) {
      step([&] {
        // The third seed has a "list" delay of -9223372036854775808, which must come out as zero
        // or more, or be refused.
        if (manifest.delay(request).count() < 0) lumora::fuzz::fail("a negative wait");
      });
      step([&] { manifest.maybe_interrupt(request); });
    }
    step([&] {
      auto files = manifest.media_files();
      for (const auto& file : files) {
        // Handles given out by media_files must lead back to an entry, since the reads below
        // dereference it.
        const lumora::Json* entry = manifest.entry(file.handle);
        if (!entry) lumora::fuzz::fail("a listed file that its handle does not find");
        step([&] { (void)FolderManifest::text(*entry, "thumbnailError"); });
        step([&] { (void)FolderManifest::flag(*entry, "deleteFails"); });
        // Steps inside the loop keep a bad file from ending the walk over the remaining ones.
        step([&] {
          auto source = FolderManifest::text(*entry, "thumbnail");
          // Without a thumbnail text the file itself is the source, as for IMG_0002.MOV in the
          // first seed.
          if (!source) source = FolderManifest::text(*entry, "path");
          std::string path = manifest.path_inside(source.value_or(""));
          // Joined unchecked, "../../etc/passwd" would give "/nonexistent/phone/../../etc/passwd"
          // and fail here; a refusal by exception is fine.
          if (path.find("/../") != std::string::npos) lumora::fuzz::fail("a path that leaves the folder");
        });
      }
    });
    // These handles do not come from the list: 18446744073709551616 is one more than 64 unsigned
    // bits hold, and "x" is no number.
    for (const char* handle : {"0", "1", "-1", "18446744073709551616", "x"})
      step([&] { (void)manifest.entry(handle); });
  } catch (const DeviceInterrupted&) {
  }
  return 0;
}
