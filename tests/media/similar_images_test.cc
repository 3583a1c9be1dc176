// The similar-image search and the analysis backfill that feeds it: the scoring rules as a table, the
// command's order, limits and refusals on stored rows, and the backfill's messages, events, cancel and
// results on generated thumbnails.
#include "media/similar_images.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "catalog/database.h"
#include "media/analysis_backfill.h"
#include "media/image_fixtures.h"
#include "media/visual_hash.h"
#include "platform/background_jobs.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::media {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// A hash text of `digits` digits that differs from all zeros in exactly `bits` bits.
std::string hash_with_bits(std::size_t digits, std::uint32_t bits) {
  // Fills digits from the left with up to four bits each: 10 bits give ff3 and then zeros. Bits
  // beyond four per digit are dropped, so callers must keep within 4 * digits.
  std::string out(digits, '0');
  for (std::size_t i = 0; i < digits && bits > 0; ++i) {
    std::uint32_t here = std::min<std::uint32_t>(bits, 4);
    // Indexes by bit count: 0, 1, 3, 7 and f have 0, 1, 2, 3 and 4 bits set.
    out[i] = "0137f"[here];
    bits -= here;
  }
  return out;
}

// A colour signature of `bytes` bytes whose byte differences to all zeros sum to `sum`.
std::string colour_with_sum(std::size_t bytes, std::uint32_t sum) {
  // Spends the sum byte by byte, at most 255 each: 500 becomes ff, f5 and zeros. The text has two
  // digits per byte, and a sum above 255 * bytes is cut off.
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    std::uint32_t here = std::min<std::uint32_t>(sum, 255);
    sum -= here;
    const char* digits = "0123456789abcdef";
    out += digits[here >> 4];
    out += digits[here & 15];
  }
  return out;
}

