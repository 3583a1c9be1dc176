// Ratings and typed capture dates through the command table.
#include <gtest/gtest.h>

#include "editing/asset_fields_fixture.h"
#include "editing/ratings.h"

namespace lumora::editing {
namespace {

using lumora::testing::AssetFieldsTest;
using lumora::testing::text_or_null;

// Put straight into the column before a case runs. It is no date the command would accept, so
// finding it afterwards proves that a refusal wrote nothing.
constexpr const char* kUnchanged = "unverändert";

// Tries both ends of the range and their neighbours -1 and 6. INT64_MAX would show a number cut
// down to a smaller type before the check.
TEST_F(AssetFieldsTest, RatingsFromZeroToFiveAreStoredOthersRefused) {
  auto ids = add_assets(1, "rating", 2);
  struct Case {
    std::int64_t rating;
    bool accepted;
  };
  for (auto [rating, accepted] : {Case{0, true}, Case{5, true}, Case{3, true}, Case{-1, false},
                                  Case{6, false}, Case{INT64_MAX, false}}) {
    SCOPED_TRACE(rating);
    // Starts every case from 2, which none of the cases sends, so a stored rating and an untouched
    // one can be told apart.
    set_text(ids[0], "rating", "2");
    auto answer = run("set_rating", {{"id", ids[0]}, {"rating", rating}});
    if (accepted) {
      ASSERT_TRUE(answer.ok) << answer.error();
      // Success carries no value; the stored rating has to be read back from the row.
      EXPECT_EQ(answer.value, nullptr);
      EXPECT_EQ(text_of(ids[0], "rating"), std::to_string(rating));
    } else {
      ASSERT_FALSE(answer.ok);
      EXPECT_EQ(answer.error(), kRatingOutOfRange);
      EXPECT_EQ(text_of(ids[0], "rating"), "2");
    }
  }

  // An id without a row is a silent success that writes nothing.
  auto db = connect();
  // The last refused case left the row at 2, so a stray write of 4 to it would raise this sum by
  // 2.
  auto before = db::query_int(db, "SELECT total(rating) FROM assets");
  auto unknown = run("set_rating", {{"id", ids[0] + 100}, {"rating", 4}});
  ASSERT_TRUE(unknown.ok) << unknown.error();
  EXPECT_EQ(unknown.value, nullptr);
  EXPECT_EQ(db::query_int(db, "SELECT total(rating) FROM assets"), before);
}

TEST_F(AssetFieldsTest, TypedDatesAreStoredAsTypedOrRefusedWithTheFormatText) {
  auto ids = add_assets(1, "manual_captured_date", kUnchanged);
  // Leaving out the last member means accepted, so a two-part case is either stored as given or,
  // with nullopt, cleared.
  struct Case {
    std::string typed;
    std::optional<std::string> stored;  // nullopt with `refused` false: cleared
    bool refused = false;
  };
  // The text with a NUL byte is written in two pieces, because "\024" in one literal would be read
  // as a single octal character. Its length of 5 is given since the text does not end at the NUL;
  // a check that stopped there would see only "20".
  const Case cases[] = {
      // the three forms, trimmed of Unicode white space and kept as typed
      {"2024", "2024"},
      {"0000", "0000"},
      {"  02.2024\t", "02.2024"},
      {"\u00A015.08.2024\u3000\n", "15.08.2024"},
      // what a date reader also takes at these lengths: blanks before numbers, signed years
      {"01. 2.2024", "01. 2.2024"},
      {"01.2.+2024", "01.2.+2024"},
      {"01.2.-2024", "01.2.-2024"},
      {"2. 2024", "2. 2024"},
      {"2.+2024", "2.+2024"},
      // leap days
      {"29.02.2024", "29.02.2024"},
      {"29.02.2000", "29.02.2000"},
      {"29.02.2023", std::nullopt, true},
      {"29.02.1900", std::nullopt, true},
      // not a real day or month
      {"31.04.2024", std::nullopt, true},
      {"00.2024", std::nullopt, true},
      {"13.2024", std::nullopt, true},
      {"00.01.2024", std::nullopt, true},
      // a year without sign takes four digits at most, so one digit is left over
      {"1.02.02024", std::nullopt, true},
      // wrong characters, separators in the wrong place, wrong lengths
      {"202a", std::nullopt, true},
      {"+202", std::nullopt, true},
      {"2024-02", std::nullopt, true},
      {"1 .02.2024", std::nullopt, true},
      {"1.2.2024", std::nullopt, true},
      {"12345", std::nullopt, true},
      {"1.2024", std::nullopt, true},
      {"01.2.2024", std::nullopt, true},
      {"01.02.20245", std::nullopt, true},
      {"abcdefghij", std::nullopt, true},
      {std::string("20\0"
                   "24",
                   5),
       std::nullopt, true},
      // empty clears
      {"", std::nullopt},
      {" \u00A0\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("typed: \"" + c.typed + "\"");
    // Reset for each case, so the result of an earlier date cannot pass for that of the next.
    set_text(ids[0], "manual_captured_date", kUnchanged);
    auto answer = run("set_asset_manual_date", {{"assetIds", ids}, {"date", c.typed}});
    if (c.refused) {
      ASSERT_FALSE(answer.ok);
      EXPECT_EQ(answer.error(), kManualDateFormat);
      EXPECT_EQ(text_of(ids[0], "manual_captured_date"), kUnchanged);
    } else {
      ASSERT_TRUE(answer.ok) << answer.error();
      EXPECT_EQ(answer.value, nullptr);
      // A cleared date must read back as no value at all, the same as the nullopt in the table.
      EXPECT_EQ(text_or_null(text_of(ids[0], "manual_captured_date")), text_or_null(c.stored));
    }
  }
}

// Every selected row gets the date while a row outside the selection keeps its own. The selection
// comes out of order and names one id twice, and neither matters.
TEST_F(AssetFieldsTest, ADateGoesToEverySelectedAssetAndAnEmptySelectionIsAnEmptyEdit) {
  auto ids = add_assets(3, "manual_captured_date", "1999");
  // Never selected; its 1999 shows that the update is limited to the ids sent.
  auto other = add_assets(1, "manual_captured_date", "1999");
  auto answer =
      run("set_asset_manual_date", {{"assetIds", {ids[2], ids[0], ids[1], ids[0]}}, {"date", "07.2021"}});
  ASSERT_TRUE(answer.ok) << answer.error();
  for (auto id : ids) EXPECT_EQ(text_of(id, "manual_captured_date"), "07.2021");
  EXPECT_EQ(text_of(other[0], "manual_captured_date"), "1999");

  // Blanks alone count as empty after trimming, so they clear the date, here for one of the three
  // assets.
  auto cleared = run("set_asset_manual_date", {{"assetIds", {ids[1]}}, {"date", "  "}});
  ASSERT_TRUE(cleared.ok) << cleared.error();
  EXPECT_EQ(text_of(ids[1], "manual_captured_date"), std::nullopt);

  // No ids is a success that changes nothing, unlike opening files, where an empty selection is
  // refused.
  auto empty = run("set_asset_manual_date", {{"assetIds", Json::array()}, {"date", "2020"}});
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_EQ(empty.value, nullptr);
}

// These calls fail on the form of their arguments, and the error has to name the key concerned.
TEST_F(AssetFieldsTest, MissingOrMistypedArgumentsAreRefusedByTheDispatcherByKey) {
  auto ids = add_assets(1, "rating", 1);
  auto no_rating = run("set_rating", {{"id", ids[0]}});
  ASSERT_FALSE(no_rating.ok);
  EXPECT_NE(no_rating.error().find("rating"), std::string::npos) << no_rating.error();
  // A number sent as text is not converted. The last check would find 5 in place of 1 if it had
  // been.
  auto text_rating = run("set_rating", {{"id", ids[0]}, {"rating", "5"}});
  ASSERT_FALSE(text_rating.ok);
  EXPECT_NE(text_rating.error().find("`rating`"), std::string::npos) << text_rating.error();
  // Null is not a way to clear the date; that takes an empty text.
  auto null_date = run("set_asset_manual_date", {{"assetIds", ids}, {"date", nullptr}});
  ASSERT_FALSE(null_date.ok);
  EXPECT_NE(null_date.error().find("`date`"), std::string::npos) << null_date.error();
  EXPECT_EQ(text_of(ids[0], "rating"), "1");
}

}  // namespace
}  // namespace lumora::editing
