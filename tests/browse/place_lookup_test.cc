// The place lookup and the address backfill against a fake geocoder on loopback: request forms, the
// place paths made of the answers, the failure texts, and the backfill's cells, guards and events.
#include <gtest/gtest.h>

#include <thread>

#include "browse/catalog_rows.h"
#include "browse/place_lookup.h"
#include "platform/background_jobs.h"
#include "platform/opener.h"
#include "platform/reverse_geocoding.h"
#include "shell/dispatch_support.h"
#include "testing/fake_http_server.h"
#include "testing/temp_dir.h"

namespace lumora::shell {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FakeHttpServer;
using lumora::testing::insert_asset;

// Drives the place commands through the same dispatcher the app uses, in a headless runtime with a
// temporary catalogue, while a local HTTP server plays the geocoding service. A test first points
// the geocoder settings at its server, then calls a command and compares the answer, the recorded
// requests and the catalogue rows. The settings apply to the whole process, so the fixture puts
// the defaults back after each test. The backfill runs in the background: tests start it, poll its
// progress until it stops running, and only then read its results and events.
class RecordingOpener : public platform::UriOpener {
 public:
  std::vector<std::string> opened;
  Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return success();
  }
};

// Each test gets its own data directory, runtime and catalogue. The catalogue exists only after
// initialize_app has run, so the constructor calls that first and then opens a connection of its
// own to the same file, for inserting photos and reading cells.
class PlaceLookupTest : public ::testing::Test {
 protected:
  PlaceLookupTest()
      : app(lumora::testing::paths_in((dir.path() / "data").string())), dispatcher(build_command_table()) {
    auto init = call("initialize_app");
    EXPECT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    db = open_database(state->db_path).value();
  }
  // A backfill may still be running when a test ends early. It is given up to 10 seconds to finish
  // while the runtime and the directory still exist, and only then are the settings reset for the
  // next test.
  ~PlaceLookupTest() override {
    platform::wait_for_background_jobs(10s);
    platform::set_geocoder_settings(platform::GeocoderSettings{});
  }

  // Must be called before the command under test. The pauses are cut down so that tests run
  // quickly; only the pause after a refusal keeps a noticeable 300 ms.
  void use(const FakeHttpServer& server, std::chrono::milliseconds interval = 0ms) {
    platform::GeocoderSettings settings;
    settings.base_url = server.base_url();
    settings.min_interval = interval;
    settings.rate_limit_pause = 300ms;
    settings.unreachable_pause = 0ms;
    platform::set_geocoder_settings(settings);
  }
  lumora::testing::Answer call(const std::string& command, Json args = Json::object()) {
    return lumora::testing::call(dispatcher, app, command, std::move(args));
  }
  Json progress() { return call("location_address_progress").value; }
  // Polls for about 10 seconds (1000 rounds of 10 ms). If the job still runs then, the last
  // progress is returned, so the caller's comparison fails instead of the test hanging.
  Json wait_for_end() {
    for (int i = 0; i < 1000; ++i) {
      Json p = progress();
      if (!p["running"].get<bool>()) return p;
      std::this_thread::sleep_for(10ms);
    }
    return progress();
  }
  std::vector<Json> location_events() {
    std::vector<Json> out;
    for (const auto& e : app.events_named("location-progress")) out.push_back(e.payload);
    return out;
  }

  // Declared first because the runtime's paths are made from it; it is therefore also destroyed
  // last, after the connection and the runtime that use files in it.
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
  db::Connection db;
};

// City and state differ only in case, so the path must hold the place once: "Deutschland ›
// Hamburg". The road is no level of the path.
const char* kHamburg =
    R"({"display_name":"Rathausmarkt 1, Hamburg, Deutschland",)"
    R"("address":{"road":"Rathausmarkt","city":"hamburg","state":"Hamburg","country":"Deutschland"}})";

