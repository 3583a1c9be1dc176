// Job records and their two files on disk, the listing of the open catalogue's jobs through the
// real command, the content hash and the document test.
#include "affinity/job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browse/catalog_rows.h"
#include "catalog/catalog_meta.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::affinity {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own app folder, catalogue and command table, so that jobs can be saved
// directly and listed through the command.
class JobFilesTest : public ::testing::Test {
 protected:
  JobFilesTest() : app(testing::paths_in(tmp.file("app"))), dispatcher(shell::build_command_table()) {}
  void SetUp() override {
    fs::create_directories(tmp.file("app"));
    state = CatalogState::for_app_data_dir(tmp.file("app"));
    app.manage(state);
    db.emplace(testing::new_catalog(state->db_path));
    // A catalogue from before cache ids: its jobs are those of "main".
    set_catalog_meta(*db, "cache_id", std::nullopt);
  }
  // Makes an unsaved job whose project folder exists. The folder's name takes the first 4
  // characters of the id, 1111, aaaa and 0f0f for the ids below, so these jobs do not overwrite
  // each other's folder copy.
  AffinityJob job(const std::string& id, const std::string& source, const std::string& catalog = "main") {
    AffinityJob j;
    j.id = id;
    j.catalog = catalog;
    j.asset_id = 5;
    j.source = source;
    j.directory = tmp.file("Desktop/Lumora-Affinity/Projekt-" + id.substr(0, 4));
    fs::create_directories(j.directory);
    j.input = j.directory + "/a.jpg";
    j.work = j.directory + "/Arbeitsdatei-a.af";
    return j;
  }
  // The central copy is named after the job's id, in the folder that the listing reads.
  std::string central(const std::string& id) const { return jobs_folder(*state) + "/" + id + ".json"; }
  testing::Answer list() { return testing::call(dispatcher, app, "affinity_jobs"); }

  // Members are initialised in the order declared here: tmp must stand before app, which is built
  // from a path in it.
  testing::TempDir tmp;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
  std::optional<db::Connection> db;
};

constexpr const char* kId1 = "11111111-2222-4333-8444-555555555555";
constexpr const char* kId2 = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr const char* kId3 = "0f0f0f0f-0000-4000-8000-000000000000";

TEST_F(JobFilesTest, BothFilesHoldTheSamePrettyTextAndTheCommandAnswersCompactObjects) {
  auto j = job(kId1, "/Fotos/a.jpg");
  j.output = std::make_pair("/Fotos/a.af", "/Fotos/a_1.af.jpg");
  j.af_destination = "/Fotos/a.af";
  ASSERT_TRUE(save_job(*state, j).ok());
  std::string folder_copy = slurp(fs::path(j.directory) / "lumora-auftrag.json");
  EXPECT_EQ(folder_copy, slurp(central(kId1)));
  // Compared as text, so key order, the indent of two spaces, null for unset fields and the
  // missing final line break are all fixed here.
  EXPECT_EQ(folder_copy,
            "{\n  \"id\": \"" + std::string(kId1) +
                "\",\n  \"catalog\": \"main\",\n  \"asset_id\": 5,\n"
                "  \"source\": \"/Fotos/a.jpg\",\n  \"directory\": \"" +
                j.directory + "\",\n  \"input\": \"" + j.input + "\",\n  \"work\": \"" + j.work +
                "\",\n  \"output\": [\n    \"/Fotos/a.af\",\n    \"/Fotos/a_1.af.jpg\"\n  ],\n"
                "  \"af_destination\": \"/Fotos/a.af\",\n  \"last_output\": null,\n  \"next_snapshot\": 1,\n"
                "  \"saved_work_hash\": null,\n  \"retained_closed\": false\n}");
  auto answer = list();
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value.size(), 1u);
  // Comparing the dumps, not the values, also holds the command to the key order of job_json.
  EXPECT_EQ(answer.value[0].dump(), job_json(j).dump());
  EXPECT_EQ(answer.value[0]["output"], Json::array({"/Fotos/a.af", "/Fotos/a_1.af.jpg"}));
  EXPECT_EQ(parse_job(folder_copy).value(), j);
}

TEST_F(JobFilesTest, ListingKeepsTheOpenCataloguesJobsSortedByPath) {
  // No jobs folder yet: an empty list, not an error.
  EXPECT_EQ(list().value, Json::array());
  // A catalogue without cache id lists "main"; another catalogue's job is left out.
  ASSERT_TRUE(save_job(*state, job(kId1, "/Fotos/b/x.jpg")).ok());
  ASSERT_TRUE(save_job(*state, job(kId2, "/Fotos/b.jpg")).ok());
  ASSERT_TRUE(save_job(*state, job(kId3, "/Fotos/a.jpg", "catalog-anders")).ok());
  // Leftover temporary files and capital extensions are not job files.
  std::ofstream(jobs_folder(*state) + "/x.tmp") << "{";
  // Like x.tmp, this holds broken JSON: were it read, the listing would fail as a whole.
  std::ofstream(jobs_folder(*state) + "/y.JSON") << "{";
  auto answer = list();
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value.size(), 2u);
  // Component-wise the folder "b" comes before the file "b.jpg"; byte-wise "b." would sort before "b/".
  EXPECT_EQ(answer.value[0]["id"], kId1);
  EXPECT_EQ(answer.value[1]["id"], kId2);

  // The files on disk stay as they are; only the catalogue's id changes, and with it the listing
  // turns from the two "main" jobs to the third one.
  set_catalog_meta(*db, "cache_id", std::string("catalog-anders"));
  answer = list();
  ASSERT_EQ(answer.value.size(), 1u);
  EXPECT_EQ(answer.value[0]["id"], kId3);
}