TEST(ScoreSimilarityCandidate, TheRulesOnATableOfCases) {
  // Against all zeros a candidate's set bits are its V and P and its byte sum is its C, so each
  // row can state its distances directly.
  const std::string zero_v = hash_with_bits(32, 0), zero_p = hash_with_bits(64, 0),
                    zero_c = colour_with_sum(64, 0);
  const SignatureTexts full_reference{zero_v, zero_p, zero_c};
  using Opt = std::optional<std::uint32_t>;
  struct Case {
    const char* what;
    std::string visual;
    std::optional<std::string> perceptual, colour;
    std::uint32_t m;
    Opt expected;
  };
  // With P and C both usable, the distance is 3 * V + P + C / 16 rounded down: case a) is 30 + 40
  // + 12 = 82, and the c) case is 93 + 20 + 31 = 144. With neither, it is V itself. When only P is
  // absent, a value that depends on M takes its place: 0 at M = 0, while at the largest M the sum
  // saturates.
  const std::vector<Case> cases = {
      // The worked examples at M = 28.
      {"a) holds", hash_with_bits(32, 10), hash_with_bits(64, 40), colour_with_sum(64, 200), 28, 82},
      {"no P: all three fail", hash_with_bits(32, 30), std::nullopt, colour_with_sum(64, 100), 28, Opt{}},
      {"only c) holds", hash_with_bits(32, 31), hash_with_bits(64, 20), colour_with_sum(64, 500), 28, 144},
      {"neither P nor C: V alone", hash_with_bits(32, 25), std::nullopt, std::nullopt, 28, 25},
      {"neither P nor C: just over", hash_with_bits(32, 29), std::nullopt, std::nullopt, 28, Opt{}},
      // Unusable parts count as absent, never as a rejection on their own.
      {"odd colour length", hash_with_bits(32, 25), std::nullopt, std::string("abc"), 28, 25},
      {"colour pair not hex", hash_with_bits(32, 25), std::nullopt, "zz" + colour_with_sum(63, 0), 28, 25},
      {"perceptual of other length", hash_with_bits(32, 25), std::string("00"), std::nullopt, 28, 25},
      // The visual hash must match in length and be hexadecimal, whatever M.
      {"visual of other length", hash_with_bits(31, 0), zero_p, zero_c, 1000, Opt{}},
      {"visual not hex", "g" + hash_with_bits(31, 0), zero_p, zero_c, 1000, Opt{}},
      // Upper and lower case are the same digits.
      {"upper case", "FF" + hash_with_bits(30, 0), zero_p, zero_c, 28, 24},
      // M = 0 still admits V <= 6 with P* <= 8 through c); an absent P counts as 0 there.
      {"M 0, rule c)", hash_with_bits(32, 6), std::nullopt, colour_with_sum(64, 4000), 0, 18 + 0 + 250},
      {"M 0, V 7", hash_with_bits(32, 7), std::nullopt, colour_with_sum(64, 4000), 0, Opt{}},
      // Limits and the distance saturate instead of wrapping.
      {"saturation", hash_with_bits(32, 100), std::nullopt, std::nullopt, 0xFFFFFFFFu, 100},
      {"saturated fill", hash_with_bits(32, 100), std::nullopt, colour_with_sum(64, 0), 0xFFFFFFFFu,
       0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SignatureTexts candidate{c.visual, c.perceptual, c.colour};
    std::optional<std::string_view> ref_p = full_reference.perceptual_hash,
                                    ref_c = full_reference.color_signature;
    if (c.perceptual && c.perceptual->size() == 2) ref_p = zero_p;  // length mismatch on purpose
    SignatureTexts reference{zero_v, ref_p, ref_c};
    EXPECT_EQ(score_similarity_candidate(reference, candidate, c.m), c.expected) << c.what;
  }
  // Two empty optional texts are present and equal.
  EXPECT_EQ(score_similarity_candidate({zero_v, "", ""}, {hash_with_bits(32, 3), "", ""}, 28), 9u);
}

// Runs the commands through the dispatcher against a catalogue in its own temporary folder. Tests
// write rows over a connection of their own, so a search reads what was committed and not what a
// test holds in memory.
class SimilarImages : public ::testing::Test {
 protected:
  SimilarImages()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {}
  // initialize_app has to run before the state can be fetched, and connect needs the database path
  // in that state. A failed assertion here keeps GoogleTest from running the test body.
  void SetUp() override {
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    ASSERT_TRUE(state);
  }
  // Background jobs may still use the database and thumbnails, so they must end before the members
  // and the folder are destroyed.
  void TearDown() override { EXPECT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(60))); }

  db::Connection connect() const { return std::move(open_database(state->db_path)).value(); }

  // Writes a one-byte file and its asset row and returns the row's id. Ids grow with each
  // insertion, which the tie-break tests rely on. An empty thumb is stored as NULL, and a trashed
  // asset is one whose trash_original_path is set.
  std::int64_t add_asset(db::Connection& db, const std::string& name, const std::string& thumb = "",
                         bool trashed = false) {
    fs::path file = dir.path() / name;
    std::ofstream(file) << "x";
    db::execute(
        db,
        "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, thumb_path, "
        "trash_original_path) VALUES(?1, ?2, 'jpg', 1, 0, 0, ?3, ?4)",
        file.string(), name, thumb.empty() ? std::nullopt : std::optional<std::string>(thumb),
        trashed ? std::optional<std::string>("/alt/" + name) : std::nullopt);
    return db.last_insert_rowid();
  }
  // Version 2 counts as current, so 1 makes a row outdated, and a visual hash of nullopt imitates
  // a failed analysis. An existing row for the asset is replaced as a whole, so parts not passed
  // become NULL.
  void add_analysis(db::Connection& db, std::int64_t id, std::optional<std::string> visual,
                    std::optional<std::string> perceptual = std::nullopt,
                    std::optional<std::string> colour = std::nullopt, int version = 2) {
    db::execute(
        db,
        "INSERT OR REPLACE INTO asset_analysis(asset_id, visual_hash, perceptual_hash, color_signature, "
        "visual_hash_version, visual_hash_indexed_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, 1, 1)",
        id, visual, perceptual, colour, version);
  }

  lumora::testing::Answer similar(std::int64_t id, Json extra = Json::object()) {
    extra["assetId"] = id;
    return lumora::testing::call(dispatcher, app, "find_similar_assets", extra);
  }
  // The (id, distance) pairs of an answer.
  static std::vector<std::pair<std::int64_t, std::uint32_t>> hits(const lumora::testing::Answer& a) {
    // Keeps the answer's order, so comparing the list checks the ranking as well as the members.
    std::vector<std::pair<std::int64_t, std::uint32_t>> out;
    for (const auto& h : a.value)
      out.emplace_back(h["asset"]["id"].get<std::int64_t>(), h["distance"].get<std::uint32_t>());
    return out;
  }

  // Declared first, so it is built before app, whose paths lie inside it, and removed after the
  // members that use them.
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
};

