// The time tree: the three levels in their blocks, labels, the local-time rule under two time zones,
// out-of-range dates, and that every bucket's count is what its time scope lists.
#include "browse/time_buckets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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

}  // namespace
}  // namespace lumora::browse
