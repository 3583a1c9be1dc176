// Keyword lists, their edits and their undo snapshots through the command table.
#include "editing/keywords.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "editing/asset_fields_fixture.h"
#include "editing/ratings.h"

namespace lumora::editing {
namespace {

using lumora::testing::AssetFieldsTest;
using lumora::testing::text_or_null;
using Words = std::vector<std::string>;

// Commas, semicolons and line breaks separate; white space around a word is dropped, the Unicode
// kinds such as U+00A0 and U+3000 included. Words equal in lower case count as one and the first
// spelling wins: "Äpfel, äpfel; ÄPFEL" leaves "Äpfel". Space inside a word is kept as typed, so
// one blank and two make different keywords.
TEST(ParseKeywordList, SplitsTrimsAndKeepsTheFirstSpellingOfEachWord) {
  struct Case {
    std::string text;
    Words words;
  };
  const Case cases[] = {
      {"Strand, Meer;Sonne\nUrlaub", {"Strand", "Meer", "Sonne", "Urlaub"}},
      {"  a ,, ;\n b ;", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"\u00A0Nebel\u3000,\u2003Wald", {"Nebel", "Wald"}},
      {"Äpfel, äpfel; ÄPFEL", {"Äpfel"}},
      {"Ωmega, ωMEGA, Жук, жук", {"Ωmega", "Жук"}},
      // the full lower case of "İ" is "i̇", so it meets "i̇" but not a plain "i"
      {"İstanbul, i\u0307stanbul, istanbul", {"İstanbul", "istanbul"}},
      // lower case is no case folding: "STRASSE" stays apart from "Straße"
      {"Straße, STRASSE, strasse", {"Straße", "STRASSE"}},
      // accents count
      {"Café, cafe", {"Café", "cafe"}},
      {"blauer Himmel, Blauer  himmel", {"blauer Himmel", "Blauer  himmel"}},
      {",;\n \t", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_keyword_list(c.text), c.words);
  }
  // An empty list is stored as NULL and not as an empty text. Otherwise the words are joined with
  // a comma and a blank, the canonical form the tests below expect back.
  EXPECT_EQ(stored_keyword_list({}), std::nullopt);
  EXPECT_EQ(stored_keyword_list({"a", "b c"}), "a, b c");
}

TEST_F(AssetFieldsTest, SettingAndAppendingKeywordsStoresTheCanonicalList) {
  struct Case {
    // nullopt stands for NULL in the column, here and in `stored`; an empty text is a different
    // old value and has a case of its own.
    std::optional<std::string> old;
    std::string keywords;
    bool append;
    std::optional<std::string> stored;
  };
  // Replacing ignores the old text, and a list of nothing but separators clears it. Appending
  // reads the old text through the same rules, so it tidies even when it adds nothing: "B,  a
  // ;c;;" with "" becomes "B, a, c". A word already present keeps its old spelling and place.
  const Case cases[] = {
      {std::nullopt, "Strand; Meer\nSonne, strand", false, "Strand, Meer, Sonne"},
      {"alt", " ,; \n", false, std::nullopt},
      {"alt", "", false, std::nullopt},
      {"B,  a ;c;;", "", true, "B, a, c"},
      {"Meer, Strand", "strand, Sonne", true, "Meer, Strand, Sonne"},
      {"Äpfel", "äpfel", true, "Äpfel"},
      {std::nullopt, "Äpfel, äpfel", true, "Äpfel"},
      {"", "x;y", true, "x, y"},
  };
  // Two assets, so that an edit reaching just the first of the selection would fail.
  auto ids = add_assets(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keywords + (c.append ? " appended to " : " replacing ") + c.old.value_or("NULL"));
    // The cases share the same rows, so each one writes its starting text first and does not
    // depend on the case before.
    for (auto id : ids) set_text(id, "keywords", c.old);
    auto answer =
        run("set_asset_keywords", {{"assetIds", ids}, {"keywords", c.keywords}, {"append", c.append}});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, nullptr);
    for (auto id : ids) EXPECT_EQ(text_or_null(text_of(id, "keywords")), text_or_null(c.stored));
  }
}