TEST_F(PlaceLookupTest, RequestsAndThePlacePathsOfTheirAnswers) {
  FakeHttpServer server([](const FakeHttpServer::Request& r) -> FakeHttpServer::Response {
    if (r.target.starts_with("/reverse")) return {200, kHamburg};
    // Four hits give two places. The spaces around " Bayern " are trimmed, which makes the second
    // hit's path equal to the first, and the first label stays. A hit with only a road has no path
    // and is dropped; one without a display name uses its path as the label.
    return {
        200,
        R"([{"display_name":"Erste","address":{"country":"Deutschland","state":" Bayern ","town":"Füssen"}},)"
        R"({"display_name":"Zweite","address":{"country":"Deutschland","state":"Bayern","town":"Füssen"}},)"
        R"({"display_name":"Nur Straße","address":{"road":"Hauptstraße"}},)"
        R"({"address":{"country":"Österreich"}}])"};
  });
  use(server);
  EXPECT_EQ(call("resolve_location", {{"query", "  "}}).value, Json::array());
  // A latitude without a longitude is no position, so the blank query decides and nothing is sent.
  EXPECT_EQ(call("resolve_location", {{"query", ""}, {"latitude", 53.55}}).value, Json::array());
  EXPECT_TRUE(server.requests().empty());

  // With both coordinates given the query text is ignored: "egal" appears nowhere in the request.
  auto reverse = call("resolve_location", {{"query", "egal"}, {"latitude", 53.55}, {"longitude", -0.1278}});
  ASSERT_TRUE(reverse.ok) << reverse.error();
  EXPECT_EQ(reverse.value.dump(),
            R"([{"path":"Deutschland › Hamburg","label":"Rathausmarkt 1, Hamburg, Deutschland"}])");
  auto search = call("resolve_location", {{"query", " Füssen & Schwangau "}});
  ASSERT_TRUE(search.ok) << search.error();
  EXPECT_EQ(search.value.dump(), R"([{"path":"Deutschland › Bayern › Füssen","label":"Erste"},)"
                                 R"({"path":"Österreich","label":"Österreich"}])");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target,
            "/reverse?format=jsonv2&lat=53.550000&lon=-0.127800&zoom=18&addressdetails=1&accept-language=de");
  // The query is trimmed and encoded; a bare "&" would end the q parameter after "Füssen".
  EXPECT_EQ(requests[1].target,
            "/search?format=jsonv2&q=F%C3%BCssen+%26+Schwangau&limit=5&addressdetails=1&accept-language=de");
  EXPECT_EQ(requests[0].user_agent, "Lumora/9.1 (local photo catalog; user-triggered place lookup)");
}

TEST_F(PlaceLookupTest, FailuresNameWhatWentWrong) {
  // An empty prefix marks the case that is no failure: the service answered properly but knows no
  // such place, which gives an empty list.
  struct Case {
    FakeHttpServer::Response response;
    std::string prefix;
  };
  for (const Case& c : {Case{{503, "{}"}, "Ortsdienst antwortet nicht: "},
                        Case{{200, "kein json"}, "Ortsantwort ist ungültig: "},
                        Case{{200, std::string(2u << 20, ' ')}, "Ortsantwort ist ungültig: "},
                        Case{{200, R"({"error":"Unable to geocode"})"}, ""}}) {
    // The handler holds a reference to c, which is fine because the server is destroyed at the end
    // of each round, before c moves on. Each round needs a new use() for its new server.
    FakeHttpServer server([&](const FakeHttpServer::Request&) { return c.response; });
    use(server);
    auto answer = call("resolve_location", {{"query", "Ort"}});
    if (c.prefix.empty()) {
      EXPECT_EQ(answer.value, Json::array());
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(answer.error().starts_with(c.prefix)) << answer.error();
    }
  }
  // Nothing listens on this port, so the connection itself fails. That has its own text, apart
  // from a service that answers with an error status.
  platform::GeocoderSettings closed;
  closed.base_url = "http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port());
  closed.unreachable_pause = 0ms;
  platform::set_geocoder_settings(closed);
  auto offline = call("resolve_location", {{"query", "Ort"}});
  EXPECT_TRUE(offline.error().starts_with("Ortsdienst nicht erreichbar: ")) << offline.error();
}

