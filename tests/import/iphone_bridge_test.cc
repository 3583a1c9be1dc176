// The device bridge over a folder that stands in for a phone, and over libgphoto2 without a phone.
#include "import/iphone_bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "core/base64.h"
#include "import/iphone_folder_device.h"
#include "import/iphone_gphoto2.h"
#include "import/iphone_phone_support.h"
#include "testing/temp_dir.h"

namespace lumora::import {
namespace {

using namespace std::chrono_literals;
using testing_support::days_ago_ms;
using testing_support::FolderPhone;

// Parsing throws on text that is not JSON, so a malformed reply fails the test even where the
// parsed value is thrown away.
Json reply(const std::string& text) { return Json::parse(text); }

// Each test describes the phone in the manifest, calls save(), and then drives the session, whose
// replies are JSON texts. Files are addressed by the ids the last listing gave out, which is why
// most tests list first. Downloads go to a target folder beside the phone's folder, not inside it.
class BridgeTest : public ::testing::Test {
 protected:
  // The waits are short so that cases without a phone or without an answer finish quickly. The
  // 2000 ms delays set in the thumbnail and delete tests must outlast the waits those functions
  // use, so raising the values here can turn the expected time-outs into ordinary answers.
  BridgeTest()
      : phone(dir.path() / "phone"),
        session(std::make_unique<FolderConnector>(phone.root().string()),
                BridgeWaits{300ms, 600ms, 2000ms, 600ms}) {
    std::filesystem::create_directories(target());
  }
  std::string target() const { return (dir.path() / "target").string(); }

  // The order of these members matters: they are built from top to bottom, phone needs the path of
  // dir, and session needs the root of phone. Destruction runs the other way, so the session ends
  // before the folder it reads goes away.
  lumora::testing::TempDir dir;
  FolderPhone phone;
  IPhoneSession session;
};

TEST_F(BridgeTest, ListingShowsRecentFilesWithIdsCountingOnlyListedOnes) {
  phone.manifest["name"] = "iPhone von Kim";
  phone.manifest["catalogPercent"] = 42;
  // Three calendar months span at most 92 days, so a file 122 days old is past the cutoff on
  // whatever day the test runs, and those of one or two days are well within it.
  phone
      .add("DCIM/100APPLE/IMG_0001.JPG", "new",
           {{"createdAt", days_ago_ms(2)}, {"width", 4032}, {"height", 3024}})
      .add("DCIM/100APPLE/IMG_0002.JPG", "four months", {{"createdAt", days_ago_ms(122)}})
      .add("DCIM/100APPLE/IMG_0003.MOV", "undated", {{"type", "public.jpeg"}, {"duration", 12.5}})
      .add("DCIM/100APPLE/IMG_0004.mp4", "mp4", {{"createdAt", days_ago_ms(1)}})
      .add("DCIM/100APPLE/clip", "typed",
           {{"createdAt", days_ago_ms(1)}, {"type", "com.apple.quicktime-movie"}})
      .add("DCIM/100APPLE/IMG_0006.HEIC", "renamed", {{"createdAt", days_ago_ms(1)}, {"originalName", ""}});
  phone.save();

  auto listing = reply(session.list());
  EXPECT_EQ(listing["deviceName"], "iPhone von Kim");
  EXPECT_EQ(listing["catalogPercent"], 42);
  const Json& files = listing["files"];
  ASSERT_EQ(files.size(), 5u);
  // The four-month-old photo is cut off and takes no id.
  std::vector<std::string> ids, names;
  for (const auto& f : files) {
    ids.push_back(f["id"]);
    names.push_back(f["filename"]);
  }
  // Six files were added and five are listed. IMG_0003.MOV is third in the manifest but gets
  // file-1, because the numbering runs over the listed files and not over the positions on the
  // device.
  EXPECT_EQ(ids, (std::vector<std::string>{"file-0", "file-1", "file-2", "file-3", "file-4"}));
  // The file named clip has no extension and is listed on the strength of its type. IMG_0006.HEIC
  // has an empty originalName, so its name comes from the last part of its path.
  EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0003.MOV", "IMG_0004.mp4", "clip",
                                             "IMG_0006.HEIC"}));
  // The content "new" is three bytes long.
  EXPECT_EQ(files[0]["fileSize"], 3);
  EXPECT_EQ(files[0]["width"], 4032);
  EXPECT_EQ(files[0]["height"], 3024);
  EXPECT_EQ(files[1]["createdAt"], 0);  // no date: listed, at 0
  EXPECT_EQ(files[1]["duration"], 12.5);
  // Video: an upper-case .MOV whose type lacks "movie", an .mp4, a movie type; a HEIC is not.
  std::vector<bool> videos;
  for (const auto& f : files) videos.push_back(f["isVideo"]);
  EXPECT_EQ(videos, (std::vector<bool>{false, true, true, true, false}));
  EXPECT_FALSE(files[0].contains("downloaded"));
}

