// Project folders, starting the editor through a fake desktop, and the take-over files next to the
// original with their free names.
#include "affinity/workspace.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "media/affinity_snapshots.h"
#include "testing/temp_dir.h"

namespace lumora::affinity {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before tests compare whole
  // lists.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::string& path) {
  // Zeroed, so a path that does not exist yields mode 0 and fails the comparison. lstat looks at a
  // link itself, not at its target.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Workspace, ProjectFoldersTakeTheNextFreeNameAndArePrivate) {
  testing::TempDir tmp;
  std::string base = tmp.file("Desktop/Lumora-Affinity");
  auto first = create_workspace(base, "/Fotos/Foto.jpg");
  ASSERT_TRUE(first.ok()) << first.error_message();
  EXPECT_EQ(first->directory, base + "/Projekt-Foto");
  EXPECT_EQ(first->input, base + "/Projekt-Foto/Foto.jpg");
  EXPECT_EQ(first->work, base + "/Projekt-Foto/Arbeitsdatei-Foto.af");
  // Same stem but another extension: folders are named after the stem, so the second picture has
  // to move on to _1.
  EXPECT_EQ(create_workspace(base, "/Fotos/Foto.png")->directory, base + "/Projekt-Foto_1");
  EXPECT_EQ(mode_of(base), 0700u);
  EXPECT_EQ(mode_of(first->directory), 0700u);
  EXPECT_TRUE(fs::is_empty(first->directory));

  std::string stem(200, 'x');
  stem.replace(150, 2, "ä");  // a character of two bytes before the cut: 160 characters, not bytes
  auto cut = create_workspace(base, "/Fotos/" + stem + ".jpg").value();
  // The two-byte character lies before the cut, so 160 characters are 161 bytes. A cut by bytes
  // would keep one letter less. The input keeps its full name, as the last check shows.
  std::string kept = stem.substr(0, 161);
  EXPECT_EQ(fs::path(cut.directory).filename(), "Projekt-" + kept);
  EXPECT_EQ(fs::path(cut.work).filename(), "Arbeitsdatei-" + kept + ".af");
  EXPECT_EQ(fs::path(cut.input).filename(), stem + ".jpg");
}

TEST(Workspace, RefusalsLeaveNothingBehind) {
  testing::TempDir tmp;
  std::string base = tmp.file("Lumora-Affinity");
  EXPECT_EQ(create_workspace(base, "/").error_message(), "Bildname fehlt");
  fs::create_directories(base + "/Projekt-F");
  // With the plain name and _1 to _9999 taken, the search has to end with an error instead of
  // going on to _10000.
  for (int n = 1; n <= 9999; ++n) fs::create_directory(base + "/Projekt-F_" + std::to_string(n));
  EXPECT_EQ(create_workspace(base, "/Fotos/F.jpg").error_message(), "Kein freier Projektordner verfügbar");

  // A link planted as the base is not followed.
  fs::create_directories(tmp.file("woanders"));
  fs::create_directory_symlink(tmp.file("woanders"), tmp.file("Verlinkt"));
  EXPECT_FALSE(create_workspace(tmp.file("Verlinkt"), "/Fotos/F.jpg").ok());
  EXPECT_TRUE(fs::is_empty(tmp.file("woanders")));
}

TEST(ManagedApp, ThePhotoEditorByNameIdOrEntry) {
  // Case does not matter, and a path counts by its last part. The name has to match as a whole:
  // "Affinity Photo 2" and the beta id begin like a managed name and are still refused.
  for (auto [name, managed] :
       std::initializer_list<std::pair<const char*, bool>>{{"Affinity", true},
                                                           {"AFFINITY", true},
                                                           {"/Applications/Affinity.app", true},
                                                           {"COM.CANVA.AFFINITY", true},
                                                           {"com.canva.affinity.desktop", true},
                                                           {"/usr/share/applications/affinity.desktop", true},
                                                           {"Affinity Photo 2", false},
                                                           {"com.canva.affinity.beta", false},
                                                           {"Vorschau", false}}) {
    EXPECT_EQ(is_managed_app(name), managed) << name;
  }
}