TEST_F(PlaceLookupTest, TheMapOpensOnlyForValidCoordinates) {
  auto opener = std::make_shared<RecordingOpener>();
  // Registered before the first call so that the command finds this opener and no real browser is
  // started.
  app.manage<platform::UriOpener>(opener);
  // The limits themselves are valid; the calls below lie just outside them, such as 90.000001.
  EXPECT_TRUE(call("open_map_coordinates", {{"latitude", 90}, {"longitude", -180}}).ok);
  for (double bad : {90.000001, -90.5}) {
    EXPECT_EQ(call("open_map_coordinates", {{"latitude", bad}, {"longitude", 0}}).error(),
              "Ungültige Koordinaten");
  }
  EXPECT_EQ(call("open_map_coordinates", {{"latitude", 0}, {"longitude", 180.1}}).error(),
            "Ungültige Koordinaten");
  // Only the valid call may reach the opener; the three rejected ones must fail before it.
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_TRUE(opener->opened[0].ends_with("/maps/search/?api=1&query=90.0000000,-180.0000000"))
      << opener->opened[0];
}

TEST_F(PlaceLookupTest, BackfillAsksOncePerCellAndNeverOverwritesAnAddress) {
  // Atomic because the server's handler counts while the test runs on its own thread.
  std::atomic<int> served{0};
  FakeHttpServer server([&](const FakeHttpServer::Request& r) -> FakeHttpServer::Response {
    ++served;
    if (r.target.find("lat=10.") != std::string::npos) return {500, "{}"};  // one cell fails
    if (r.target.find("lat=20.") != std::string::npos) return {200, R"({"error":"sea"})"};
    return {200, R"({"display_name":"  Markt 1, Ort  "})"};
  });
  use(server);
  std::vector<std::int64_t> same;
  for (int i = 0; i < 10; ++i) {
    // The ten latitudes run from 50.0001 to 50.00046, close enough to share one cell, so one
    // answer fills all ten. Photo 3 holds only spaces as its address, which counts as missing.
    same.push_back(insert_asset(db, {{"path", "/F/s" + std::to_string(i) + ".jpg"},
                                     {"gps_latitude", 50.0001 + i * 0.00004},
                                     {"gps_longitude", 8.0},
                                     {"location_address", i == 3 ? Json("   ") : Json(nullptr)}}));
  }
  auto typed = insert_asset(db, {{"path", "/F/u.jpg"},
                                 {"gps_latitude", 51.0},
                                 {"gps_longitude", 8.0},
                                 {"location_address", "Von Hand"}});
  // Two photos in the failing cell: its failure is shared like an answer, so the second photo
  // causes no further request.
  for (int i = 0; i < 2; ++i) {
    insert_asset(
        db, {{"path", "/F/f" + std::to_string(i) + ".jpg"}, {"gps_latitude", 10.0}, {"gps_longitude", 1.0}});
  }
  insert_asset(db, {{"path", "/F/sea.jpg"}, {"gps_latitude", 20.0}, {"gps_longitude", 1.0}});
  // This photo and the next are left out of the count: one is in the trash, the other has a
  // latitude but no longitude.
  insert_asset(
      db,
      {{"path", "/F/t.jpg"}, {"gps_latitude", 30.0}, {"gps_longitude", 1.0}, {"trash_original_path", "/x"}});
  insert_asset(db, {{"path", "/F/half.jpg"}, {"gps_latitude", 30.0}});
  // Ten in the shared cell, two in the failing one and one at sea. The address typed by hand is
  // not missing.
  EXPECT_EQ(call("missing_location_address_count").value, 13);

  ASSERT_TRUE(call("start_location_address_backfill").ok);
  Json end = wait_for_end();
  EXPECT_EQ(end["message"], "Präziser Adressabgleich fertig: 10 Adressen ergänzt, 3 ohne Ergebnis");
  EXPECT_EQ(end["discovered"], 13);
  EXPECT_EQ(end["processed"], 13);
  EXPECT_TRUE(end["current_file"].is_null());
  EXPECT_EQ(served.load(), 3);  // one per cell
  for (auto id : same) {
    EXPECT_EQ(db::query_text(db, "SELECT location_address FROM assets WHERE id=?1", id), "Markt 1, Ort");
  }
  EXPECT_EQ(db::query_text(db, "SELECT location_address FROM assets WHERE id=?1", typed), "Von Hand");
  // The failed photos and the one at sea keep their empty address, so they still count as missing
  // and a later run can ask for them.
  EXPECT_EQ(call("missing_location_address_count").value, 3);
  auto requests = server.requests();
  EXPECT_EQ(requests[0].user_agent, "Lumora/9.1 (local photo catalog; user-requested address backfill)");
  // The request carries the first photo's own coordinates, not a rounded position of the cell.
  EXPECT_EQ(requests[0].target,
            "/reverse?format=jsonv2&lat=50.000100&lon=8.000000&zoom=18&addressdetails=1&accept-language=de");

  // Events: the start, the loop's beginning, every 5th image, the end.
  EXPECT_TRUE(app.wait_for_events("location-progress", 5));
  std::vector<std::string> messages;
  for (const auto& e : location_events()) messages.push_back(e["message"]);
  // With 13 photos the steps of five fall at 5 and 10; the end is reported by the closing message
  // instead of a "13 von 13".
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Adressabgleich wird vorbereitet …", "Ermittle Adressen aus Koordinaten – 0 von 13",
                          "Ermittle Adressen aus Koordinaten – 5 von 13",
                          "Ermittle Adressen aus Koordinaten – 10 von 13",
                          "Präziser Adressabgleich fertig: 10 Adressen ergänzt, 3 ohne Ergebnis"}));
}