TEST_F(BridgeTest, UnnamedDeviceListsAsIPhoneAndOldPhoneListsNothing) {
  // The file needs an old date here, since a file without any date would be listed. The reply must
  // then still carry an empty array, not null or a missing key.
  phone.add("DCIM/a.jpg", "x", {{"createdAt", days_ago_ms(125)}});
  phone.save();
  auto listing = reply(session.list());
  EXPECT_EQ(listing["deviceName"], "iPhone");
  EXPECT_EQ(listing["catalogPercent"], 100);
  EXPECT_EQ(listing["files"], Json::array());
}

TEST_F(BridgeTest, EveryFunctionWithoutPhoneOrLockedGivesItsMessage) {
  // The id file-0 was never listed in this test. The state of the device must therefore be
  // reported before the id is looked up, or the last three functions would complain about an
  // unknown file instead.
  auto all_replies = [&] {
    return std::vector<std::string>{session.list(), session.thumbnail("file-0", 10, 10),
                                    session.download({"file-0"}, target()), session.remove({"file-0"})};
  };
  // Whole objects are compared, so the reply may hold nothing besides the error; a download, for
  // instance, must not add its list of failed files here.
  for (const auto& text : all_replies())
    EXPECT_EQ(reply(text), Json({{"error", std::string(kNoDeviceMessage)}})) << text;
  phone.manifest["locked"] = true;
  phone.save();
  for (const auto& text : all_replies())
    EXPECT_EQ(reply(text), Json({{"error", std::string(kLockedMessage)}})) << text;
}

