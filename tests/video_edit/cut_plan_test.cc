// Cut plans: snapping to cut points, the order of the plan's checks, and video_cut_plan through the
// dispatcher on a clip with a keyframe every 0.4 s.
#include "video_edit/cut_plan.h"

#include <gtest/gtest.h>

#include "video_edit_fixture.h"

namespace lumora::video_edit {
namespace {

using audio_edit::AudioRegion;
using testing_support::VideoEditCommand;

const std::string kBetween =
    " liegt zwischen denselben Schlüsselbildern. Für diesen kurzen Ausschnitt bitte Neucodierung "
    "einschalten.";
const std::string kHdr =
    "HDR-Neucodierung wird in dieser Schnittfassung noch nicht unterstützt. Bitte ohne Neucodierung "
    "exportieren, "
    "damit die HDR-Farben erhalten bleiben.";

TEST(SnapRegion, ToTheNearestCutPointOrKeptWhenReencoded) {
  const CutPoints k = {0, 4, 8, 12};
  const double d = 12;
  const struct {
    AudioRegion region;
    bool reencode;
    std::optional<AudioRegion> planned;  // nothing: refused as too short
  } cases[] = {
      {{5, 10, 1}, false, AudioRegion{4, 8, 1}},
      {{6, 10, 2}, false, AudioRegion{4, 8, 2}},               // a tie takes the earlier point
      {{6.0001, 9.9999, 2}, false, std::nullopt},              // both ends snap to 8
      {{11.9995, 12, 3}, false, std::nullopt},                 // the end stays at 12, the start snaps to 12
      {{0.5, 11.9991, 4}, false, AudioRegion{0, 11.9991, 4}},  // an end within 1 ms of the end is kept
      {{0.5, 11.9989, 4}, false, AudioRegion{0, 12, 4}},
      {{1, 1.5, 5}, false, std::nullopt},
      {{1, 1.5, 5}, true, AudioRegion{1, 1.5, 5}},
      {{3, 12.04, 6}, true, AudioRegion{3, 12, 6}},
      {{3, 12.04, 6}, false, AudioRegion{4, 12, 6}},
      {{-1, 30, 7}, false, AudioRegion{0, 12, 7}},  // before the first and after the last point
      {{8, 9, 8}, false, std::nullopt},
      {{11.999995, 12, 9}, true, std::nullopt},  // too short even re-encoded
  };
  for (const auto& c : cases) {
    auto planned = snap_region_to_keyframes(c.region, c.reencode, k, d);
    std::string what = std::to_string(c.region.start) + "–" + std::to_string(c.region.end) +
                       (c.reencode ? " re-encoded" : " copied");
    if (c.planned) {
      ASSERT_TRUE(planned.ok()) << what << ": " << planned.error_message();
      EXPECT_EQ(*planned, *c.planned) << what;
    } else {
      EXPECT_EQ(planned.error_message(), "Bereich " + std::to_string(c.region.number) + kBetween) << what;
    }
  }
}

TEST(CutPlan, ChecksRegionsThenHdrThenPlansInInputOrder) {
  editor::VideoEditInfo info;
  info.duration = 12;
  info.hdr = true;
  // No such file: a plan that looked for cut points would fail on it.
  const std::string nowhere = "/nowhere/clip.mp4";
  EXPECT_EQ(cut_plan(nowhere, {}, info, true).error_message(), "Bitte mindestens einen Bereich auswählen");
  EXPECT_EQ(cut_plan(nowhere, {{0, 1, 1}}, info, true).error_message(), kHdr);
  EXPECT_EQ(cut_plan(nowhere, {{0, 1, 1}}, info, false).error_message(),
            "No such file or directory (os error 2)");

  lumora::testing::TempDir dir;
  std::string video = dir.write("clip.mp4", "x");
  keyframe_cache().insert(file_state(video).value(), {0, 4, 8, 12});
  auto copied = cut_plan(video, {{1, 5, 1}, {5, 10, 2}, {10.5, 11, 4}}, info, false);
  EXPECT_EQ(copied.error_message(), "Bereich 4" + kBetween) << "the first refusal ends the plan";
  auto overlapping = cut_plan(video, {{1, 5, 1}, {5, 10, 3}}, info, false);
  ASSERT_TRUE(overlapping.ok()) << overlapping.error_message();
  EXPECT_EQ(*overlapping, (std::vector<AudioRegion>{{0, 4, 1}, {4, 8, 3}}));
  info.hdr = false;
  EXPECT_EQ(cut_plan(video, {{1, 5, 1}, {5, 12.03, 3}}, info, true).value(),
            (std::vector<AudioRegion>{{1, 5, 1}, {5, 12, 3}}));
}

TEST_F(VideoEditCommand, CutPlanOfARealClip) {
  std::string video = copy_clip("g10.mp4", "clip.mp4");
  auto id = add_asset(video);
  // A region before the second keyframe shrinks to nothing; then one from near the start, one in the
  // middle, one to the end.
  Json regions = Json::parse(R"([{"start":0.1,"end":0.15,"number":1}])");
  EXPECT_EQ(call("video_cut_plan", {{"assetId", id}, {"regions", regions}, {"reencode", false}}).error(),
            "Bereich 1" + kBetween);
  EXPECT_TRUE(store_for(video).read(kCutpointsFileName, editor::editor_data::kCutpointsCap))
      << "the cut points are in the package";
  EXPECT_TRUE(store_for(video).read(editor::kVideoInfoFileName, editor::editor_data::kVideoInfoCap));

  regions =
      Json::parse(R"([[0.1,1.3,1],{"start":1.5,"end":2.1,"number":2},{"start":3.5,"end":4.0,"number":5}])");
  auto copied = call("video_cut_plan", {{"assetId", id}, {"regions", regions}, {"reencode", false}});
  ASSERT_TRUE(copied.ok) << copied.error();
  ASSERT_EQ(copied.value.size(), 3u);
  const double expected[][3] = {{0, 1.2, 1}, {1.6, 2.0, 2}, {3.6, 4.0, 5}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copied.value[i].size(), 3u);
    EXPECT_NEAR(copied.value[i]["start"].get<double>(), expected[i][0], 1e-9) << i;
    EXPECT_NEAR(copied.value[i]["end"].get<double>(), expected[i][1], 1e-9) << i;
    EXPECT_EQ(copied.value[i]["number"], static_cast<std::uint64_t>(expected[i][2])) << i;
  }
  EXPECT_EQ(scans(), 1) << "the plan takes the list the command made sure of";

  auto reencoded = call("video_cut_plan", {{"assetId", id}, {"regions", regions}, {"reencode", true}});
  ASSERT_TRUE(reencoded.ok) << reencoded.error();
  EXPECT_EQ(
      reencoded.value.dump(),
      R"([{"start":0.1,"end":1.3,"number":1},{"start":1.5,"end":2.1,"number":2},{"start":3.5,"end":4.0,"number":5}])");

  EXPECT_EQ(
      call("video_cut_plan",
           {{"assetId", id}, {"regions", Json::parse(R"([{"start":1,"number":1}])")}, {"reencode", false}})
          .error(),
      "invalid args `regions` for command `video_cut_plan`: missing field `end`");
  EXPECT_EQ(call("video_cut_plan",
                 {{"assetId", id}, {"regions", Json::parse(R"([[1,2,3],[2,9,4]])")}, {"reencode", true}})
                .error(),
            "Bitte gültige, zeitlich geordnete Bereiche innerhalb der Audiodatei wählen");
}

}  // namespace
}  // namespace lumora::video_edit
