// An editor analysis made by the worker on the loopback server and fetched by the application: the
// package the server made must pass the application's own check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/base64.h"
#include "editor/file_server_seam.h"
#include "editor/package_check.h"
#include "loopback_sshd.h"
#include "platform/files.h"
#include "platform/process.h"
#include "remote/ssh_transport.h"
#include "remote/worker_request.h"

namespace lumora::remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WorkerJobs, AClipAnalysedOnTheServerIsAPackageTheAppAccepts) {
  std::string why;
  auto* sshd = lumora::testing::LoopbackSshd::get(&why);
  // Without a usable server the test is skipped, unless LUMORA_REQUIRE_SSHD is exactly "1"; then
  // the same reason is reported as a failure, so such a run cannot pass by skipping.
  if (!sshd) {
    const char* required = std::getenv("LUMORA_REQUIRE_SSHD");
    if (required && std::string(required) == "1") FAIL() << why;
    GTEST_SKIP() << why;
  }
  set_ssh_program_for_testing(sshd->client());
  const fs::path share = sshd->folder() / "medien";
  fs::create_directories(share);
  sshd->hand_over(share);
  const std::string clip = (share / "clip.mp4").string();
  platform::Command ffmpeg("ffmpeg");
  // The clip is generated: 5 s at 25 frames a second give 125 frames, with at most 50 frames (2 s)
  // from one key frame to the next, plus a 440 Hz tone as the sound track.
  ffmpeg.add_args({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=5:size=320x240:rate=25", "-f",
                   "lavfi", "-i", "sine=frequency=440:duration=5", "-c:v", "libx264", "-g", "50", "-c:a",
                   "aac", "-shortest", clip});
  ASSERT_TRUE(platform::run_command(ffmpeg).succeeded());

  auto status = platform::file_status(clip);
  ASSERT_TRUE(status);
  auto sample = editor::source_content_sample(clip);
  ASSERT_TRUE(sample) << sample.error_message();
  // Size, modification time and content sample describe the clip as the application sees it. The
  // same object goes with submit and with each lookup, so it is built once, after ffmpeg has
  // finished writing.
  const Json expected = {
      {"size", status->size}, {"mtimeSec", platform::file_modified_timestamp(*status)}, {"sample", *sample}};
  // The folder is mapped to itself because both sides share one file system; the clip has the same
  // path for the application and the worker.
  auto server = sshd->server({{share.string(), share.string()}});

  auto submitted =
      remote_editor::request(server, Json{{"action", "submit"}, {"source", clip}, {"expected", expected}});
  ASSERT_TRUE(submitted) << submitted.error_message();
  const std::string key = (*submitted)["key"].get<std::string>();
  Json job;
  // The job runs on after submit returns, so its state is polled every 500 ms for up to 120 s. Any
  // state but queued or running ends the loop, failures included. After a timeout job still holds
  // the last reply, which the assertion below prints.
  for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
    auto looked =
        remote_editor::request(server, Json{{"action", "lookup"}, {"source", clip}, {"expected", expected}});
    ASSERT_TRUE(looked) << looked.error_message();
    job = *looked;
    if (job["state"] != "queued" && job["state"] != "running") break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_EQ(job["state"], "ready") << job.dump();
  EXPECT_EQ(job["stage"], "Fertig");
  EXPECT_EQ(job["percent"], 100);

  // Fetching goes by the key that submit returned, not by source and expected values as the lookup
  // does.
  auto fetched = remote_editor::request(server, Json{{"action", "fetch"}, {"key", key}});
  ASSERT_TRUE(fetched) << fetched.error_message();
  editor::PackageFiles files;
  // Each entry maps a file name to base64 text, since raw bytes cannot travel in JSON. The check
  // needs the decoded bytes.
  for (const auto& [name, text] : (*fetched)["files"].items()) {
    auto bytes = base64_decode(text.get<std::string>());
    ASSERT_TRUE(bytes) << name;
    files[name] = std::move(*bytes);
  }
  EXPECT_EQ(files.size(), 18u);
  auto valid = editor::validate_editor_package(files, true);
  EXPECT_TRUE(valid) << valid.error_message();
  set_ssh_program_for_testing("");
}

}  // namespace
}  // namespace lumora::remote
