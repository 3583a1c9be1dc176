// Relinking moved files: unambiguous name-and-size pairs only, the plan's strict reader, and an apply
// that re-checks everything and changes nothing when the plan is stale or tampered with.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "catalog/database.h"
#include "import/relink.h"
#include "import_support.h"

namespace lumora::import {
namespace {

using testing_support::ImportFixture;
namespace fs = std::filesystem;

// The fixture catalogues twelve files and then moves or deletes eleven of them, so the rows below
// A fall into known groups: three with one clear new place, four ambiguous, three without a
// counterpart, and bleibt.jpg, which stays. The counts in the tests rest on this list, so a file
// added here shifts them.
class Relink : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    // A failed ASSERT in the base method returns from that method alone, so without this check the
    // setup would go on without a working catalogue.
    if (HasFatalFailure()) return;
    for (auto [name, content] :
         std::vector<std::pair<std::string, std::string>>{{"A/eins.jpg", "eins"},
                                                          {"A/zwei.jpg", "zwei!"},
                                                          {"A/sub/drei.jpg", "drei!!"},
                                                          {"A/k1/gleich.jpg", "gleich"},
                                                          {"A/k2/gleich.jpg", "gleich"},
                                                          {"A/doppelt.jpg", "doppelt"},
                                                          {"A/Gross.jpg", "gross"},
                                                          {"A/groesse.jpg", "groesse"},
                                                          {"A/link.jpg", "link"},
                                                          {"A/belegt.jpg", "belegt"},
                                                          {"A/bleibt.jpg", "bleibt"},
                                                          {"A_/anders.jpg", "anders"}})
      put(name, content);
    // The import must run before the moves: the rows have to hold the old paths and sizes by the
    // time the files leave.
    import_folder(source.string());
    search = dir.path() / "neu";
    auto move = [&](const std::string& from, const fs::path& to) {
      fs::create_directories(to.parent_path());
      fs::rename(source / from, to);
    };
    move("A/eins.jpg", search / "x" / "eins.jpg");
    move("A/zwei.jpg", search / "zwei.jpg");
    move("A/sub/drei.jpg", search / "tief" / "drei.jpg");
    move("A/k1/gleich.jpg", search / "gleich.jpg");
    // Of two rows with the same name and the same 6 bytes, one file is left to find. Either row
    // could claim it, so both end up ambiguous.
    fs::remove(source / "A/k2/gleich.jpg");
    move("A/doppelt.jpg", search / "d1" / "doppelt.jpg");
    // The reverse case: one row, but two found files that agree with it in name and size.
    fs::create_directories(search / "d2");
    fs::copy_file(search / "d1" / "doppelt.jpg", search / "d2" / "doppelt.jpg");
    // The row says Gross.jpg with a capital letter. Names are compared by case, so this file does
    // not count as found although its size fits.
    move("A/Gross.jpg", search / "gross.jpg");
    fs::remove(source / "A/groesse.jpg");
    // The name fits, but these 14 bytes stand against the 7 recorded at import.
    std::ofstream(search / "groesse.jpg") << "andere Groesse";
    move("A/link.jpg", dir.path() / "woanders" / "link.jpg");
    fs::create_symlink(dir.path() / "woanders" / "link.jpg", search / "link.jpg");
    move("A/belegt.jpg", search / "belegt.jpg");
    move("A_/anders.jpg", search / "anders.jpg");
    // A trashed asset already names the place of one found file.
    auto db = connect();
    // Size 6 equals that of the moved belegt.jpg, so name and size alone would make a clear pair.
    // What stops it is that the new path already belongs to this row.
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, "
                "trash_original_path) VALUES(?1, 'belegt.jpg', 'jpg', 6, 0, 0, '/frueher/belegt.jpg')",
                (search / "belegt.jpg").string());
  }

  std::string top() const { return (source / "A").string(); }
  std::string a(const std::string& relative) const { return (source / "A" / relative).string(); }
  std::string s(const std::string& relative) const { return (search / relative).string(); }

  lumora::testing::Answer run(const std::string& command, Json args = Json::object()) {
    return lumora::testing::call(dispatcher, app, command, std::move(args));
  }
  // The folder is passed with a trailing "/" on purpose; the plan is expected to give it back
  // without one.
  lumora::testing::Answer search_now() {
    return run("search_relocated_files", {{"folder", top() + "/"}, {"searchFolder", search.string()}});
  }
  // Path and root are joined into one string per asset id, so comparing two of these maps notices
  // a change in either. A row without a root shows "-".
  std::map<std::int64_t, std::string> rows() const {
    std::map<std::int64_t, std::string> out;
    auto db = connect();
    db::Statement st(db, "SELECT id, path || ' ' || COALESCE(root_id, '-') FROM assets");
    while (st.step()) out[st.int64(0)] = st.text(1);
    return out;
  }
  // Gives -1 when no row has the path. The ids must be looked up before a plan is applied, since
  // the old paths are gone afterwards.
  std::int64_t id_of(const std::string& path) const {
    auto db = connect();
    return db::query_int(db, "SELECT id FROM assets WHERE path=?1", path).value_or(-1);
  }

  fs::path search;
};