// Sorting by source must leave jobs with equal sources in the order they were found. That order is
// up to the file system, so the test reads it from the folder instead of expecting a fixed one.
TEST_F(JobFilesTest, JobsOfOneSourceKeepTheFoldersOrder) {
  for (auto id : {kId1, kId2, kId3}) ASSERT_TRUE(save_job(*state, job(id, "/Fotos/a.jpg")).ok());
  std::vector<std::string> in_folder;
  for (const auto& entry : fs::directory_iterator(jobs_folder(*state)))
    in_folder.push_back(entry.path().stem().string());
  auto jobs = affinity_jobs(*state).value();
  ASSERT_EQ(jobs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(jobs[i].id, in_folder[i]);
}

TEST_F(JobFilesTest, OneDamagedFileMakesTheListFailAndNamesIt) {
  ASSERT_TRUE(save_job(*state, job(kId1, "/Fotos/a.jpg")).ok());
  std::string text = slurp(central(kId1));
  // Half the text leaves the object unclosed, and the intact job beside it does not save the
  // listing. The stream is a temporary, closed and flushed at the end of this statement, before
  // the listing reads the file.
  std::ofstream(jobs_folder(*state) + "/z.json") << text.substr(0, text.size() / 2);
  auto answer = list();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error().rfind("Affinity-Auftragsdatei z.json ist beschädigt: ", 0), 0u) << answer.error();
  // A longer text shows that a reason follows the prefix.
  EXPECT_GT(answer.error().size(), std::string("Affinity-Auftragsdatei z.json ist beschädigt: ").size());
}

TEST(JobReader, DefaultsUnknownKeysAndRefusals) {
  // Carries an unknown key and leaves out next_snapshot, saved_work_hash, retained_closed and
  // output; reading must still succeed and fill in their defaults.
  Json base = {{"id", kId1},          {"catalog", "main"},     {"asset_id", 5},
               {"source", "/a.jpg"},  {"directory", "/D/P"},   {"input", "/D/P/a.jpg"},
               {"work", "/D/P/A.af"}, {"unbekannt", {1, 2, 3}}};
  auto read = parse_job(base.dump());
  ASSERT_TRUE(read.ok()) << read.error_message();
  EXPECT_EQ(read->next_snapshot, 1u);
  EXPECT_EQ(read->saved_work_hash, std::nullopt);
  EXPECT_FALSE(read->retained_closed);
  EXPECT_EQ(read->output, std::nullopt);

  // Each case changes one key in a copy of the base. A number given as text is not converted, an
  // output needs both its paths, and an id such as "../x" would lead out of the jobs folder, since
  // the id becomes a file name.
  struct Case {
    const char* key;
    Json value;  // null: the key is removed
  } refused[] = {
      {"asset_id", "5"},     {"id", "../x"},        {"id", "11111111-2222-4333-8444-55555555555A"},
      {"source", nullptr},   {"output", {"/a.af"}}, {"retained_closed", "false"},
      {"next_snapshot", -1},
  };
  for (const auto& c : refused) {
    Json changed = base;
    if (c.value.is_null())
      changed.erase(c.key);
    else
      changed[c.key] = c.value;
    EXPECT_FALSE(parse_job(changed.dump()).ok()) << c.key << " " << c.value.dump();
  }
  // A hostile depth is refused by the reader, not by the stack.
  EXPECT_FALSE(parse_job(std::string(100000, '[')).ok());
}

TEST_F(JobFilesTest, APathThatIsNotUtf8CannotBeWrittenAndTheCentralFileStays) {
  auto j = job(kId1, "/Fotos/a.jpg");
  ASSERT_TRUE(save_job(*state, j).ok());
  std::string before = slurp(central(kId1));
  // The byte 0xFF occurs nowhere in UTF-8, yet a file name on Linux may hold it. The failing save
  // must leave the central file of the first one as it was.
  j.source = "/Fotos/\xff.jpg";
  auto saved = save_job(*state, j);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error_message().find("UTF-8"), std::string::npos) << saved.error_message();
  EXPECT_EQ(slurp(central(kId1)), before);
}

TEST(FileHash, EmptyMissingAndLargerThanOneRead) {
  testing::TempDir tmp;
  EXPECT_EQ(file_hash(tmp.write("leer", "")).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // "abc" 30,000 times, more than one read of 65,536 bytes: the digest of the whole.
  std::string big;
  // 30,000 × 3 = 90,000 bytes, so 24,464 are left after one full read; a digest of the first part
  // alone would differ.
  for (int i = 0; i < 30000; ++i) big += "abc";
  EXPECT_EQ(file_hash(tmp.write("gross", big)).value(),
            "cf64a9f6d9d0ccf4c87cd1257a925f4e9c5b65bb5e2d5ecf87dd7a69232e78c6");
  // The error is the system's bare text without the path, so a caller who wants the file named
  // must add it.
  auto missing = file_hash(tmp.file("fehlt"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_message(), "No such file or directory");
}

TEST(AffinityFile, LooksAtTheLastExtensionOnly) {
  // Upper and lower case count alike. Bild.af.jpg ends in .jpg, af has no dot at all, and in
  // /x/.af the leading dot belongs to the name, so the last two have no extension.
  for (auto [name, expected] : std::initializer_list<std::pair<const char*, bool>>{{"/x/Bild.AF", true},
                                                                                   {"Bild.af", true},
                                                                                   {"Bild.aF", true},
                                                                                   {"Bild.afphoto", false},
                                                                                   {"Bild.af.jpg", false},
                                                                                   {"af", false},
                                                                                   {"/x/.af", false}}) {
    EXPECT_EQ(is_affinity_file(name), expected) << name;
  }
}

}  // namespace
}  // namespace lumora::affinity