TEST_F(SimilarImages, AReferenceWithoutCurrentAnalysisIsRefusedInGerman) {
  auto db = connect();
  // This asset could be found, so the refusals below come from the reference and not from an empty
  // catalogue.
  std::int64_t other = add_asset(db, "other.jpg");
  add_analysis(db, other, hash_with_bits(32, 0));
  std::int64_t none = add_asset(db, "none.jpg");
  std::int64_t old = add_asset(db, "old.jpg");
  add_analysis(db, old, hash_with_bits(32, 0), std::nullopt, std::nullopt, 1);
  std::int64_t failed = add_asset(db, "failed.jpg");
  add_analysis(db, failed, std::nullopt);
  for (std::int64_t id : {none, old, failed}) {
    auto answer = similar(id);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Für dieses Bild ist noch keine aktuelle Bildanalyse vorhanden") << id;
  }
  EXPECT_FALSE(lumora::testing::call(dispatcher, app, "find_similar_assets", {{"assetId", "x"}}).ok);
}

TEST_F(SimilarImages, HitsComeBestFirstTiesByIdWithoutTheReferenceOrTrashedImages) {
  auto db = connect();
  std::int64_t ref = add_asset(db, "ref.jpg");
  add_analysis(db, ref, hash_with_bits(32, 0));
  // tie_b is inserted before tie_a and so has the lower id; ordering by name would swap them.
  std::int64_t far = add_asset(db, "far.jpg"), tie_b = add_asset(db, "tie_b.jpg"),
               tie_a = add_asset(db, "tie_a.jpg"), near = add_asset(db, "near.jpg"),
               trashed = add_asset(db, "trashed.jpg", "", true), old = add_asset(db, "old.jpg"),
               other_length = add_asset(db, "len.jpg");
  add_analysis(db, far, hash_with_bits(32, 20));
  add_analysis(db, tie_b, hash_with_bits(32, 5));
  add_analysis(db, tie_a, hash_with_bits(32, 5));
  add_analysis(db, near, hash_with_bits(32, 1));
  // At distance 0 this image would lead the list if trashed assets weren't left out, and so would
  // the outdated row after it.
  add_analysis(db, trashed, hash_with_bits(32, 0));
  add_analysis(db, old, hash_with_bits(32, 0), std::nullopt, std::nullopt, 1);
  add_analysis(db, other_length, hash_with_bits(40, 0));
  auto answer = similar(ref);
  ASSERT_TRUE(answer.ok) << answer.error();
  using P = std::pair<std::int64_t, std::uint32_t>;
  EXPECT_EQ(hits(answer), (std::vector<P>{{near, 1}, {tie_b, 5}, {tie_a, 5}, {far, 20}}));
  EXPECT_EQ(answer.value[0]["asset"]["filename"], "near.jpg");
  EXPECT_EQ(hits(similar(ref, {{"maxDistance", 5}})), (std::vector<P>{{near, 1}, {tie_b, 5}, {tie_a, 5}}));
  // A trashed image gives its place to the next hit.
  EXPECT_EQ(hits(similar(ref, {{"limit", 2}})), (std::vector<P>{{near, 1}, {tie_b, 5}}));
  // A limit of 0 means no hits; it isn't replaced by the default.
  EXPECT_TRUE(hits(similar(ref, {{"limit", 0}})).empty());
}