TEST_F(Relink, OnlyUnambiguousPairsAreProposed) {
  auto plan = search_now();
  ASSERT_TRUE(plan.ok) << plan.error();
  const Json& p = plan.value;
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check, not just their presence: the array form of a plan
  // carries the bare values and is read by position.
  EXPECT_EQ(keys, (std::vector<std::string>{"database", "catalog_id", "folder", "search_folder", "missing",
                                            "ambiguous", "not_found", "unavailable", "unreadable_entries",
                                            "matches"}));
  EXPECT_EQ(p["database"], state->db_path);
  EXPECT_EQ(p["folder"], top());
  // A_ is a prefix sibling of A: its moved file is not below A.
  EXPECT_EQ(p["missing"], 10);
  // The groups add up to the missing rows: 4 ambiguous, 3 not found and 3 matches make 10.
  EXPECT_EQ(p["ambiguous"], 4);  // two copies, one name found twice, one place already taken
  EXPECT_EQ(p["not_found"], 3);  // another letter case, another size, a link
  EXPECT_EQ(p["unavailable"], 0);
  EXPECT_EQ(p["unreadable_entries"], 0);
  Json expected = Json::array();
  for (auto [old_path, new_path, size] :
       std::vector<std::tuple<std::string, std::string, int>>{{a("eins.jpg"), s("x/eins.jpg"), 4},
                                                              {a("zwei.jpg"), s("zwei.jpg"), 5},
                                                              {a("sub/drei.jpg"), s("tief/drei.jpg"), 6}})
    expected.push_back(
        {{"asset_id", id_of(old_path)}, {"old_path", old_path}, {"new_path", new_path}, {"file_size", size}});
  // Comparing whole arrays also fixes the order of the matches, which the tampering cases below
  // rely on when they pick a match by index.
  EXPECT_EQ(p["matches"], expected);
}

TEST_F(Relink, ApplyRewritesExactlyTheMatchedRowsUnderANewRoot) {
  auto plan = search_now();
  ASSERT_TRUE(plan.ok) << plan.error();
  auto before = rows();
  // The array form holds the same plan.
  Json as_array = Json::array();
  // Drops the keys and keeps the ten values in the plan's own order.
  for (auto& [key, value] : plan.value.items()) as_array.push_back(value);
  auto applied = run("apply_relocated_files", {{"plan", as_array}});
  ASSERT_TRUE(applied.ok) << applied.error();
  EXPECT_EQ(applied.value, 3);

  auto db = connect();
  // The search folder lies outside the imported root, so applying the plan creates a root for it,
  // named after its last path component.
  auto root = db::query_int(db, "SELECT id FROM roots WHERE path=?1 AND display_name='neu'", search.string());
  ASSERT_TRUE(root);
  auto after = rows();
  for (const auto& m : plan.value["matches"]) {
    std::int64_t id = m["asset_id"];
    EXPECT_EQ(after[id], m["new_path"].get<std::string>() + " " + std::to_string(*root));
    // Copying the rows just checked into the old map leaves differences only in rows the plan did
    // not name, so the comparison after the loop catches an unwanted change to any other asset.
    before[id] = after[id];
  }
  EXPECT_EQ(after, before);
  for (const char* folder : {"x", "tief"})
    EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM catalog_folders WHERE path=?1", s(folder)), 1)
        << folder;
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM catalog_folders WHERE path=?1", search.string()), 1);
}

