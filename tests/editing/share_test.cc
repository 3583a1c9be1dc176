// Copying to the clipboard and sharing, with a recording clipboard and the fake desktop's
// xdg-email and WhatsApp entry.
#include "editing/share.h"

#include <gtest/gtest.h>

#include "browse/catalog_rows.h"
#include "desktop_fixture.h"
#include "framework/headless_runtime.h"
#include "platform/clipboard.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::editing {
namespace {

// Notes the paths it is given, or fails on request, so tests can tell whether a copy happened and
// what follows a failed one.
class RecordingClipboard : public platform::FileClipboard {
 public:
  std::vector<std::string> copied;
  bool fail = false;
  Status copy_file(const std::string& path) override {
    // Fails before the path is noted, which keeps the list to successful copies.
    if (fail) return Error("Bild konnte nicht in die Zwischenablage gelegt werden");
    copied.push_back(path);
    return success();
  }
};

// One photo in a catalogue, an app with the recording clipboard and the shared fake desktop. The
// functions are called directly here, not through the command table.
class ShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk = &testing::FakeDesktop::get();
    // The code under test finds the clipboard through the app, so it has to be registered before
    // the first copy.
    app.manage<platform::FileClipboard>(clipboard);
    auto db = testing::new_catalog(state->db_path);
    photo = tmp.write("Fotos/-a b.jpg", "a");
    testing::insert_asset(db, {{"id", 2}, {"path", photo}});
  }
  testing::FakeDesktop* desk = nullptr;
  // Comes before the app and the state because both are built from its path.
  testing::TempDir tmp;
  framework::HeadlessRuntime app{testing::paths_in(tmp.path().string())};
  std::shared_ptr<CatalogState> state = CatalogState::for_app_data_dir(tmp.path().string());
  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  std::string photo;
};

TEST_F(ShareTest, CopyPutsTheFileOnTheClipboard) {
  ASSERT_TRUE(copy_asset_file(app, *state, 2).ok());
  // An id without a row fails at the lookup; the list checked next still holds just the one
  // successful copy.
  EXPECT_EQ(copy_asset_file(app, *state, 9).error_message(), "Query returned no rows");
  EXPECT_EQ(clipboard->copied, std::vector<std::string>{photo});

  // The same catalogue with an app that has no clipboard: the error is about the clipboard, not
  // about the asset.
  framework::HeadlessRuntime bare(testing::paths_in(tmp.path().string()));
  EXPECT_EQ(copy_asset_file(bare, *state, 2).error_message(), "Zwischenablage nicht verfügbar");
}

// "Email" with a capital is unknown while "email" works. "airdrop" is recognised but answers with
// a text of its own, and "AirDrop" is simply unknown.
TEST_F(ShareTest, DestinationsAreComparedExactly) {
  struct Case {
    std::string destination;
    std::string message;
  } cases[] = {
      {"Email", "Unbekanntes Teilen-Ziel"},
      {"AirDrop", "Unbekanntes Teilen-Ziel"},
      {"", "Unbekanntes Teilen-Ziel"},
      {"airdrop", "AirDrop gibt es unter Linux nicht. Bitte die Datei kopieren oder per E-Mail teilen."}};
  for (const auto& c : cases)
    EXPECT_EQ(share_asset_with(app, *state, 2, c.destination).error_message(), c.message);
  EXPECT_TRUE(clipboard->copied.empty());
  // With a valid destination the missing row is what gets reported.
  EXPECT_EQ(share_asset_with(app, *state, 9, "email").error_message(), "Query returned no rows");
}

TEST_F(ShareTest, APathHoldingANulByteIsRefusedForEveryDestination) {
  auto db = open_database(state->db_path).value();
  // SQL's char(0) builds the byte inside the database, so the text there is longer than a C string
  // would show.
  db::Statement(db, "UPDATE assets SET path='/tmp/a' || char(0) || 'b.jpg' WHERE id=2").run();
  const std::string message = "Dateipfad enthält ein ungültiges Zeichen";
  EXPECT_EQ(copy_asset_file(app, *state, 2).error_message(), message);
  // "airdrop" and "Email" would fail anyway; getting the path message for them too shows that the
  // path is checked before the destination.
  for (const char* destination : {"email", "whatsapp", "airdrop", "Email"}) {
    EXPECT_EQ(share_asset_with(app, *state, 2, destination).error_message(), message) << destination;
  }
  EXPECT_TRUE(clipboard->copied.empty());
}

TEST_F(ShareTest, EmailAttachesTheFileThroughXdgEmail) {
  int before = desk->calls();
  ASSERT_TRUE(share_asset_with(app, *state, 2, "email").ok());
  // Program name and arguments come one per line, so the path with its space arrived as a single
  // argument after --attach.
  EXPECT_EQ(desk->wait_for_call(before + 1), "xdg-email\n--attach\n" + photo + "\n");
}

TEST_F(ShareTest, WhatsAppCopiesFirstThenOpensItsEntry) {
  clipboard->fail = true;
  // Counted before the failing attempt, so the total checked at the end covers both attempts.
  int before = desk->calls();
  EXPECT_EQ(share_asset_with(app, *state, 2, "whatsapp").error_message(),
            "Bild konnte nicht in die Zwischenablage gelegt werden");
  clipboard->fail = false;
  ASSERT_TRUE(share_asset_with(app, *state, 2, "whatsapp").ok());
  EXPECT_EQ(clipboard->copied, std::vector<std::string>{photo});
  // The failed attempt started nothing: the one call is the entry, without the file.
  EXPECT_EQ(desk->wait_for_call(before + 1), "record\n");
  // Leaves time for a second start to be recorded before the count is read as final.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(desk->calls(), before + 1);
}

}  // namespace
}  // namespace lumora::editing