// The values are kept between searches; what another connection commits in between is searched next.
TEST_F(SimilarImages, ASearchSeesWhatWasCommittedSinceTheLastOne) {
  auto db = connect();
  std::int64_t ref = add_asset(db, "ref.jpg");
  add_analysis(db, ref, hash_with_bits(32, 0));
  std::int64_t a = add_asset(db, "a.jpg");
  add_analysis(db, a, hash_with_bits(32, 3));
  using P = std::pair<std::int64_t, std::uint32_t>;
  EXPECT_EQ(hits(similar(ref)), (std::vector<P>{{a, 3}}));
  // Nothing changed in between, so values kept from the first search must give the same answer.
  EXPECT_EQ(hits(similar(ref)), (std::vector<P>{{a, 3}}));

  std::int64_t b = add_asset(db, "b.jpg");
  add_analysis(db, b, hash_with_bits(32, 1));
  add_analysis(db, a, hash_with_bits(32, 6));
  // One added and one replaced row: with stale values, b would be missing and a would still be at
  // 3.
  EXPECT_EQ(hits(similar(ref)), (std::vector<P>{{b, 1}, {a, 6}}));
  // A deletion must be noticed as well, so a check for added rows alone wouldn't do.
  db::execute(db, "DELETE FROM asset_analysis WHERE asset_id=?1", b);
  EXPECT_EQ(hits(similar(ref)), (std::vector<P>{{a, 6}}));
}

// The search compares decoded bytes; on odd, broken and mismatched texts it must score exactly as the
// text rules do.
TEST_F(SimilarImages, TheSearchScoresOddAndBrokenTextsAsTheRulesDo) {
  auto db = connect();
  const std::string visual = hash_with_bits(32, 0), perceptual = hash_with_bits(64, 0),
                    colour = colour_with_sum(64, 0);
  std::int64_t ref = add_asset(db, "ref.jpg");
  add_analysis(db, ref, visual, perceptual, colour);
  struct Candidate {
    std::string visual;
    std::optional<std::string> perceptual, colour;
  };
  // The first row works out as 3 * 2 + 3 + 40 / 16 = 11, and the capitals ABCDEF have 2 + 3 + 2 +
  // 3 + 3 + 4 = 17 bits, which stand alone there. A broken visual hash rejects the candidate,
  // while a broken optional part only counts as absent.
  const std::vector<Candidate> candidates = {
      {hash_with_bits(32, 2), hash_with_bits(64, 3), colour_with_sum(64, 40)},
      {hash_with_bits(32, 2), std::nullopt, colour_with_sum(64, 40)},
      {hash_with_bits(32, 2), hash_with_bits(64, 3), std::nullopt},
      {hash_with_bits(32, 7), hash_with_bits(63, 0) + "0", colour_with_sum(64, 1)},
      {hash_with_bits(31, 0), perceptual, colour},                   // odd visual length
      {hash_with_bits(31, 0) + "g", perceptual, colour},             // a non-digit
      {hash_with_bits(32, 1), hash_with_bits(63, 0), colour},        // perceptual length differs
      {hash_with_bits(32, 1), perceptual, colour.substr(1)},         // odd colour length
      {hash_with_bits(32, 1), perceptual, "zz" + colour.substr(2)},  // colour not digits
      {hash_with_bits(32, 30), hash_with_bits(64, 20), colour_with_sum(64, 300)},
      {"ABCDEF" + hash_with_bits(26, 0), std::nullopt, std::nullopt},  // capitals
  };
  std::vector<std::pair<std::int64_t, std::uint32_t>> expected;
  SignatureTexts reference{visual, std::string_view(perceptual), std::string_view(colour)};
  int n = 0;
  for (const auto& c : candidates) {
    std::int64_t id = add_asset(db, "c" + std::to_string(++n) + ".jpg");
    add_analysis(db, id, c.visual, c.perceptual, c.colour);
    SignatureTexts texts{c.visual,
                         c.perceptual ? std::optional<std::string_view>(*c.perceptual) : std::nullopt,
                         c.colour ? std::optional<std::string_view>(*c.colour) : std::nullopt};
    // The search below is sent no maxDistance, so its default has to agree with the 28 used here.
    // Rejected candidates are left out, and the command must omit them too.
    if (auto d = score_similarity_candidate(reference, texts, 28)) expected.emplace_back(id, *d);
  }
  // The command sorts by distance and then by id, so the expected list needs the same order.
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(hits(similar(ref)), expected);
}