TEST_F(Relink, AStaleOrTamperedPlanChangesNothing) {
  auto plan = search_now();
  ASSERT_TRUE(plan.ok) << plan.error();
  const Json good = plan.value;
  auto before = rows();
  // Edits a copy, so each case starts from the untouched plan and carries exactly one change.
  auto with = [&](auto change) {
    Json p = good;
    change(p);
    return p;
  };
  const std::string changed =
      "Dateibestand oder Katalog hat sich seit der Suche geändert. Bitte erneut suchen.";
  const std::string other = "Der aktive Katalog hat sich geändert. Bitte erneut suchen.";
  struct Case {
    std::string what;
    Json plan;
    std::string error;
  };
  // The first three are well-formed plans that no longer agree with disk or catalogue; for
  // example, match 1 is zwei.jpg with 5 bytes, not 99. The last two name a different catalogue and
  // get their own message.
  const std::vector<Case> cases = {
      {"tampered path", with([&](Json& p) { p["matches"][0]["new_path"] = s("zwei.jpg"); }), changed},
      {"other size", with([&](Json& p) { p["matches"][1]["file_size"] = 99; }), changed},
      {"repeated match", with([&](Json& p) { p["matches"].push_back(p["matches"][0]); }), changed},
      {"other catalogue", with([&](Json& p) { p["catalog_id"] = "0f6c2a4e-fremd"; }), other},
      {"other database", with([&](Json& p) { p["database"] = "/tmp/anderer.sqlite3"; }), other},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run("apply_relocated_files", {{"plan", c.plan}}).error(), c.error) << c.what;

  // Not a plan at all: the framework's argument error names the key.
  for (Json bad :
       {with([](Json& p) { p["missing"] = -1; }), with([](Json& p) { p["matches"][0]["asset_id"] = 1.5; }),
        with([](Json& p) { p.erase("search_folder"); }), Json::array({1, 2, 3})}) {
    // A negative count, a fractional id, a missing key and an array of three values fail while the
    // argument is decoded, before the command compares anything with the catalogue.
    auto answer = run("apply_relocated_files", {{"plan", bad}});
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.error().starts_with("invalid args `plan` for command `apply_relocated_files`"))
        << answer.error();
  }
  // The text of a plan may not say one thing twice.
  std::string text = good.dump();
  // Position 1 is just behind the opening brace, so the text now holds "missing" twice, first as 0
  // and later as 10. It is edited as text because a Json object could not hold both.
  text.insert(1, R"("missing":0,)");
  auto parsed = relink::parse_plan(text);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error_message(), "duplicate field `missing`");
  ASSERT_TRUE(relink::parse_plan(good.dump()).ok());

  // A second run at the same time.
  state->relink_search.running = true;
  // Search and apply share one running flag, so either command is refused while it is set.
  EXPECT_EQ(run("apply_relocated_files", {{"plan", good}}).error(), "Eine Dateisuche läuft bereits");
  EXPECT_EQ(search_now().error(), "Eine Dateisuche läuft bereits");
  // Without this reset the next apply would be refused for the flag and not for the deleted file.
  state->relink_search.running = false;

  // A proposed file deleted since the search.
  fs::remove(s("zwei.jpg"));
  // The plan itself is unchanged here. One vanished file refuses it as a whole, so eins.jpg and
  // drei.jpg are not relinked either.
  EXPECT_EQ(run("apply_relocated_files", {{"plan", good}}).error(), changed);
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 1);

  // An empty list applies nothing, not even the root of the search folder.
  auto none = run("apply_relocated_files", {{"plan", with([](Json& p) { p["matches"] = Json::array(); })}});
  // The counters in this plan still say 10, 4 and 3; an empty match list is accepted without them
  // having to add up.
  ASSERT_TRUE(none.ok) << none.error();
  EXPECT_EQ(none.value, 0);
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 1);
}