TEST_F(PlaceLookupTest, BackfillWaitsOutARefusalAndCanBeCancelled) {
  std::atomic<int> served{0};
  FakeHttpServer server([&](const FakeHttpServer::Request&) -> FakeHttpServer::Response {
    // Only the very first request is refused; the run has to sit out the pause set in use() and
    // then repeat it.
    if (++served == 1) return {429, "{}"};
    return {200, R"({"display_name":"Ort"})", {}, 150ms};
  });
  use(server);
  // The photos lie a whole degree apart, so each needs its own request. At 150 ms per answer the
  // run takes about six seconds, long enough for the cancellation to arrive in the middle.
  for (int i = 0; i < 40; ++i) {
    insert_asset(
        db,
        {{"path", "/F/" + std::to_string(i) + ".jpg"}, {"gps_latitude", 1.0 + i}, {"gps_longitude", 1.0}});
  }
  ASSERT_TRUE(call("start_location_address_backfill").ok);
  EXPECT_EQ(call("start_location_address_backfill").error(), "Der Adressabgleich läuft bereits");
  while (progress()["imported"].get<int>() < 2) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(call("cancel_location_address_backfill").ok);
  Json end = wait_for_end();
  EXPECT_TRUE(end["cancelled"].get<bool>());
  EXPECT_EQ(end["failed"], 0);  // the refused first image was asked again, not given up
  // Cancelling must not count photos that were never answered: whatever was processed also got its
  // address.
  EXPECT_EQ(end["processed"], end["imported"]);
  EXPECT_LT(end["processed"].get<int>(), 40);
  EXPECT_EQ(end["message"], "Adressabgleich abgebrochen: " + std::to_string(end["imported"].get<int>()) +
                                " Adressen gespeichert");
}