TEST_F(SimilarImages, TheLimitIsCappedAndAVanishedAssetUsesUpItsPlace) {
  auto db = connect();
  std::int64_t ref = add_asset(db, "ref.jpg");
  add_analysis(db, ref, hash_with_bits(32, 0));
  {
    db::Transaction tx(db);
    for (int i = 0; i < 2100; ++i)
      add_analysis(db, add_asset(db, "n" + std::to_string(i) + ".jpg"), hash_with_bits(32, 3));
    tx.commit();
  }
  // 2100 candidates are enough to pass both the cap of 2000 and the default of 500.
  EXPECT_EQ(similar(ref, {{"limit", 5000}}).value.size(), 2000u);
  EXPECT_EQ(similar(ref).value.size(), 500u);

  // An analysis row whose asset is gone: the hit is dropped, not replaced.
  db::execute(db, "DELETE FROM asset_analysis WHERE asset_id<>?1", ref);
  std::int64_t a = add_asset(db, "a.jpg"), b = add_asset(db, "b.jpg"), c = add_asset(db, "c.jpg"),
               d = add_asset(db, "d.jpg");
  add_analysis(db, a, hash_with_bits(32, 1));
  add_analysis(db, b, hash_with_bits(32, 2));
  add_analysis(db, c, hash_with_bits(32, 3));
  add_analysis(db, d, hash_with_bits(32, 4));
  db.exec("PRAGMA foreign_keys=OFF");
  db::execute(db, "DELETE FROM assets WHERE id=?1", c);
  using P = std::pair<std::int64_t, std::uint32_t>;
  // The limit covers a, b and c by distance; c then falls out, and d at distance 4 doesn't move
  // up.
  EXPECT_EQ(hits(similar(ref, {{"limit", 3}})), (std::vector<P>{{a, 1}, {b, 2}}));
}

// Generated thumbnails: plain fields, a photo and its near copies, a corrupt and a missing file.
class AnalysisBackfill : public SimilarImages {
 protected:
  std::string thumb(const std::string& name, const VImage& image, vips::VOption* options = nullptr) {
    fs::create_directories(dir.path() / "thumbs");
    std::string path = (dir.path() / "thumbs" / name).string();
    save(image, path, options);
    return path;
  }
  Json progress() { return lumora::testing::call(dispatcher, app, "analysis_progress").value; }
  std::vector<Json> events() const {
    std::vector<Json> out;
    for (const auto& e : app.events_named("analysis-progress")) out.push_back(e.payload);
    return out;
  }
  // The start command answers null and leaves the work to a background job, so the progress is
  // read only after the jobs have ended.
  Json run_backfill() {
    auto started = lumora::testing::call(dispatcher, app, "start_analysis_backfill");
    EXPECT_TRUE(started.ok) << started.error();
    EXPECT_EQ(started.value, nullptr);
    EXPECT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(120)));
    return progress();
  }
  static std::vector<std::string> messages(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["message"].get<std::string>());
    return out;
  }
};

