// The time tree: the three levels in their blocks, labels, the local-time rule under two time zones,
// out-of-range dates, and that every bucket's count is what its time scope lists.
#include "browse/time_buckets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "browse/asset_listing.h"
#include "browse/catalog_rows.h"
#include "testing/temp_dir.h"

namespace lumora::browse {
namespace {

using testing::insert_asset;

// Sets TZ for the test's duration and restores it afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::string summary(const std::vector<TimeBucket>& buckets) {
  std::string out;
  for (const auto& b : buckets) {
    out += b.key + "<" + b.parent_key.value_or("-") + ">" + b.label + "/" + b.level + "=" +
           std::to_string(b.asset_count) + " ";
  }
  return out;
}

class TimeBucketsTest : public ::testing::Test {
 protected:
  TimeBucketsTest() : db(testing::new_catalog(path())) {}
  std::string path() const { return dir.file("c.sqlite3"); }

  void add(std::optional<std::int64_t> captured, std::int64_t modified = 1700000000, bool trashed = false) {
    Json row = {{"path", "/F/" + std::to_string(++n) + ".jpg"}, {"modified_at", modified}};
    if (captured) row["captured_at"] = *captured;
    if (trashed) row["trash_original_path"] = "/F/x.jpg";
    row["manual_captured_date"] = "1999-01-01";  // never consulted
    insert_asset(db, row);
  }

  // Every bucket's count must be what the time scope of its key lists.
  void expect_scopes_agree(const std::vector<TimeBucket>& buckets) {
    for (const auto& b : buckets) {
      AssetScope scope;
      scope.time_key = b.key;
      EXPECT_EQ(count_assets_for_scope(path(), scope).value(), b.asset_count) << b.key;
    }
  }

  testing::TempDir dir;
  db::Connection db;
  int n = 0;
};

TEST_F(TimeBucketsTest, YearsThenMonthsThenDaysNewestFirstWithTheirLabels) {
  TimeZone zone("UTC");
  EXPECT_TRUE(list_time_buckets_from_connection(db).value().empty());
  add(1715947200);                    // 2024-05-17 12:00
  add(1715950800);                    // 2024-05-17 13:00
  add(std::nullopt, 1717243200);      // 2024-06-01 12:00, by its modification time
  add(1717243200, 1717243200, true);  // trashed: nowhere
  add(-30629664000 + 43200);          // 0999-05-21: four digits with a leading zero
  add(1000000000000000);              // beyond SQLite's dates: counted nowhere
  auto buckets = list_time_buckets_from_connection(db).value();
  EXPECT_EQ(summary(buckets),
            "2024<->2024/year=3 0999<->0999/year=1 "
            "2024-06<2024>June 2024/month=1 2024-05<2024>May 2024/month=2 0999-05<0999>May 0999/month=1 "
            "2024-06-01<2024-06>01.06.2024/day=1 2024-05-17<2024-05>17.05.2024/day=2 "
            "0999-05-21<0999-05>21.05.0999/day=1 ");
  expect_scopes_agree(buckets);
}

TEST_F(TimeBucketsTest, TheDateIsTheComputersLocalDate) {
  add(1704065400);  // 2023-12-31 23:30 UTC
  struct Case {
    const char* zone;
    std::string first;
  };
  for (const Case& c : {Case{"Europe/Berlin", "2024-01-01"}, Case{"America/New_York", "2023-12-31"}}) {
    TimeZone zone(c.zone);
    auto buckets = list_time_buckets_from_connection(db).value();
    ASSERT_EQ(buckets.size(), 3u) << c.zone;
    EXPECT_EQ(buckets[2].key, c.first) << c.zone;
    expect_scopes_agree(buckets);
  }
}

// The days as SQLite dates every medium one by one, the rule the tree must give.
std::map<std::string, std::int64_t> days_dated_one_by_one(db::Connection& db) {
  std::map<std::string, std::int64_t> days;
  db::Statement s(db,
                  "SELECT date(COALESCE(captured_at, modified_at), 'unixepoch', 'localtime') AS d, COUNT(*) "
                  "FROM assets WHERE trash_original_path IS NULL GROUP BY d");
  while (s.step()) {
    if (!s.is_null(0) && s.text(0).size() == 10) days[s.text(0)] = s.int64(1);
  }
  return days;
}

std::map<std::string, std::int64_t> day_buckets(const std::vector<TimeBucket>& buckets) {
  std::map<std::string, std::int64_t> days;
  for (const auto& b : buckets) {
    if (b.level == "day") days[b.key] = b.asset_count;
  }
  return days;
}

TEST_F(TimeBucketsTest, DaysAreThoseOfDatingEachMediumAcrossClockChangesAndOddOffsets) {
  // Four days around dates where clocks change at midnight (São Paulo 2018), by half an hour (Lord
  // Howe), at the usual hours (Berlin, New York), beside the epoch, 2038 and far years SQLite maps
  // to others for the local time: every 1799 s, and a second before and at every quarter hour.
  const std::int64_t anchors[] = {1541289600, 1711846800, 1730000000,  1538870400, 1554566400,
                                  0,          2147472000, -2208988800, 4102444800, -30629664000};
  db::Transaction batch(db);
  for (std::int64_t anchor : anchors) {
    for (std::int64_t t = anchor - 2 * 86400; t < anchor + 2 * 86400; t += 1799) add(t);
    for (std::int64_t t = anchor - 2 * 86400; t < anchor + 2 * 86400; t += 900) {
      add(t - 1);
      add(t);
    }
  }
  insert_asset(db, {{"path", "/F/real.jpg"}, {"captured_at", 1715947199.5}});
  insert_asset(db, {{"path", "/F/text.jpg"}, {"captured_at", "gestern"}});
  add(-1000000000000000);
  add(1000000000000000);
  batch.commit();
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "America/Sao_Paulo",
                           "Australia/Lord_Howe", "Asia/Kathmandu"}) {
    TimeZone tz(zone);
    auto buckets = list_time_buckets_from_connection(db).value();
    EXPECT_EQ(day_buckets(buckets), days_dated_one_by_one(db)) << zone;
  }
}

TEST_F(TimeBucketsTest, ACatalogueSpreadThinOverManyDaysGivesTheSameDays) {
  TimeZone zone("Europe/Berlin");
  db::Transaction batch(db);
  for (int i = 0; i < 3000; ++i) add(std::int64_t{900000000} + i * 3 * 86400 + (i % 7) * 3600);
  for (int i = 0; i < 100; ++i) add(std::int64_t{1700000000} + i);
  batch.commit();
  auto buckets = list_time_buckets_from_connection(db).value();
  EXPECT_EQ(day_buckets(buckets), days_dated_one_by_one(db));
  EXPECT_EQ(day_buckets(buckets).size(), 3001u);
}

}  // namespace
}  // namespace lumora::browse