TEST_F(PlaceLookupTest, UnnamedPhotosAreCountedWithTheReasonTheServiceGaveNone) {
  insert_asset(db, {{"path", "/F/named.jpg"},
                    {"gps_latitude", 1.0},
                    {"gps_longitude", 1.0},
                    {"location_name", "Hamburg, Deutschland"}});
  insert_asset(db, {{"path", "/F/address.jpg"},
                    {"gps_latitude", 2.0},
                    {"gps_longitude", 1.0},
                    {"location_address", "Markt 1, Ort"}});
  // A name of spaces names nothing, so this photo counts as unnamed together with a.jpg and b.jpg,
  // which makes three. A photo without coordinates or in the trash is not counted.
  insert_asset(
      db, {{"path", "/F/blank.jpg"}, {"gps_latitude", 3.0}, {"gps_longitude", 1.0}, {"location_name", "  "}});
  insert_asset(db, {{"path", "/F/a.jpg"}, {"gps_latitude", 4.0}, {"gps_longitude", 1.0}});
  insert_asset(db, {{"path", "/F/b.jpg"}, {"gps_latitude", 5.0}, {"gps_longitude", 1.0}});
  insert_asset(db, {{"path", "/F/nogps.jpg"}});
  insert_asset(
      db,
      {{"path", "/F/t.jpg"}, {"gps_latitude", 6.0}, {"gps_longitude", 1.0}, {"trash_original_path", "/x"}});
  auto status = call("unnamed_place_status");
  ASSERT_TRUE(status.ok) << status.error();
  EXPECT_EQ(status.value.dump(), R"({"unnamed_count":3,"problem":null})");

  // A service that refuses: every lookup fails, and the reason names the service and its answer.
  FakeHttpServer refusing([](const FakeHttpServer::Request&) { return FakeHttpServer::Response{403, "{}"}; });
  use(refusing);
  ASSERT_TRUE(call("start_location_address_backfill").ok);
  // The backfill also visits the photo named at its import, which has no address yet.
  EXPECT_EQ(wait_for_end()["message"], "Präziser Adressabgleich fertig: 0 Adressen ergänzt, 4 ohne Ergebnis");
  EXPECT_EQ(call("unnamed_place_status").value["problem"],
            "Der Ortsdienst " + refusing.base_url() + " lehnt die Anfrage ab (HTTP-Status 403)");

  // No service at all: the run ends soon although the gate pauses after the first failed connection,
  // and a new start (the pane's "try again") asks again at once.
  platform::GeocoderSettings closed;
  closed.base_url = "http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port());
  closed.min_interval = 0ms;
  // Far longer than the 5 seconds allowed below, so a run that waited out this pause, or a second
  // start still held back by it, would fail the test.
  closed.unreachable_pause = 60s;
  platform::set_geocoder_settings(closed);
  for (int run = 0; run < 2; ++run) {
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(call("start_location_address_backfill").ok);
    // After the first failed connection the remaining photos are counted as failed too, so all
    // four are accounted for.
    EXPECT_EQ(wait_for_end()["failed"], 4);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    std::string problem = call("unnamed_place_status").value["problem"];
    EXPECT_TRUE(problem.starts_with("Keine Verbindung zum Ortsdienst " + closed.base_url + " (")) << problem;
  }

  // Once the service answers again the reason is gone and the photos are named.
  FakeHttpServer answering([](const FakeHttpServer::Request&) {
    return FakeHttpServer::Response{200, R"({"display_name":"Ort"})"};
  });
  use(answering);
  ASSERT_TRUE(call("start_location_address_backfill").ok);
  // The photo with an imported name is among the four, as its address was still empty. For the
  // others the new address is enough to count as named.
  EXPECT_EQ(wait_for_end()["imported"], 4);
  EXPECT_EQ(call("unnamed_place_status").value.dump(), R"({"unnamed_count":0,"problem":null})");
}

TEST_F(PlaceLookupTest, RequestsOfTheWholeProcessAreSpacedApart) {
  FakeHttpServer server([](const FakeHttpServer::Request&) { return FakeHttpServer::Response{200, "[]"}; });
  use(server, 1100ms);
  for (int i = 0; i < 2; ++i)
    insert_asset(
        db,
        {{"path", "/F/" + std::to_string(i) + ".jpg"}, {"gps_latitude", 1.0 + i}, {"gps_longitude", 1.0}});
  ASSERT_TRUE(call("start_location_address_backfill").ok);
  // Sent while the backfill may still be asking, to show that both share one spacing and do not
  // each keep their own.
  ASSERT_TRUE(call("resolve_location", {{"query", "Ort"}}).ok);
  wait_for_end();
  auto requests = server.requests();
  // One request for each of the two photos, which lie in different cells, and one for the search.
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    // The limit is 50 ms below the configured 1100 ms because the times are taken on arrival at
    // the server, where small delays can shorten a gap.
    EXPECT_GE(requests[i].arrived - requests[i - 1].arrived, 1050ms) << i;
  }
}

// The catalogue is empty, so there is nothing to ask and no fake server is set up. The run must
// still report its start, the loop's beginning and its end.
TEST_F(PlaceLookupTest, ACatalogueWithoutSuchImagesFinishesAtOnce) {
  ASSERT_TRUE(call("start_location_address_backfill").ok);
  EXPECT_EQ(wait_for_end()["message"], "Präziser Adressabgleich fertig: 0 Adressen ergänzt, 0 ohne Ergebnis");
  // Waits for the third event before counting, since the progress may show the end before the last
  // event has been recorded.
  EXPECT_TRUE(app.wait_for_events("location-progress", 3));
  EXPECT_EQ(location_events().size(), 3u);
}

}  // namespace
}  // namespace lumora::shell