TEST_F(AnalysisBackfill, AGeneratedSetIsAnalysedAndItsNearCopiesComeFirst) {
  auto db = connect();
  VImage photo = photo_like_image(320, 240);
  std::int64_t original = add_asset(db, "photo.jpg", thumb("photo.jpg", photo));
  std::int64_t resized = add_asset(db, "resized.jpg", thumb("resized.jpg", photo.resize(0.5)));
  std::int64_t recompressed =
      add_asset(db, "recompressed.jpg", thumb("recompressed.jpg", photo, VImage::option()->set("Q", 30)));
  // Cuts 6 pixels from the left and right and 4 from the top and bottom, little enough to remain a
  // near copy.
  std::int64_t cropped =
      add_asset(db, "cropped.jpg", thumb("cropped.jpg", photo.extract_area(6, 4, 308, 232)));
  for (auto [name, colour] : std::vector<std::pair<std::string, std::vector<double>>>{
           {"grey.jpg", {128, 128, 128}}, {"black.jpg", {0, 0, 0}}, {"white.jpg", {255, 255, 255}}})
    add_asset(db, name, thumb(name, flat_image(160, 120, colour)));
  // Scales x from 0..159 to 0..255, giving a horizontal ramp in one band.
  VImage ramp = (VImage::xyz(160, 120).extract_band(0) * (255.0 / 159)).cast(VIPS_FORMAT_UCHAR);
  add_asset(db, "gradient.jpg", thumb("gradient.png", ramp));
  std::string corrupt = (dir.path() / "corrupt.jpg").string();
  // The first two bytes are those of a JPEG, the rest isn't one, so the file is found but can't be
  // decoded; the next asset covers a file that can't be found.
  std::ofstream(corrupt) << "\xff\xd8 not really a jpeg";
  add_asset(db, "corrupt.jpg", corrupt);
  add_asset(db, "missing.jpg", (dir.path() / "gone.jpg").string());
  // Has no thumbnail path and so isn't even discovered.
  add_asset(db, "no-thumb.jpg");

  Json done = run_backfill();
  EXPECT_EQ(done["running"], false);
  // Four photos, three flat fields, the gradient, the corrupt and the missing file make 10.
  // Failures count as processed but not as imported.
  EXPECT_EQ(done["discovered"], 10);
  EXPECT_EQ(done["processed"], 10);
  EXPECT_EQ(done["imported"], 8);
  EXPECT_EQ(done["failed"], 2);
  EXPECT_EQ(done["skipped"], 0);
  EXPECT_EQ(done["message"], "Bildanalyse fertig: 8 Hashes, 2 Fehler");
  EXPECT_EQ(done["current_file"], nullptr);
  EXPECT_EQ(messages(events()),
            (std::vector<std::string>{"Suche fehlende Bildanalyse …", "Berechne Bildähnlichkeiten – 0 von 10",
                                      "Bildanalyse fertig: 8 Hashes, 2 Fehler"}));
  // The failures got a current row, so the next run has nothing to do.
  EXPECT_EQ(db::query_int(db,
                          "SELECT count(*) FROM asset_analysis WHERE visual_hash IS NULL AND "
                          "visual_hash_error IS NOT NULL AND visual_hash_version=2")
                .value_or(-1),
            2);
  app.clear_events();
  Json again = run_backfill();
  EXPECT_EQ(again["discovered"], 0);
  EXPECT_EQ(messages(events()),
            (std::vector<std::string>{"Suche fehlende Bildanalyse …", "Bildanalysen aktuell"}));

  auto answer = similar(original);
  ASSERT_TRUE(answer.ok) << answer.error();
  auto found = hits(answer);
  ASSERT_GE(found.size(), 3u);
  // The order among the three copies is left open; only the group in front is fixed.
  std::set<std::int64_t> first3{found[0].first, found[1].first, found[2].first};
  EXPECT_EQ(first3, (std::set<std::int64_t>{resized, recompressed, cropped}));
}

TEST_F(AnalysisBackfill, SelectionTakesOldAndUnfinishedRowsButNoEmptyThumbnail) {
  auto db = connect();
  // The /t/ paths needn't exist, since selection goes by the rows and doesn't open thumbnails.
  std::int64_t current = add_asset(db, "current.jpg", "/t/current.jpg");
  add_analysis(db, current, hash_with_bits(32, 0));
  std::int64_t old = add_asset(db, "old.jpg", "/t/old.jpg");
  add_analysis(db, old, hash_with_bits(32, 0), std::nullopt, std::nullopt, 1);
  std::int64_t unfinished = add_asset(db, "unfinished.jpg", "/t/unfinished.jpg");
  // add_analysis fills in an index time, so this row of the current version without one is written
  // directly.
  db::execute(db,
              "INSERT INTO asset_analysis(asset_id, visual_hash_version, visual_hash_indexed_at, updated_at) "
              "VALUES(?1, 2, NULL, 1)",
              unfinished);
  std::int64_t fresh = add_asset(db, "fresh.jpg", "/t/fresh.jpg");
  // add_asset would store NULL for an empty thumb, so the empty text needs its own insert.
  db::execute(
      db,
      "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, thumb_path) "
      "VALUES('/x/empty.jpg', 'empty.jpg', 'jpg', 1, 0, 0, '')");
  std::vector<std::int64_t> ids;
  for (const auto& c : analysis_backfill_candidates(db)) ids.push_back(c.asset_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{old, unfinished, fresh}));
}