TEST_F(Relink, RefusalsOfTheSearch) {
  EXPECT_EQ(run("search_relocated_files", {{"folder", top()}, {"searchFolder", "neu"}}).error(),
            "Suchordner ist nicht erreichbar");
  EXPECT_EQ(run("search_relocated_files", {{"folder", top()}, {"searchFolder", s("fehlt")}}).error(),
            "Suchordner ist nicht erreichbar");
  EXPECT_EQ(run("search_relocated_files",
                {{"folder", (dir.path() / "fremd").string()}, {"searchFolder", search.string()}})
                .error(),
            "Quellordner ist nicht mehr im Katalog");
  // A search folder inside an excluded folder finds nothing.
  {
    auto db = connect();
    db::execute(db, "INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, 0, 0)",
                search.string());
  }
  auto plan = search_now();
  ASSERT_TRUE(plan.ok) << plan.error();
  // With the exclusion in place even the formerly ambiguous rows count as not found, because no
  // candidate is left to compare them with.
  EXPECT_EQ(plan.value["not_found"], 10);
  EXPECT_EQ(plan.value["matches"], Json::array());
  // The flag has to be cleared after refused searches as well as after a finished one, or later
  // searches would stay locked out.
  EXPECT_FALSE(state->relink_search.running);
}

// Runs `work` as the user nobody in a child process (permissions do not stop root) and returns what
// it printed.
template <class Work>
std::string as_nobody(Work work) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since a process that has given up root can no longer change it. On
    // failure the child exits without writing, and the caller gets an empty string.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string out = work();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end, so the read loop ends once the child is gone. Reading
  // comes before waiting because a child with more output than the pipe holds would otherwise
  // block.
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return out;
}

TEST_F(Relink, UnreadableSearchFoldersAndVolumesThatAreNotMounted) {
  fs::create_directories(search / "gesperrt" / "innen");
  fs::permissions(search / "gesperrt", fs::perms::none);
  // Adds the execute bit from the search folder up to and including the temporary folder, so that
  // nobody can pass through to it. The locked folder inside is then the one entry that cannot be
  // read.
  for (fs::path p = search; p != dir.path().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  auto db = connect();
  std::atomic<bool> cancel{false};
  std::string out = as_nobody([&] {
    platform::VolumeCheck volumes;
    auto plan = relink::scan(db, top(), search.string(), cancel, volumes);
    return plan.ok() ? std::string("a plan") : plan.error_message();
  });
  // Restored before the checks, because the scans below need a fully readable search folder and
  // the cleanup has to get in as well.
  fs::permissions(search / "gesperrt", fs::perms::owner_all);
  EXPECT_EQ(
      out,
      "1 Einträge im Suchordner konnten nicht gelesen werden. Für eine eindeutige Zuordnung bitte einen "
      "vollständig lesbaren Suchordner wählen.");

  // The catalogued folder as a volume folder that is not mounted: nothing below it is missing.
  platform::VolumeCheck unplugged({{source.string(), 1}});
  auto plan = relink::scan(db, top(), search.string(), cancel, unplugged);
  ASSERT_TRUE(plan.ok()) << plan.error_message();
  EXPECT_EQ(plan->missing, 0u);
  // The ten moved files plus bleibt.jpg, which is still on disk: the volume decides here, not
  // whether a file exists. A_/anders.jpg is not below A and is not counted.
  EXPECT_EQ(plan->unavailable, 11u);
  EXPECT_TRUE(plan->matches.empty());
  // And the search folder itself on such a volume.
  platform::VolumeCheck search_unplugged({{dir.path().string(), 1}});
  // The folder does exist on disk, so the refusal comes from the volume check alone.
  EXPECT_EQ(relink::scan(db, top(), search.string(), cancel, search_unplugged).error_message(),
            "Suchordner ist nicht erreichbar");
}

}  // namespace
}  // namespace lumora::import
