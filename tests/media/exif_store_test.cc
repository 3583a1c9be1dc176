/*
 * Checks how EXIF fields are written to a row in assets, together with the place name looked up
 * for their position. store_exif turns the position into a cell, looks in location_cache, asks the
 * geocoding service on a miss and writes the name to the row. Each test has its own database in a
 * temporary directory, and most put a fake HTTP server in place of the service and count its
 * requests. The geocoder settings are shared by the whole process, so a test must set them before
 * its first lookup and TearDown puts the defaults back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "catalog/database.h"
#include "catalog/schema.h"
#include "media/exif_store.h"
#include "platform/reverse_geocoding.h"
#include "testing/fake_http_server.h"
#include "testing/temp_dir.h"

namespace lumora::media {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;

// The literals join into one JSON text. The expected name, "Hamburg, Deutschland", is built from
// city and country; the suburb and the longer display_name must not show up in it.
const char* kHamburgAnswer =
    R"({"display_name":"Altstadt, Hamburg, Deutschland",)"
    R"("address":{"suburb":"Altstadt","city":"Hamburg","state":"Hamburg","country":"Deutschland"}})";

// A catalogue with assets, and the geocoder pointed at a fake service for the test.
class ExifStoreTest : public ::testing::Test {
 protected:
  // The times are short to keep the tests quick, but their relations matter: the 5000 ms pause
  // after an unreachable service has to outlast the loop of twenty photos that relies on it.
  void use_service(const std::string& base_url, std::chrono::milliseconds interval = 20ms) {
    platform::GeocoderSettings settings;
    settings.base_url = base_url;
    settings.min_interval = interval;
    settings.connect_timeout = 1000ms;
    settings.unreachable_pause = 5000ms;
    settings.rate_limit_pause = 500ms;
    platform::set_geocoder_settings(settings);
  }
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a connection that
  // was never opened.
  void SetUp() override {
    auto opened = open_database(dir_.file("catalog.sqlite3"));
    ASSERT_TRUE(opened.ok()) << opened.error_message();
    db_ = std::move(opened.value());
    ensure_catalog_schema(db_);
  }
  // Without this reset, a later test in the same process would inherit the address of a server
  // that is already gone.
  void TearDown() override { platform::set_geocoder_settings(platform::GeocoderSettings{}); }

  std::int64_t add_asset(const std::string& name) {
    db::execute(db_,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(?1, ?2, 'jpg', 1, 1, 1)",
                "/photos/" + name, name);
    return db_.last_insert_rowid();
  }
  // Sets the position and nothing else, so storing the result also empties the other metadata
  // columns of the row.
  static ExifFields at(double lat, double lon) {
    ExifFields f;
    f.gps_latitude = lat;
    f.gps_longitude = lon;
    return f;
  }
  // SQL cannot bind a column name as a parameter, so it is joined into the text; callers pass
  // fixed names. A NULL column comes back as nullopt.
  std::optional<std::string> text_of(std::int64_t id, const std::string& column) {
    return db::query_text(db_, "SELECT " + column + " FROM assets WHERE id=?1", id);
  }
  std::int64_t cache_rows() { return *db::query_int(db_, "SELECT COUNT(*) FROM location_cache"); }

  // The order matters: members are destroyed in reverse, so the connection closes before the
  // directory holding its file goes.
  testing::TempDir dir_;
  db::Connection db_;
};

TEST_F(ExifStoreTest, OneRequestPerCellAndTheSecondPhotoReadsTheCache) {
  FakeHttpServer fake([](const auto&) { return FakeHttpServer::Response{200, kHamburgAnswer}; });
  use_service(fake.base_url());
  std::int64_t first = add_asset("a.jpg"), second = add_asset("b.jpg");

  ExifFields fields = at(53.5501, 9.9901);
  fields.camera_make = "Canon";
  fields.captured_at = 1625423400;
  ASSERT_TRUE(store_exif(db_, first, fields).ok());
  // A cell is each degree value times 1000, rounded. 53.5504 gives 53550 and 9.9899 gives 9989.9,
  // so 9990, the same as for the first photo. Cutting off instead of rounding would give 9989 and
  // a second request.
  ASSERT_TRUE(store_exif(db_, second, at(53.5504, 9.9899)).ok());  // same cell (53550, 9990)

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request carries the first photo's own position with six decimals, not the middle of the
  // cell.
  EXPECT_EQ(requests[0].target,
            "/reverse?format=jsonv2&lat=53.550100&lon=9.990100&zoom=10&addressdetails=1&accept-language=de");
  EXPECT_EQ(requests[0].user_agent, "Lumora/1.3 (local photo catalog)");
  // rfind with start position 0 can match only at the beginning, so this is a test for the prefix.
  EXPECT_EQ(requests[0].head.rfind("GET ", 0), 0u);

  for (auto id : {first, second}) EXPECT_EQ(text_of(id, "location_name"), "Hamburg, Deutschland");
  EXPECT_EQ(
      db::query_text(db_, "SELECT location_name FROM location_cache WHERE lat_key=53550 AND lon_key=9990"),
      "Hamburg, Deutschland");
  EXPECT_EQ(text_of(first, "camera_make"), "Canon");
  EXPECT_EQ(db::query_int(db_, "SELECT captured_at FROM assets WHERE id=?1", first), 1625423400);
  EXPECT_EQ(db::query_int(db_, "SELECT metadata_version FROM assets WHERE id=?1", second), 3);
  EXPECT_TRUE(db::query_int(db_, "SELECT metadata_indexed_at FROM assets WHERE id=?1", second).has_value());
}

// The answer is valid but its address holds only a postcode, from which no name is made. The cell
// is stored with a NULL name, and such a row does not count as a hit, so the second store sends
// another request.
TEST_F(ExifStoreTest, ACellCachedWithoutNameIsAskedAgain) {
  FakeHttpServer fake([](const auto&) {
    return FakeHttpServer::Response{200, R"({"address":{"postcode":"20095"}})"};
  });
  use_service(fake.base_url());
  std::int64_t id = add_asset("a.jpg");
  ASSERT_TRUE(store_exif(db_, id, at(53.55, 10.0)).ok());
  EXPECT_EQ(text_of(id, "location_name"), std::nullopt);
  EXPECT_EQ(cache_rows(), 1);
  EXPECT_EQ(db::query_text(db_, "SELECT location_name FROM location_cache"), std::nullopt);
  ASSERT_TRUE(store_exif(db_, id, at(53.55, 10.0)).ok());
  EXPECT_EQ(fake.requests().size(), 2u);
}

// Unlike an answer without a place, a failed answer keeps its cell from being asked again in this
// session, although the cache row it leaves has no name either.
TEST_F(ExifStoreTest, FailedLookupsCacheNothingUsefulAndAreNotRepeatedThisSession) {
  struct Case {
    const char* name;
    FakeHttpServer::Response response;
  };
  const std::vector<Case> cases = {
      {"server error", {500, R"({"address":{"city":"X"}})"}},
      {"not JSON", {200, "<html>busy</html>"}},
      {"redirect is not followed", {302, "", {"Location: http://127.0.0.1:1/elsewhere"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer fake([&](const auto&) { return c.response; });
    // Each case uses the same cell and expects one request again, so neither the cache row nor the
    // memory of failed cells may carry over from the case before.
    use_service(fake.base_url());
    db_.exec("DELETE FROM location_cache");
    std::int64_t a = add_asset(std::string(c.name) + "-a"), b = add_asset(std::string(c.name) + "-b");
    ASSERT_TRUE(store_exif(db_, a, at(48.137, 11.575)).ok());
    ASSERT_TRUE(store_exif(db_, b, at(48.137, 11.575)).ok());
    EXPECT_EQ(fake.requests().size(), 1u) << "the failed cell is not asked again";
    EXPECT_EQ(text_of(a, "location_name"), std::nullopt);
    EXPECT_EQ(cache_rows(), 1);
    EXPECT_EQ(db::query_int(db_, "SELECT metadata_version FROM assets WHERE id=?1", b), 3);
    // Another cell is asked: an answered failure does not pause the service.
    ASSERT_TRUE(store_exif(db_, b, at(50.0, 8.0)).ok());
    EXPECT_EQ(fake.requests().size(), 2u);
  }
}

TEST_F(ExifStoreTest, RateLimitPausesInsteadOfCachingNoAddress) {
  // Atomic because the handler may run on a thread of the server. Only the first call is refused;
  // later ones get the normal answer.
  std::atomic<int> calls{0};
  FakeHttpServer fake([&](const auto&) {
    if (calls++ == 0) return FakeHttpServer::Response{429, "{}", {"Retry-After: 1"}};
    return FakeHttpServer::Response{200, kHamburgAnswer};
  });
  use_service(fake.base_url());
  std::int64_t id = add_asset("a.jpg");

  ASSERT_TRUE(store_exif(db_, id, at(53.55, 10.0)).ok());
  EXPECT_EQ(text_of(id, "location_name"), std::nullopt);
  EXPECT_EQ(cache_rows(), 0) << "a refusal says nothing about the cell";

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(store_exif(db_, id, at(53.55, 10.0)).ok());
  // The call must return without waiting for the pause to end, and the request count below shows
  // that nothing was sent.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "paused requests fail at once";
  EXPECT_EQ(fake.requests().size(), 1u);

  // Longer than the one second named in Retry-After and than the 500 ms rate_limit_pause, so the
  // pause is over under either.
  std::this_thread::sleep_for(1100ms);
  ASSERT_TRUE(store_exif(db_, id, at(53.55, 10.0)).ok());
  EXPECT_EQ(fake.requests().size(), 2u) << "the same cell is asked once the pause is over";
  EXPECT_EQ(text_of(id, "location_name"), "Hamburg, Deutschland");
}

TEST_F(ExifStoreTest, AnUnreachableServiceDoesNotCostEveryPhotoAWait) {
  use_service("http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port()));
  // This first failure starts the pause. The photos below then fail at once instead of each trying
  // to connect, and as the service said nothing about their cells, no cache rows are written.
  EXPECT_EQ(platform::lookup_coarse_place_name(1.0, 1.0).outcome, platform::PlaceLookup::Outcome::Failed);
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    ExifFields f = at(10.0 + i, 20.0);  // every photo in a cell of its own
    std::int64_t id = add_asset("p" + std::to_string(i));
    ASSERT_TRUE(store_exif(db_, id, f).ok());
    EXPECT_EQ(text_of(id, "location_name"), std::nullopt);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
  EXPECT_EQ(cache_rows(), 0);
}

TEST_F(ExifStoreTest, TimeLimitEndsASlowRequest) {
  // The answer is held back for 2000 ms. The bound of 1500 ms below lies between that and the 200
  // ms limit, so simply waiting for the answer cannot pass.
  FakeHttpServer fake([](const auto&) { return FakeHttpServer::Response{200, kHamburgAnswer, {}, 2000ms}; });
  use_service(fake.base_url());
  auto started = std::chrono::steady_clock::now();
  platform::GeocoderReply reply = platform::geocoder_get(fake.base_url() + "/reverse", "test", 200ms);
  EXPECT_EQ(reply.status, platform::GeocoderStatus::Unreachable);
  EXPECT_FALSE(reply.error.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST_F(ExifStoreTest, OversizedAnswersAreRejected) {
  FakeHttpServer fake([](const auto&) {
    return FakeHttpServer::Response{200, R"({"address":{"city":")" + std::string(5000, 'x') + R"("}})"};
  });
  platform::GeocoderSettings settings;
  settings.base_url = fake.base_url();
  settings.min_interval = 0ms;
  // The answer is well-formed JSON with a city of 5000 letters, so it can be refused only for its
  // size.
  settings.max_response_bytes = 1000;
  platform::set_geocoder_settings(settings);
  EXPECT_EQ(platform::geocoder_get(fake.base_url() + "/reverse", "test", 2000ms).status,
            platform::GeocoderStatus::InvalidAnswer);
}

TEST_F(ExifStoreTest, RequestsOfAllThreadsAreSpacedAndNeverOverlap) {
  FakeHttpServer fake([](const auto&) { return FakeHttpServer::Response{200, kHamburgAnswer, {}, 30ms}; });
  use_service(fake.base_url(), 150ms);
  std::vector<std::thread> threads;
  // Every thread asks for a cell of its own, latitudes 40 to 43, so no lookup can be served by
  // another's answer. The index is captured by value because the loop goes on changing it.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([i] { platform::lookup_coarse_place_name(40.0 + i, 3.0); });
  for (auto& t : threads) t.join();
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  // An answer takes 30 ms and the interval is 150 ms, so arrivals lie at least 180 ms apart only
  // if the interval counts from the end of the previous request. Counted from its start, 150 ms
  // would be enough.
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_GE(requests[i].arrived - requests[i - 1].arrived, 150ms + 30ms);
}

TEST_F(ExifStoreTest, NoRequestWhileAWriteTransactionIsOpen) {
  FakeHttpServer fake([](const auto&) { return FakeHttpServer::Response{200, kHamburgAnswer}; });
  use_service(fake.base_url());
  std::int64_t lazy = add_asset("lazy.jpg"), prepared = add_asset("prepared.jpg");

  // A network wait inside a write transaction would keep other writers locked out, so the name is
  // fetched before the transaction opens and handed to store_exif as a finished place.
  ExifPlace place = resolve_exif_place(db_, at(53.55, 10.0));  // looked up first ...
  EXPECT_EQ(place.name, "Hamburg, Deutschland");
  {
    db::Transaction tx(db_);  // ... then written
    ASSERT_TRUE(store_exif(db_, prepared, at(53.55, 10.0), place).ok());
    // No place is passed here and the cell is not cached, so the row is stored without a name
    // instead of sending a request from within the transaction.
    ASSERT_TRUE(store_exif(db_, lazy, at(-33.9, 18.4)).ok());  // uncached cell: cache only
    tx.commit();
  }
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(text_of(prepared, "location_name"), "Hamburg, Deutschland");
  EXPECT_EQ(text_of(lazy, "location_name"), std::nullopt);
  EXPECT_EQ(cache_rows(), 1);
}

TEST_F(ExifStoreTest, AddressSurvivesTheSamePositionAndGoesWithAChangedOne) {
  FakeHttpServer fake([](const auto&) { return FakeHttpServer::Response{200, kHamburgAnswer}; });
  use_service(fake.base_url());
  std::int64_t id = add_asset("a.jpg");
  // The address is put in by plain SQL, so the test controls when one is there for store_exif to
  // keep or clear.
  auto set_address = [&] {
    db::execute(db_, "UPDATE assets SET location_address='Rathausmarkt 1' WHERE id=?1", id);
  };

  ASSERT_TRUE(store_exif(db_, id, at(53.55, 10.0)).ok());
  set_address();
  ASSERT_TRUE(store_exif(db_, id, at(53.55, 10.0)).ok());
  EXPECT_EQ(text_of(id, "location_address"), "Rathausmarkt 1");

  // 10.0001 still rounds to cell 10000, so the name stays valid, yet the address must go: it is
  // tied to the exact position and not to the cell.
  ASSERT_TRUE(store_exif(db_, id, at(53.55, 10.0001)).ok());
  EXPECT_EQ(text_of(id, "location_address"), std::nullopt) << "a moved position";

  set_address();
  ASSERT_TRUE(store_exif(db_, id, ExifFields{}).ok());
  EXPECT_EQ(text_of(id, "location_address"), std::nullopt) << "GPS removed from the file";
  EXPECT_EQ(text_of(id, "location_name"), std::nullopt);

  set_address();
  // The old position is NULL here. A plain SQL comparison with NULL is never true, so the check
  // for a change has to treat NULL as a value of its own.
  ASSERT_TRUE(store_exif(db_, id, at(53.55, 10.0)).ok());
  EXPECT_EQ(text_of(id, "location_address"), std::nullopt) << "GPS added to the file";
}

TEST_F(ExifStoreTest, RecordsWithoutAUsablePositionNeverTouchTheCacheOrService) {
  FakeHttpServer fake([](const auto&) { return FakeHttpServer::Response{200, kHamburgAnswer}; });
  use_service(fake.base_url());
  std::int64_t id = add_asset("a.jpg");
  // Keys 53550 and 10000 are the cell of 53.55, 10.0. The stored name differs from the server's
  // answer, so the check below shows that it came from the cache.
  db::execute(db_, "INSERT INTO location_cache VALUES(53550, 10000, 'Alt', 1)");
  ASSERT_TRUE(store_exif(db_, id, at(53.55, 10.0)).ok());
  EXPECT_EQ(text_of(id, "location_name"), "Alt");

  const double nan = std::numeric_limits<double>::quiet_NaN();
  ExifFields only_latitude;  // as a two-element longitude leaves it
  only_latitude.gps_latitude = 53.55;
  // Half a position, NaN and infinity all count as no position. The first pass also shows that the
  // name stored before is cleared.
  for (const ExifFields& f :
       {only_latitude, at(nan, 10.0), at(53.55, std::numeric_limits<double>::infinity())}) {
    ASSERT_TRUE(store_exif(db_, id, f).ok());
    EXPECT_EQ(text_of(id, "location_name"), std::nullopt);
  }
  EXPECT_EQ(fake.requests().size(), 0u);
  EXPECT_EQ(cache_rows(), 1);
}

TEST_F(ExifStoreTest, UnreadableExifClearsEveryColumnAndMarksTheRowRead) {
  std::int64_t id = add_asset("a.jpg");
  db_.exec(
      "UPDATE assets SET captured_at=5, camera_make='A', camera_model='B', lens='C', iso='D', aperture='E', "
      "shutter='F', focal_length='G', gps_area='H', location_name='I'");
  // Empty fields overwrite the old values instead of leaving them alone. The row still gets
  // version 3, the same as after a successful read.
  ASSERT_TRUE(store_exif(db_, id, ExifFields{}).ok());
  db::Statement s(
      db_,
      "SELECT captured_at, camera_make, camera_model, lens, iso, aperture, shutter, focal_length, "
      "gps_latitude, gps_longitude, gps_area, location_name, metadata_version FROM assets WHERE id=?1");
  s.bind(1, id);
  ASSERT_TRUE(s.step());
  // Columns 0 to 11 are the metadata values in the order of the SELECT, and column 12 is the
  // version. A column added to the list shifts these numbers.
  for (int col = 0; col < 12; ++col) EXPECT_TRUE(s.is_null(col)) << col;
  EXPECT_EQ(s.int64(12), 3);
}

TEST_F(ExifStoreTest, AFailedUpdateReturnsTheDatabaseText) {
  // The trigger fires on UPDATE only, so add_asset can still insert its row. RAISE(ABORT) undoes
  // the statement, and its message must come back in the status unchanged.
  db_.exec("CREATE TRIGGER refuse BEFORE UPDATE ON assets BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  std::int64_t id = add_asset("a.jpg");
  ExifFields f;
  f.camera_make = "Canon";
  Status status = store_exif(db_, id, f);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error_message(), "gesperrt");
  EXPECT_EQ(text_of(id, "camera_make"), std::nullopt);
}

}  // namespace
}  // namespace lumora::media