// A desktop of its own for this test process, set before GIO first reads the variables: the entry
// "Affinity" records what it is started with, and an `open` on PATH records if anyone calls it.
struct LaunchDesktop {
  // mkdtemp replaces the XXXXXX inside the buffer it is given, hence the writable copy in a
  // lambda. root must stay declared before calls, whose initializer reads it.
  std::string root = [] {
    std::string pattern = (fs::temp_directory_path() / "lumora-affinity-desk-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  std::string calls = root + "/calls";

  // XDG_DATA_DIRS is pointed at a folder that is never made, so entries installed on the machine
  // stay out of sight. The own bin folder goes in front of the old PATH, so the shell's tools are
  // still found.
  LaunchDesktop() {
    fs::create_directories(root + "/data/applications");
    fs::create_directories(root + "/bin");
    fs::create_directories(root + "/kaputt");
    // Writes one line per argument, so a path that was split at its blanks would show up as
    // several lines.
    write(root + "/bin/record", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + calls + "'\n", true);
    write(root + "/bin/open", "#!/bin/sh\nprintf 'open %s\\n' \"$@\" >> '" + calls + "'\n", true);
    write(root + "/data/applications/affinity.desktop",
          "[Desktop Entry]\nType=Application\nName=Affinity\nExec=" + root + "/bin/record %f\n", false);
    // Its Exec names a program that is never written. The entry lies outside data/applications, so
    // a search by name does not meet it and a test has to give its path.
    write(root + "/kaputt/affinity.desktop",
          "[Desktop Entry]\nType=Application\nName=Affinity kaputt\nExec=" + root + "/bin/fehlt %f\n", false);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
    ::setenv("PATH", (root + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")).c_str(),
             1);
  }
  ~LaunchDesktop() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static void write(const std::string& path, const std::string& text, bool executable) {
    // The stream is a temporary and closes at the end of this statement. The script is therefore
    // complete, and no longer open for writing, before it is made executable and run.
    std::ofstream(path) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all);
  }
  std::string wait_for_calls() const {
    // The started program runs on its own, so its file is polled for up to 200 times 50 ms, ten
    // seconds. The further 100 ms give a second, unwanted call time to leave its line as well.
    for (int i = 0; i < 200 && !fs::exists(calls); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return slurp(calls);
  }
};

TEST(LaunchAffinity, TheEntryReceivesTheFileAndNothingElseStarts) {
  LaunchDesktop desk;
  EXPECT_EQ(launch_affinity("Affinity Photo 2", "/x.jpg").error_message(),
            "Bitte Affinity unter Voreinstellungen → Sonstige → Öffnen mit auswählen");
  std::string broken = desk.root + "/kaputt/affinity.desktop";
  EXPECT_EQ(launch_affinity(broken, "/x.jpg").error_message(),
            "Affinity konnte nicht gestartet werden: " + broken +
                ". Bitte den Eintrag unter Voreinstellungen → Sonstige → Öffnen mit prüfen.");
  // A managed id, but the fake desktop has no entry of that name, so the start fails and the text
  // repeats the id.
  EXPECT_EQ(launch_affinity("com.canva.affinity", "/x.jpg").error_message(),
            "Affinity konnte nicht gestartet werden: com.canva.affinity. Bitte den Eintrag unter "
            "Voreinstellungen → "
            "Sonstige → Öffnen mit prüfen.");
  EXPECT_FALSE(fs::exists(desk.calls));

  std::string file = desk.root + "/Projekt -a/a b.jpg";
  ASSERT_TRUE(launch_affinity("Affinity", file).ok());
  EXPECT_EQ(desk.wait_for_calls(), file + "\n");  // one argument, and `open` never ran
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = tmp.write("Fotos/abc.jpg", "original");
    work = tmp.write("Projekt/Arbeitsdatei-abc.af", "arbeit 1");
    exported = tmp.write("Projekt/export.jpg", "jpeg 1");
  }
  std::string in_fotos(const std::string& name) const { return tmp.file("Fotos/" + name); }

  testing::TempDir tmp;
  std::string source, work, exported;
};

TEST_F(SnapshotTest, TakeOversNumberTheirJpegsAndReplaceTheDocument) {
  auto first = copy_snapshot(source, work, exported, std::nullopt, 1);
  ASSERT_TRUE(first.ok()) << first.error_message();
  EXPECT_EQ(first->document, in_fotos("abc.af"));
  EXPECT_EQ(first->jpeg, in_fotos("abc_1.af.jpg"));
  EXPECT_EQ(first->next_snapshot, 2u);
  EXPECT_EQ(slurp(first->document), "arbeit 1");
  EXPECT_EQ(slurp(first->jpeg), "jpeg 1");

  LaunchDesktop::write(work, "arbeit 2", false);
  LaunchDesktop::write(exported, "jpeg 2", false);
  // Given the document and the next number of the first take-over, the second replaces the
  // document in place and puts its JPEG beside the first as number 2.
  auto second = copy_snapshot(source, work, exported, first->document, first->next_snapshot).value();
  EXPECT_EQ(second.document, in_fotos("abc.af"));
  EXPECT_EQ(second.jpeg, in_fotos("abc_2.af.jpg"));
  EXPECT_EQ(slurp(second.document), "arbeit 2");
  EXPECT_EQ(names_in(tmp.file("Fotos")),
            (std::vector<std::string>{"abc.af", "abc.jpg", "abc_1.af.jpg", "abc_2.af.jpg"}));
}

TEST_F(SnapshotTest, NamesAlreadyTakenAreSkipped) {
  tmp.write("Fotos/abc.af", "fremd");
  auto taken = copy_snapshot(source, work, exported, std::nullopt, 1).value();
  // The foreign abc.af is left alone and the new document becomes abc_1.af. The JPEG is numbered
  // after the document's own stem, which gives abc_1_1.af.jpg.
  EXPECT_EQ(taken.document, in_fotos("abc_1.af"));
  EXPECT_EQ(taken.jpeg, in_fotos("abc_1_1.af.jpg"));
  EXPECT_EQ(slurp(in_fotos("abc.af")), "fremd");

  // The highest snapshot wins over a lower next number; abc_5.af.jpg belongs to abc_5.af.
  std::string doc = in_fotos("abc.af");
  // Snapshot 3 outranks the 2 passed in, so the next JPEG is number 4. The one after that would be
  // 5, but that name is taken, so it becomes 6, although abc_5.af.jpg does not count as a snapshot
  // of abc.af.
  for (auto name : {"abc_3.af.jpg", "abc_5.af.jpg", "abc_5.af"}) tmp.write("Fotos/" + std::string(name), "x");
  EXPECT_EQ(affinity_snapshot_companion(doc)->first, 3u);
  auto next = copy_snapshot(source, work, exported, doc, 2).value();
  EXPECT_EQ(next.jpeg, in_fotos("abc_4.af.jpg"));
  auto skipped = copy_snapshot(source, work, exported, doc, next.next_snapshot).value();
  EXPECT_EQ(skipped.jpeg, in_fotos("abc_6.af.jpg"));
}

TEST(SnapshotCompanion, OnlyPositiveDecimalNumbersOfRegularFilesCount) {
  testing::TempDir tmp;
  std::string doc = tmp.write("abc.af", "");
  EXPECT_EQ(affinity_snapshot_companion(doc), std::nullopt);
  // Negative, zero, not a number, a sign alone, 2 to the power of 32, another stem and a missing
  // .af: none counts as a snapshot. The folder with 9 and the link with 10 below have good names
  // but are no regular files.
  for (auto name : {"abc_-6.af.jpg", "abc_0.af.jpg", "abc_x.af.jpg", "abc_+.af.jpg", "abc_4294967296.af.jpg",
                    "abd_9.af.jpg", "abc_8.jpg"})
    tmp.write(name, "x");
  fs::create_directory(tmp.file("abc_9.af.jpg"));
  fs::create_symlink(tmp.file("abc.af"), tmp.file("abc_10.af.jpg"));
  EXPECT_EQ(affinity_snapshot_companion(doc), std::nullopt);
  // A plus sign before digits is accepted, so this file counts as number 6.
  tmp.write("abc_+6.af.jpg", "x");
  EXPECT_EQ(affinity_snapshot_companion(doc), std::make_pair(6u, tmp.file("abc_+6.af.jpg")));
  tmp.write("abc_4294967295.af.jpg", "x");
  EXPECT_EQ(affinity_snapshot_companion(doc)->first, 4294967295u);
}

TEST_F(SnapshotTest, AMovedDocumentOrAPlantedLinkIsRefusedWithNothingNew) {
  tmp.write("Anderswo/abc.af", "a");
  fs::create_symlink(tmp.file("Anderswo/abc.af"), in_fotos("link.af"));
  fs::create_symlink(tmp.file("Anderswo/abc.af"), tmp.file("Projekt/link.jpg"));
  fs::create_symlink(work, tmp.file("Projekt/link-work.af"));
  // The first four rows spoil the destination: another folder, a link, a wrong extension, a file
  // that is gone. The last three spoil a source with a link or a folder. The missing destination
  // is reported in the system's own words.
  struct Case {
    std::string work, exported;
    std::optional<std::string> destination;
    std::string expected;
  } cases[] = {
      {work, exported, tmp.file("Anderswo/abc.af"),
       "Die zugehörige AF-Arbeitsdatei fehlt oder wurde verschoben"},
      {work, exported, in_fotos("link.af"), "Die zugehörige AF-Arbeitsdatei fehlt oder wurde verschoben"},
      {work, exported, in_fotos("abc.txt"), "Die zugehörige AF-Arbeitsdatei fehlt oder wurde verschoben"},
      {work, exported, in_fotos("weg.af"), "No such file or directory"},
      {work, tmp.file("Projekt/link.jpg"), std::nullopt, "Affinity-Exportdatei ist keine reguläre Datei"},
      {tmp.file("Projekt/link-work.af"), exported, std::nullopt,
       "Affinity-Arbeitsdatei ist keine reguläre Datei"},
      {work, tmp.file("Projekt"), std::nullopt, "Affinity-Exportdatei ist keine reguläre Datei"},
  };
  // Taken after the links were planted, so link.af is part of the list and any file left by a
  // refused copy would stand out.
  auto before = names_in(tmp.file("Fotos"));
  for (const auto& c : cases) {
    auto copied = copy_snapshot(source, c.work, c.exported, c.destination, 1);
    EXPECT_EQ(copied.ok() ? "kopiert" : copied.error_message(), c.expected);
    EXPECT_EQ(names_in(tmp.file("Fotos")), before);
  }
}

// Writes past a few bytes fail (EFBIG) while it lives, for root as for anyone.
struct SmallFileLimit {
  rlimit before{};
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, write returns EFBIG instead and the code under test gets to handle the failure.
  explicit SmallFileLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &before);
    // Only the soft limit is lowered; the hard one stays, so the destructor may raise it again
    // without special rights.
    rlimit small = before;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~SmallFileLimit() { ::setrlimit(RLIMIT_FSIZE, &before); }
};

TEST_F(SnapshotTest, AFailedCopyLeavesNoNewFileAndKeepsAGivenDocument) {
  // The 2 bytes of the JPEG fit under the limit of 8, the 15 of the work file do not. One copy can
  // succeed while the other fails, and the finished one has to go as well.
  LaunchDesktop::write(exported, "jp", false);
  LaunchDesktop::write(work, "arbeit, zu lang", false);
  std::string doc = tmp.write("Fotos/abc.af", "bleibt");
  for (std::optional<std::string> destination :
       {std::optional<std::string>(doc), std::optional<std::string>()}) {
    Result<Snapshot> copied = Error("");
    {
      // The limit covers the whole process, so it is lifted before the checks, which may have to
      // write to files themselves. That is why the result is declared outside this block.
      SmallFileLimit limit(8);
      copied = copy_snapshot(source, work, exported, destination, 1);
    }
    EXPECT_FALSE(copied.ok());
    // A given document keeps its old content after the failed copy: it must not be emptied or half
    // overwritten first.
    EXPECT_EQ(slurp(doc), "bleibt");
    EXPECT_EQ(names_in(tmp.file("Fotos")), (std::vector<std::string>{"abc.af", "abc.jpg"}));
  }
}

}  // namespace
}  // namespace lumora::affinity