// Which of the two lists is empty after parsing picks the operation: neither means exchange, an
// empty replacement means remove, an empty previous means add. A lone ";" parses to nothing and so
// counts as empty.
TEST_F(AssetFieldsTest, ModifyingRemovesAddsOrExchangesSingleKeywords) {
  struct Case {
    std::optional<std::string> old;
    std::string previous, replacement;
    std::optional<std::string> stored;
  };
  // For "B, A, C" with A to B, the exchange gives B, B, C and the second B falls away. For "A, B"
  // with A to "b", the new word stands first, so its spelling stays and the old "B" goes. A word
  // that is not there changes no keyword, but the list is still rewritten: "Birnen;;Kiwi " becomes
  // "Birnen, Kiwi".
  const Case cases[] = {
      // exchange: in place, paired by position, collapsing into an equal keyword's first place
      {"B, A, C", "A", "B", "B, C"},
      {"A, B, C", "a; c", "X, Y", "X, B, Y"},
      {"A, B", "A", "b", "b"},
      {"Äpfel, Birnen", "ÄPFEL", "Quitten", "Quitten, Birnen"},
      {"Birnen", "Äpfel", "Quitten", "Birnen"},
      // remove
      {"Äpfel, Birnen", "äpfel", "", "Birnen"},
      {"Äpfel", "ÄPFEL", "", std::nullopt},
      {"Birnen;;Kiwi ", "Mango", "", "Birnen, Kiwi"},
      {std::nullopt, "Mango", "", std::nullopt},
      // add
      {std::nullopt, "", "Neu, neu", "Neu"},
      {"Alt", "", "alt, Neu", "Alt, Neu"},
      {"b;a", ";", "\nc", "b, a, c"},
  };
  auto ids = add_assets(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old.value_or("NULL") + ": \"" + c.previous + "\" -> \"" + c.replacement + "\"");
    for (auto id : ids) set_text(id, "keywords", c.old);
    auto answer = run("modify_asset_keywords",
                      {{"assetIds", ids}, {"previous", c.previous}, {"replacement", c.replacement}});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, nullptr);
    for (auto id : ids) EXPECT_EQ(text_or_null(text_of(id, "keywords")), text_or_null(c.stored));
  }
}

TEST_F(AssetFieldsTest, RefusedEditsChangeNothing) {
  // The stored text is not canonical on purpose. An edit that was refused but still wrote the list
  // back would turn " a ,A" into "a", which a tidy starting text would hide.
  auto ids = add_assets(2, "keywords", " a ,A");
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // The length of 10 covers four letters, the NUL and five letters; without it the string would
  // end at "Wald" and nothing would be refused.
  const std::string nul_text("Wald\0Wiese", 10);
  // The counts are compared after parsing: "b, c, C" is two keywords, not three, and still does
  // not pair with the single "a". A NUL is refused in either list, whether it is to be written or
  // looked for.
  const Case cases[] = {
      {"modify_asset_keywords", {{"previous", " , "}, {"replacement", ";"}}, kNoKeywordGiven},
      {"modify_asset_keywords", {{"previous", "a, b"}, {"replacement", "c"}}, kKeywordCountsDiffer},
      {"modify_asset_keywords", {{"previous", "a"}, {"replacement", "b, c, C"}}, kKeywordCountsDiffer},
      {"set_asset_keywords", {{"keywords", nul_text}, {"append", false}}, kKeywordHoldsNul},
      {"modify_asset_keywords", {{"previous", ""}, {"replacement", nul_text}}, kKeywordHoldsNul},
      {"modify_asset_keywords", {{"previous", nul_text}, {"replacement", "x"}}, kKeywordHoldsNul},
  };
  // Taken by value because the ids are added to the arguments here.
  for (auto c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    c.args["assetIds"] = ids;
    auto answer = run(c.command, c.args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error);
    for (auto id : ids) EXPECT_EQ(text_of(id, "keywords"), " a ,A");
  }
}