TEST_F(AnalysisBackfill, EventsEveryFiftyImagesAndASecondStartIsIgnored) {
  auto db = connect();
  std::string good = thumb("good.jpg", photo_like_image(64, 48));
  {
    db::Transaction tx(db);
    // Image 30 falls in the first fifty and 90 in the second, so the interim counts at 50 and 100
    // include failures.
    for (int i = 1; i <= 120; ++i)
      add_asset(db, "p" + std::to_string(i) + ".jpg", i == 30 || i == 90 ? "/nicht/da.jpg" : good);
    tx.commit();
  }
  Json done = run_backfill();
  EXPECT_EQ(done["imported"], 118);
  EXPECT_EQ(done["failed"], 2);
  EXPECT_EQ(done["message"], "Bildanalyse fertig: 118 Hashes, 2 Fehler");
  auto sent = events();
  // Two opening events, one each at 50 and 100, and the closing one; the last 20 images don't
  // reach another multiple of 50.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(messages(sent),
            (std::vector<std::string>{
                "Suche fehlende Bildanalyse …", "Berechne Bildähnlichkeiten – 0 von 120",
                "Berechne Bildähnlichkeiten – 50 von 120", "Berechne Bildähnlichkeiten – 100 von 120",
                "Bildanalyse fertig: 118 Hashes, 2 Fehler"}));
  EXPECT_EQ(sent[2]["processed"], 50);
  EXPECT_EQ(sent[2]["running"], true);

  // While a run is recorded as active, a start answers success and sends nothing.
  app.clear_events();
  // Sets the flag by hand, so the ignored start can be checked without having to catch a real job
  // while it runs.
  state->analysis_progress.update([](ImportProgress& p) { p.running = true; });
  auto second = lumora::testing::call(dispatcher, app, "start_analysis_backfill");
  EXPECT_TRUE(second.ok);
  EXPECT_TRUE(events().empty());
  state->analysis_progress.update([](ImportProgress& p) { p.running = false; });
}

TEST_F(AnalysisBackfill, CancelKeepsWhatWasStored) {
  auto db = connect();
  std::string good = thumb("good.jpg", photo_like_image(400, 300));
  {
    db::Transaction tx(db);
    for (int i = 1; i <= 400; ++i) add_asset(db, "p" + std::to_string(i) + ".jpg", good);
    tx.commit();
  }
  ASSERT_TRUE(lumora::testing::call(dispatcher, app, "start_analysis_backfill").ok);
  // Waits at most about 4 s (2000 times 2 ms) for three processed images, so that there are stored
  // results for the cancel to keep.
  for (int i = 0; i < 2000 && progress()["processed"].get<int>() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(lumora::testing::call(dispatcher, app, "cancel_analysis_backfill").ok);
  // The cancel command only asks the job to stop; the final progress is there once the job has
  // ended.
  ASSERT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(60)));
  Json done = progress();
  EXPECT_EQ(done["cancelled"], true);
  EXPECT_EQ(done["running"], false);
  EXPECT_EQ(done["message"], "Analyse abgebrochen – bisherige Ergebnisse wurden gespeichert");
  const std::int64_t processed = done["processed"].get<std::int64_t>();
  EXPECT_LT(processed, 400);
  // One row per processed image: nothing counted is missing from the table, and nothing stored is
  // uncounted. This holds because the test adds no analysis rows itself.
  EXPECT_EQ(db::query_int(db, "SELECT count(*) FROM asset_analysis").value_or(-1), processed);
  auto sent = events();
  ASSERT_GE(sent.size(), 2u);
  // The cancel text goes out first while running is still true; the closing event then clears it.
  EXPECT_EQ(sent[sent.size() - 2]["running"], true);
  EXPECT_EQ(sent[sent.size() - 2]["message"],
            "Analyse abgebrochen – bisherige Ergebnisse wurden gespeichert");
  EXPECT_EQ(sent.back()["running"], false);
}

}  // namespace
}  // namespace lumora::media