TEST_F(BridgeTest, ThumbnailIsAtLeastEightyPixelsAndDeviceFailuresAreWorded) {
  phone.add_jpeg("DCIM/big.jpg", 400, 200)
      .add("DCIM/broken.jpg", "not a picture")
      .add("DCIM/refused.jpg", "x", {{"thumbnailError", "Gerät beschäftigt"}});
  phone.save();
  // The listing is what makes file-0 to file-2 known to the session; without it the requests below
  // would be answered as for file-9.
  reply(session.list());

  // The picture is 400 × 200. A request for 40 × 40 is raised to 80 and gives 80 × 40. The request
  // for 300 × 100 further down gives 300 × 150, so the longer side fills 300 and the smaller
  // requested side is no limit.
  auto small = reply(session.thumbnail("file-0", 40, 40));
  ASSERT_TRUE(small.contains("data")) << small;
  auto bytes = base64_decode(small["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(testing_support::image_size(*bytes), (std::pair<int, int>{80, 40}));
  auto wide = reply(session.thumbnail("file-0", 300, 100));
  EXPECT_EQ(testing_support::image_size(*base64_decode(wide["data"].get<std::string>())),
            (std::pair<int, int>{300, 150}));

  // A picture that cannot be decoded gets the general message, while an error text supplied by the
  // device, as for file-1's neighbour file-2, is passed on unchanged.
  EXPECT_EQ(reply(session.thumbnail("file-1", 80, 80))["error"],
            "Vorschau vom iPhone konnte nicht geladen werden.");
  EXPECT_EQ(reply(session.thumbnail("file-2", 80, 80))["error"], "Gerät beschäftigt");
  EXPECT_EQ(reply(session.thumbnail("file-9", 80, 80))["error"],
            "Die Datei ist auf dem iPhone nicht mehr verfügbar. Bitte Liste aktualisieren.");
  // A device that does not answer within the wait.
  phone.manifest["delays"] = {{"thumbnail", 2000}};
  phone.save();
  auto started = Clock::now();
  EXPECT_EQ(reply(session.thumbnail("file-0", 80, 80))["error"],
            "Vorschau vom iPhone konnte nicht geladen werden.");
  // The device would answer after 2000 ms. A reply within 1500 ms shows that the session gave up
  // by itself and did not just receive a late answer.
  EXPECT_LT(Clock::now() - started, 1500ms);
}

TEST_F(BridgeTest, DownloadNeverReplacesAndReportsWhatFailed) {
  phone.add("DCIM/IMG_0001.JPG", "photo")
      .add("DCIM/IMG_0002.JPG", "other", {{"downloadError", "Lesefehler"}});
  phone.save();
  reply(session.list());
  std::ofstream(target() + "/IMG_0001.JPG") << "mine";

  // One success is enough for a reply without an error. The id file-7 was never listed, so it is
  // reported as the id itself, whereas a listed file that fails is reported by its filename, as
  // IMG_0002.JPG is below.
  auto mixed = reply(session.download({"file-0", "file-7"}, target()));
  EXPECT_EQ(mixed, Json({{"downloaded", 1}, {"failed", {"file-7"}}}));
  // The same file is fetched a second time on purpose: IMG_0001.JPG and IMG_0001 (1).JPG are both
  // taken by now, so the copy has to move on to (2).
  auto again = reply(session.download({"file-0"}, target()));
  EXPECT_EQ(again["downloaded"], 1);
  std::ifstream mine(target() + "/IMG_0001.JPG"), first(target() + "/IMG_0001 (1).JPG"),
      second(target() + "/IMG_0001 (2).JPG");
  std::string a, b, c;
  mine >> a;
  first >> b;
  second >> c;
  EXPECT_EQ(a, "mine");
  EXPECT_EQ(b, "photo");
  EXPECT_EQ(c, "photo");

  EXPECT_EQ(reply(session.download({"file-1"}, target())),
            Json({{"error", "Keine Datei konnte vom iPhone geladen werden."}, {"failed", {"IMG_0002.JPG"}}}));
  EXPECT_EQ(reply(session.download({}, target()))["error"], "Keine Datei konnte vom iPhone geladen werden.");
  EXPECT_EQ(reply(session.download({"file-0"}, (dir.path() / "missing").string())),
            Json({{"error", "Der gewählte Zielordner ist nicht beschreibbar."}}));
  // Nothing but the downloads themselves is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target())) ++entries;
  EXPECT_EQ(entries, 3u);
}

TEST_F(BridgeTest, DeviceNamesCannotLeaveTheDestination) {
  phone.add("DCIM/x.jpg", "x", {{"originalName", "../../escape.jpg"}});
  phone.save();
  reply(session.list());
  EXPECT_EQ(reply(session.download({"file-0"}, target()))["downloaded"], 1);
  // Each slash of the device's name has become an underscore and the dots stay, which turns
  // "../../escape.jpg" into the single file name ".._.._escape.jpg" inside the target.
  EXPECT_TRUE(std::filesystem::exists(target() + "/.._.._escape.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.jpg"));
}

TEST_F(BridgeTest, DeleteCountsWhatTheDeviceDeleted) {
  phone.add("DCIM/a.jpg", "a").add("DCIM/b.jpg", "b").add("DCIM/c.jpg", "c", {{"deleteFails", true}});
  phone.save();
  reply(session.list());
  EXPECT_EQ(reply(session.remove({"file-9"}))["error"],
            "Keine der ausgewählten Dateien ist noch auf dem iPhone verfügbar.");
  EXPECT_EQ(reply(session.remove({"file-2"}))["error"],
            "Keine der ausgewählten Dateien konnte auf dem iPhone gelöscht werden.");
  // Only a.jpg can be deleted: file-2 is refused by the device and file-8 is unknown. As long as
  // one deletion succeeds, the others show only through the lower count, with no error and no list
  // of failures.
  EXPECT_EQ(reply(session.remove({"file-0", "file-2", "file-8"})), Json({{"deleted", 1}}));
  EXPECT_FALSE(phone.has("DCIM/a.jpg"));
  EXPECT_TRUE(phone.has("DCIM/b.jpg"));
  EXPECT_TRUE(phone.has("DCIM/c.jpg"));
}

TEST_F(BridgeTest, DeleteErrorsAndTimeOutDeleteNothing) {
  phone.add("DCIM/a.jpg", "a").add("DCIM/b.jpg", "b");
  phone.manifest["deleteError"] = "Speicher schreibgeschützt";
  phone.save();
  reply(session.list());
  EXPECT_EQ(reply(session.remove({"file-0"}))["error"], "Speicher schreibgeschützt");
  // An empty error text still counts as a failure and gets the general wording. The key therefore
  // has to be erased, not emptied, before the time-out case below.
  phone.manifest["deleteError"] = "";
  phone.save();
  EXPECT_EQ(reply(session.remove({"file-0"}))["error"], "Löschen auf dem iPhone fehlgeschlagen.");
  // No answer within the wait is an error, never a count of deleted files.
  phone.manifest.erase("deleteError");
  phone.manifest["delays"] = {{"delete", 2000}};
  phone.save();
  EXPECT_EQ(reply(session.remove({"file-0", "file-1"})),
            Json({{"error", std::string(kDeleteTimeoutMessage)}}));
  EXPECT_TRUE(phone.has("DCIM/a.jpg"));
  EXPECT_TRUE(phone.has("DCIM/b.jpg"));
}

TEST_F(BridgeTest, PhotoAddedInFrontMakesTheListedIdsStale) {
  phone.add("DCIM/old.jpg", "old", {{"createdAt", days_ago_ms(3)}}).add("DCIM/older.jpg", "older");
  phone.save();
  ASSERT_EQ(reply(session.list())["files"][0]["filename"], "old.jpg");
  phone.add_front("DCIM/new.jpg", "new", {{"createdAt", days_ago_ms(0)}});
  phone.save();

  // file-0 was old.jpg when listed; the device now has new.jpg first.
  EXPECT_EQ(reply(session.remove({"file-0"})), Json({{"error", std::string(kChangedMessage)}}));
  // Taken as positions, these two ids would now mean new.jpg and old.jpg, and a photo the user
  // never saw listed would be deleted. One stale id is enough to refuse the whole request.
  EXPECT_EQ(reply(session.remove({"file-0", "file-1"})), Json({{"error", std::string(kChangedMessage)}}));
  EXPECT_TRUE(phone.has("DCIM/new.jpg"));
  EXPECT_TRUE(phone.has("DCIM/old.jpg"));
  EXPECT_TRUE(phone.has("DCIM/older.jpg"));
  // The failed entry carries the name from the listing, old.jpg, and not that of the file now in
  // its place.
  EXPECT_EQ(reply(session.download({"file-0"}, target())),
            Json({{"error", std::string(kChangedMessage)}, {"failed", {"old.jpg"}}}));

  // A new listing knows the new order.
  ASSERT_EQ(reply(session.list())["files"][1]["filename"], "old.jpg");
  EXPECT_EQ(reply(session.remove({"file-1"})), Json({{"deleted", 1}}));
  EXPECT_FALSE(phone.has("DCIM/old.jpg"));
  EXPECT_TRUE(phone.has("DCIM/new.jpg"));
}

TEST_F(BridgeTest, BrokenConnectionIsReportedAndTheDeviceLookedForAgain) {
  phone.add("DCIM/a.jpg", "a");
  phone.manifest["interrupt"] = {{"download", "Kabel gezogen"}};
  phone.save();
  reply(session.list());
  EXPECT_EQ(reply(session.download({"file-0"}, target())),
            Json({{"error", "Die iPhone-Verbindung wurde unterbrochen: Kabel gezogen"}}));
  // The ids belonged to the device that went away.
  phone.manifest.erase("interrupt");
  phone.save();
  // The phone is reachable again, but without a new listing file-0 is unknown, so it comes back as
  // a bare id instead of as a.jpg.
  EXPECT_EQ(reply(session.download({"file-0"}, target()))["failed"], Json({"file-0"}));

  // A manifest that cannot be read properly is reported in the same way as a broken connection,
  // with the detail after the colon.
  phone.manifest["files"][0]["createdAt"] = "gestern";
  phone.save();
  EXPECT_EQ(reply(session.list())["error"],
            "Die iPhone-Verbindung wurde unterbrochen: device.json: `createdAt` ist keine ganze Zahl");
}

TEST_F(BridgeTest, ManifestPathsStayInsideTheFolder) {
  // The file outside really exists, so the error must come from the path leaving the folder and
  // not from a missing file.
  std::ofstream(dir.path() / "outside.jpg") << "keep";
  phone.manifest["files"] = Json::array({Json{{"path", "../outside.jpg"}}});
  phone.save();
  EXPECT_EQ(reply(session.list())["error"],
            "Die iPhone-Verbindung wurde unterbrochen: device.json: ungültiger Pfad ../outside.jpg");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside.jpg"));
}

TEST(BridgeCutoff, ThreeCalendarMonthsBackClampedToTheMonthsEnd) {
  // The expected times are built with timegm, that is in UTC. With the local zone set to UTC as
  // well, a cutoff worked out in local time gives the same instants, free of daylight saving
  // shifts.
  setenv("TZ", "UTC", 1);
  tzset();
  auto at = [](int y, int m, int d) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    return std::chrono::system_clock::from_time_t(timegm(&t));
  };
  auto ms = [&](int y, int m, int d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at(y, m, d).time_since_epoch()).count();
  };
  // Each row holds a date and its expected cutoff. 31 May falls back to 28 February, or to the
  // 29th in the leap year 2024; 10 February crosses into the previous year; 31 January keeps its
  // day, as October has 31. The time of day stays at noon.
  struct Case {
    int y, m, d, cy, cm, cd;
  } cases[] = {{2026, 12, 15, 2026, 9, 15},
               {2026, 5, 31, 2026, 2, 28},
               {2024, 5, 31, 2024, 2, 29},
               {2026, 2, 10, 2025, 11, 10},
               {2026, 1, 31, 2025, 10, 31}};
  for (const auto& c : cases) {
    EXPECT_EQ(listing_cutoff_ms(at(c.y, c.m, c.d)), ms(c.cy, c.cm, c.cd)) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(BridgeGphoto2, WithoutACameraEveryFunctionSaysNoPhoneAtOnce) {
  // Nothing on the bus is not worth the device wait: the tab shows its failure within seconds.
  IPhoneSession session(std::make_unique<Gphoto2Connector>(200ms),
                        BridgeWaits{20000ms, 20000ms, 20000ms, 20000ms});
  auto started = Clock::now();
  EXPECT_EQ(Json::parse(session.list()), Json({{"error", std::string(kNoDeviceMessage)}}));
  EXPECT_EQ(Json::parse(session.remove({"file-0"})), Json({{"error", std::string(kNoDeviceMessage)}}));
  // The limit covers both calls together, so even a single full wait of 20 seconds would break it.
  EXPECT_LT(Clock::now() - started, 5000ms);
}

TEST(BridgeFolderPhone, AMissingStandInFolderSaysNoPhoneAtOnce) {
  lumora::testing::TempDir dir;
  // The folder is never created, and the long waits make any waiting for it exceed the limit of
  // two seconds.
  IPhoneSession session(std::make_unique<FolderConnector>((dir.path() / "nowhere").string()),
                        BridgeWaits{20000ms, 20000ms, 20000ms, 20000ms});
  auto started = Clock::now();
  EXPECT_EQ(Json::parse(session.list()), Json({{"error", std::string(kNoDeviceMessage)}}));
  EXPECT_LT(Clock::now() - started, 2000ms);
}

TEST(BridgeFunctions, RepliesAreFreshTextsFromTheFolderPhone) {
  FolderPhone phone = testing_support::process_phone();
  phone.add("DCIM/a.jpg", "a", {{"createdAt", days_ago_ms(1)}});
  phone.save();
  // The reply belongs to the caller and is handed back through lmi_iphone_free. The session behind
  // these functions outlives a single call: the delete below accepts the id that this listing gave
  // out.
  char* listing = lmi_iphone_list();
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(Json::parse(listing)["files"][0]["id"], "file-0");
  lmi_iphone_free(listing);
  const char* ids[] = {"file-0"};
  char* deleted = lmi_iphone_delete(ids, 1);
  EXPECT_EQ(Json::parse(deleted), Json({{"deleted", 1}}));
  lmi_iphone_free(deleted);
  EXPECT_FALSE(phone.has("DCIM/a.jpg"));
  // No TempDir owns this phone's folder in the test, so it is removed by hand.
  std::filesystem::remove_all(phone.root());
}

}  // namespace
}  // namespace lumora::import