// Every refusal that needs no catalogue comes first: here the catalogue cannot be opened at all.
TEST_F(AssetFieldsTest, ChecksThatNeedNoCatalogueComeBeforeItIsOpened) {
  // The folder "fehlt" is not created, so opening the catalogue fails. A command that opened it
  // before checking its arguments would answer with that failure instead of the expected one.
  app.try_state<CatalogState>()->db_path = (dir.path() / "fehlt" / "catalog.sqlite3").string();
  struct Case {
    std::string command;
    Json args;
    std::optional<std::string> error;  // nullopt: answers null
  };
  // The last three differ from refused or ordinary edits by their empty selection alone: they
  // answer null, which also shows that the selection is looked at before the keyword lists and
  // before the catalogue.
  const Case cases[] = {
      {"set_rating", {{"id", 1}, {"rating", 6}}, kRatingOutOfRange},
      {"set_asset_manual_date", {{"assetIds", {1}}, {"date", "31.02.2024"}}, kManualDateFormat},
      {"modify_asset_keywords", {{"assetIds", {1}}, {"previous", ""}, {"replacement", ""}}, kNoKeywordGiven},
      // an empty selection answers at once, even with lists that would be refused
      {"modify_asset_keywords",
       {{"assetIds", Json::array()}, {"previous", ""}, {"replacement", ""}},
       std::nullopt},
      {"modify_asset_keywords",
       {{"assetIds", Json::array()}, {"previous", "a"}, {"replacement", "b, c"}},
       std::nullopt},
      {"set_asset_keywords",
       {{"assetIds", Json::array()}, {"keywords", "a"}, {"append", true}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto answer = run(c.command, c.args);
    if (c.error) {
      ASSERT_FALSE(answer.ok);
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_TRUE(answer.ok) << answer.error();
      EXPECT_EQ(answer.value, nullptr);
    }
  }
  // Past the checks, the failure to open is the answer.
  auto opened = run("set_rating", {{"id", 1}, {"rating", 5}});
  // A rating of 5 passes the range check, so this run gets as far as opening. The wording of that
  // failure is left open; it just must not be the range error.
  ASSERT_FALSE(opened.ok);
  EXPECT_NE(opened.error(), kRatingOutOfRange);
}

TEST_F(AssetFieldsTest, SnapshotsGiveBackTheExactStoredBytesAfterAnEdit) {
  // Stored by other means, none of them canonical.
  // A NUL no edit writes may stand in a file from elsewhere: its snapshot is undone byte for byte.
  const std::optional<std::string> stored[] = {" a ,A;;b\n", std::nullopt, "Ä\u00A0,  ä", "",
                                               std::string("Wald\0Wiese", 10)};
  // One asset for each stored text: untidy, NULL, a doubled word with a no-break space, empty, and
  // one with a NUL inside.
  auto ids = add_assets(5);
  for (std::size_t i = 0; i < ids.size(); ++i) set_text(ids[i], "keywords", stored[i]);
  // An id beyond those just added, so that it names no row.
  const std::int64_t missing = ids.back() + 50;

  // The answer follows the order of the request. The id without a row is left out without an
  // error, and ids[0], asked for twice, is answered twice.
  auto taken = run("asset_keyword_snapshots",
                   {{"assetIds", {ids[0], missing, ids[1], ids[2], ids[3], ids[4], ids[0]}}});
  ASSERT_TRUE(taken.ok) << taken.error();
  // Comparing the dumped text pins the order of the keys as well as the values.
  EXPECT_EQ(taken.value.dump(), Json::array({{{"id", ids[0]}, {"keywords", " a ,A;;b\n"}},
                                             {{"id", ids[1]}, {"keywords", nullptr}},
                                             {{"id", ids[2]}, {"keywords", "Ä\u00A0,  ä"}},
                                             {{"id", ids[3]}, {"keywords", ""}},
                                             {{"id", ids[4]}, {"keywords", std::string("Wald\0Wiese", 10)}},
                                             {{"id", ids[0]}, {"keywords", " a ,A;;b\n"}}})
                                    .dump());

  // The append rewrites every row in canonical form, so there is a real difference to undo: " a
  // ,A;;b\n" turns into "a, b, neu", and the doubled "Ä" shrinks to one.
  auto edited = run("set_asset_keywords", {{"assetIds", ids}, {"keywords", "neu"}, {"append", true}});
  ASSERT_TRUE(edited.ok) << edited.error();
  EXPECT_EQ(text_of(ids[0], "keywords"), "a, b, neu");
  EXPECT_EQ(text_of(ids[2], "keywords"), "Ä, neu");

  // The answer goes back unchanged, with ids[0] in it twice; both entries carry the same text, so
  // their order does not matter.
  auto restored = run("restore_asset_keyword_snapshots", {{"snapshots", taken.value}});
  ASSERT_TRUE(restored.ok) << restored.error();
  EXPECT_EQ(restored.value, nullptr);
  // The comparison is between optionals, so NULL coming back as an empty text, or the other way
  // round, would fail.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(text_of(ids[i], "keywords"), stored[i]) << i;
}

TEST_F(AssetFieldsTest, SnapshotsAreReadInBothFormsAndMalformedOnesAreRefusedWhole) {
  auto ids = add_assets(3, "keywords", "vorher");
  // A snapshot may be a pair of id and keywords or an object. A whole number written as a double
  // passes as an id, the order of keys does not matter, an extra key is ignored, and missing
  // keywords mean NULL, which clears the row.
  auto restored =
      run("restore_asset_keyword_snapshots", {{"snapshots",
                                               {Json::array({static_cast<double>(ids[0]), "als Paar"}),
                                                {{"keywords", "mit Extra"}, {"id", ids[1]}, {"extra", 1}},
                                                {{"id", ids[2]}}}}});
  ASSERT_TRUE(restored.ok) << restored.error();
  EXPECT_EQ(text_of(ids[0], "keywords"), "als Paar");
  EXPECT_EQ(text_of(ids[1], "keywords"), "mit Extra");
  EXPECT_EQ(text_of(ids[2], "keywords"), std::nullopt);

  // In order: no struct at all, a pair too short, one too long, a missing id, an id as text, a
  // fractional id, and keywords that are not text.
  const Json malformed[] = {
      Json("x"),
      Json::array({ids[0]}),
      Json::array({ids[0], "a", "b"}),
      Json{{"keywords", "a"}},
      Json{{"id", "1"}, {"keywords", "a"}},
      Json{{"id", 1.5}, {"keywords", "a"}},
      Json{{"id", ids[0]}, {"keywords", 5}},
  };
  for (const auto& bad : malformed) {
    SCOPED_TRACE(bad.dump());
    // The valid snapshot stands before the malformed one. Were they written as they are read,
    // ids[1] would already have changed by the time the bad one is met.
    auto answer = run("restore_asset_keyword_snapshots",
                      {{"snapshots", Json::array({{{"id", ids[1]}, {"keywords", "sollte nicht"}}, bad})}});
    ASSERT_FALSE(answer.ok);
    EXPECT_NE(answer.error().find("`snapshots`"), std::string::npos) << answer.error();
    EXPECT_EQ(text_of(ids[1], "keywords"), "mit Extra");
  }
  auto not_struct = run("restore_asset_keyword_snapshots", {{"snapshots", {"x"}}});
  EXPECT_NE(not_struct.error().find("expected struct AssetKeywordSnapshot"), std::string::npos)
      << not_struct.error();

  // Nothing to restore is a success, not an error.
  auto empty = run("restore_asset_keyword_snapshots", {{"snapshots", Json::array()}});
  ASSERT_TRUE(empty.ok) << empty.error();
}

// A row that cannot be written in the middle of a selection: every edit of several rows is one
// transaction, so none of the five keeps a change.
TEST_F(AssetFieldsTest, AFailureOnTheThirdOfFiveRowsLeavesAllFiveUntouched) {
  auto ids = add_assets(5, "keywords", "Alt");
  {
    // The trigger becomes part of the catalogue file, so the commands meet it on their own
    // connections too. It refuses any UPDATE of the third row, whichever column is written. ABORT
    // takes back just the statement that failed, so for an edit that writes row by row, undoing
    // the first two rows depends on the surrounding transaction.
    auto db = connect();
    db::execute(db, "CREATE TRIGGER refuse_third BEFORE UPDATE ON assets WHEN old.id=" +
                        std::to_string(ids[2]) + " BEGIN SELECT RAISE(ABORT, 'dritte Zeile gesperrt'); END");
  }
  Json snapshots = Json::array();
  for (auto id : ids) snapshots.push_back({{"id", id}, {"keywords", "Wiederhergestellt"}});
  struct Case {
    std::string command;
    Json args;
  };
  // Both ways of setting, all three kinds of modification, the restore and the manual date, each
  // with the blocked row in the middle.
  const Case cases[] = {
      {"set_asset_keywords", {{"assetIds", ids}, {"keywords", "Neu"}, {"append", false}}},
      {"set_asset_keywords", {{"assetIds", ids}, {"keywords", "Neu"}, {"append", true}}},
      {"modify_asset_keywords", {{"assetIds", ids}, {"previous", "Alt"}, {"replacement", "Neu"}}},
      {"modify_asset_keywords", {{"assetIds", ids}, {"previous", "Alt"}, {"replacement", ""}}},
      {"modify_asset_keywords", {{"assetIds", ids}, {"previous", ""}, {"replacement", "Neu"}}},
      {"restore_asset_keyword_snapshots", {{"snapshots", snapshots}}},
      {"set_asset_manual_date", {{"assetIds", ids}, {"date", "01.01.2020"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto answer = run(c.command, c.args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "dritte Zeile gesperrt");
    // Checked after every command, so a change that slipped through is reported under the command
    // that made it. The manual date is read too, since the last case writes that column and not
    // the keywords.
    for (auto id : ids) {
      EXPECT_EQ(text_of(id, "keywords"), "Alt");
      EXPECT_EQ(text_of(id, "manual_captured_date"), std::nullopt);
    }
  }
  // The single rating is its own statement: the refused row fails alone.
  auto rating = run("set_rating", {{"id", ids[2]}, {"rating", 3}});
  // The trigger's own text comes through as the answer here as well.
  ASSERT_FALSE(rating.ok);
  EXPECT_EQ(rating.error(), "dritte Zeile gesperrt");
}

TEST_F(AssetFieldsTest, EditedKeywordsAndRatingsAreFoundByTheSearchAtOnce) {
  auto ids = add_assets(3);
  ASSERT_TRUE(run("set_asset_keywords",
                  {{"assetIds", {ids[0], ids[2]}}, {"keywords", "Gipfel; Schnee"}, {"append", false}})
                  .ok);
  // The asset had "Gipfel, Schnee"; "schnee" matches without regard to case, which leaves "Gipfel,
  // Eis". From here on ids[0] alone still has Schnee.
  ASSERT_TRUE(
      run("modify_asset_keywords", {{"assetIds", {ids[2]}}, {"previous", "schnee"}, {"replacement", "Eis"}})
          .ok);
  ASSERT_TRUE(run("set_rating", {{"id", ids[1]}, {"rating", 5}}).ok);
  // The ids are sorted because these checks are about which assets are found, not their order. The
  // lambda returns a value, so it has to use EXPECT_TRUE: ASSERT_TRUE returns without one and
  // would not compile here.
  auto found = [&](const std::string& query) {
    auto answer = run("list_asset_ids", {{"query", query}});
    EXPECT_TRUE(answer.ok) << answer.error();
    std::vector<std::int64_t> out = answer.value.get<std::vector<std::int64_t>>();
    std::sort(out.begin(), out.end());
    return out;
  };
  // "schlagworte" and "tags" both search the keywords, in any case of letters, and a bare number
  // finds the rating. The old "Schnee" of ids[2] must no longer match, or the search would be
  // reading stale text.
  EXPECT_EQ(found("* schlagworte gipfel"), (std::vector<std::int64_t>{ids[0], ids[2]}));
  EXPECT_EQ(found("* tags eis"), (std::vector<std::int64_t>{ids[2]}));
  EXPECT_EQ(found("* tags schnee"), (std::vector<std::int64_t>{ids[0]}));
  EXPECT_EQ(found("* 5"), (std::vector<std::int64_t>{ids[1]}));
}

}  // namespace
}  // namespace lumora::editing
