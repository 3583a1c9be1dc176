// The file-server settings as the file and the commands' `settings` and `server` arguments bring
// them: refused with a reason, or read into records that pass their own validation, whose written
// form reads back to the same settings.
#include "fuzz.h"
#include "remote/settings.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  const std::string server =
      R"({"id":"a","name":"NAS","enabled":true,"host":"nas.local","port":22,"user":"medien","ffmpeg":"",)"
      R"("ffprobe":"/usr/bin/ffprobe","mappings":[{"localRoot":"/mnt/a","remoteRoot":"/srv/a"}],)"
      R"("analysisEnabled":true,"catalogueEnabled":false,"analysisRoot":"/srv/jobs","analysisAutoImport":true})";
  return {
      R"({"version":2,"servers":[)" + server + "]}",
      R"({"version":2,"servers":[)" + server + "," + server + "]}",
      R"({"servers":[]})",
      R"({"version":1,"servers":[]})",
      R"({"enabled":true,"host":"nas","user":"u","localRoot":"/m","remoteRoot":"/s","ffmpeg":"","ffprobe":""})",
      R"({"version":2,"servers":[{"id":"a","id":"b"}]})",
      R"({"version":2,"servers":[{"hots":"x"}]})",
      server,
      R"({"id":"a","name":" ","enabled":false,"host":"[::1]","port":70000,"user":"-l","ffmpeg":"x","ffprobe":"",)"
      R"("mappings":[{"localRoot":"rel/../x","remoteRoot":"/a/../b"}]})",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  using namespace lumora::remote::remote_video_export;
  const std::string_view text = fuzz::text_of(data, size);
  auto settings = parse_settings(text);
  if (!settings) {
    if (settings.error_message().empty()) fuzz::fail("a refusal without a reason");
  } else {
    if (!settings->validate()) fuzz::fail("read settings that do not validate");
    const Json written = settings_json(*settings);
    if (written.dump().find("analysisAutoImport") != std::string::npos) fuzz::fail("the dropped key written");
    const std::string file = written.dump(2);
    auto again = parse_settings(file);
    if (file.size() <= kMaxSettingsBytes && (!again || settings_json(*again) != written))
      fuzz::fail("written settings that do not read back");
  }
  // The check command's argument: one server, read by the same strict reader.
  if (auto parsed = parse_json_unique_keys(text)) {
    auto server = server_from_json(*parsed);
    if (server && server_json(*server).contains("analysisAutoImport"))
      fuzz::fail("the dropped key in a result");
    if (server) (void)server->validate();
  }
  return 0;
}
