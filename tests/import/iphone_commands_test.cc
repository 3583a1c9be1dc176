// The iPhone commands: through the dispatcher against a folder standing in for a phone, and against
// scripted bridge replies for what a real device cannot be made to say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "import/import_support.h"
#include "import/iphone_bridge.h"
#include "import/iphone_import.h"
#include "import/iphone_phone_support.h"

namespace lumora::import {
namespace {

using namespace std::chrono_literals;
using import::testing_support::days_ago_ms;
using import::testing_support::FolderPhone;
using Clock = std::chrono::steady_clock;

// Tests the iPhone commands in two ways. The fixture sends calls through the dispatcher to a
// bridge that reads a folder: a test fills `phone`, attaches it with save(), runs a listing and
// then uses ids such as `file-0` from that listing. The tests after it skip the dispatcher and
// hand the import functions a ScriptedBridge, whose one reply, null or exception serves whichever
// call comes. The first group checks files, remembered downloads and which calls may overlap; the
// second checks how replies become values or error texts.
class IPhoneCommandsTest : public testing_support::ImportFixture {
 protected:
  // The base class is built first, so `dir` exists by the time target() is created below it.
  // process_phone() empties the shared folder but writes no device.json, so a test starts without
  // an attached phone until it calls save().
  IPhoneCommandsTest() : phone(import::testing_support::process_phone()) {
    std::filesystem::create_directories(target());
  }
  ~IPhoneCommandsTest() override { std::filesystem::remove_all(phone.root()); }

  std::string target() const { return (dir.path() / "target").string(); }
  lumora::testing::Answer run(const std::string& command, Json args = Json::object()) {
    return lumora::testing::call(dispatcher, app, command, std::move(args));
  }
  std::int64_t remembered() {
    auto db = open_database(state->db_path);
    db::Statement count(*db, "SELECT count(*) FROM iphone_downloads");
    count.step();
    return count.int64(0);
  }

  // Sends a call and notes when its answer arrives.
  struct Timed {
    // Shared, because the callback copies both pointers: a late answer still has somewhere to go
    // when the Timed that asked for it is gone.
    std::shared_ptr<std::promise<lumora::testing::Answer>> answer =
        std::make_shared<std::promise<lumora::testing::Answer>>();
    std::shared_ptr<Clock::time_point> at = std::make_shared<Clock::time_point>();
    // Must stay below `answer`: members are initialised in declaration order, and this one takes
    // its future from that promise.
    std::future<lumora::testing::Answer> future = answer->get_future();
  };
  Timed send_timed(const std::string& command, Json args = Json::object()) {
    Timed t;
    dispatcher.invoke_handler_entry(app, runtime::Invocation{command, std::move(args), "main", false},
                                    [answer = t.answer, at = t.at](bool ok, Json value) {
                                      *at = Clock::now();
                                      // Set after the time is stored. Getting the future's value
                                      // then also makes `at` visible to the waiting thread, so
                                      // `at` may be read without a lock, but only after wait().
                                      answer->set_value({ok, std::move(value)});
                                    });
    return t;
  }
  static lumora::testing::Answer wait(Timed& t) {
    EXPECT_EQ(t.future.wait_for(20s), std::future_status::ready);
    return t.future.get();
  }

  FolderPhone phone;
};

TEST_F(IPhoneCommandsTest, OneDownloadedFileIsMarkedInLaterListings) {
  phone.add("DCIM/IMG_0001.JPG", "one", {{"createdAt", days_ago_ms(1)}, {"width", 10}, {"height", 20}})
      .add("DCIM/IMG_0002.MOV", "two", {{"createdAt", days_ago_ms(2)}, {"duration", 3}});
  phone.save();

  auto first = run("iphone_list_files");
  ASSERT_TRUE(first.ok) << first.error();
  std::vector<std::string> keys;
  // Json keeps the order in which keys were written, and the expected order is not alphabetical,
  // so this pins the order of the fields as well as their names.
  for (const auto& [key, _] : first.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"deviceName", "catalogPercent", "files", "error"}));
  EXPECT_TRUE(first.value["error"].is_null());
  ASSERT_EQ(first.value["files"].size(), 2u);
  for (const auto& f : first.value["files"]) EXPECT_EQ(f["downloaded"], false);

  Json file = first.value["files"][0];
  file.erase("downloaded");  // an entry without it is accepted
  // With one id and its entry in `files`, the command can tell which file arrived and remembers
  // it; that row is what marks the first file in the second listing.
  auto one = run("iphone_download_files",
                 {{"itemIds", {"file-0"}}, {"destination", target()}, {"files", Json::array({file})}});
  ASSERT_TRUE(one.ok) << one.error();
  EXPECT_EQ(one.value, 1);
  EXPECT_TRUE(std::filesystem::exists(target() + "/IMG_0001.JPG"));

  auto second = run("iphone_list_files");
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value["files"][0]["downloaded"], true);
  EXPECT_EQ(second.value["files"][1]["downloaded"], false);

  // Two at once are counted but not remembered: the reply does not say which arrived.
  auto both =
      run("iphone_download_files",
          {{"itemIds", {"file-0", "file-1"}}, {"destination", target()}, {"files", second.value["files"]}});
  ASSERT_TRUE(both.ok) << both.error();
  EXPECT_EQ(both.value, 2);
  EXPECT_EQ(remembered(), 1);
  // Without `files` nothing is remembered either.
  auto plain = run("iphone_download_files", {{"itemIds", {"file-1"}}, {"destination", target()}});
  EXPECT_EQ(plain.value, 1);
  EXPECT_EQ(remembered(), 1);
}

TEST_F(IPhoneCommandsTest, MalformedFilesEntryIsRefusedBeforeTheDevice) {
  phone.add("DCIM/a.jpg", "a");
  phone.save();
  ASSERT_TRUE(run("iphone_list_files").ok);
  // Lacks both `isVideo` and `downloaded`, yet the error names only `isVideo`: `downloaded` is
  // optional.
  Json entry = {{"id", "file-0"}, {"filename", "a.jpg"}, {"createdAt", 0}, {"fileSize", 1},
                {"width", 0},     {"height", 0},         {"duration", 0}};
  auto missing = run("iphone_download_files",
                     {{"itemIds", {"file-0"}}, {"destination", target()}, {"files", Json::array({entry})}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(),
            "invalid args `files` for command `iphone_download_files`: missing field `isVideo`");
  entry["isVideo"] = "nein";
  auto typed = run("iphone_download_files",
                   {{"itemIds", {"file-0"}}, {"destination", target()}, {"files", Json::array({entry})}});
  EXPECT_NE(typed.error().find("invalid type: string \"nein\""), std::string::npos) << typed.error();
  // The command's own words for a destination it cannot use.
  auto nul = run("iphone_download_files",
                 {{"itemIds", {"file-0"}}, {"destination", target() + std::string("\0x", 2)}});
  // The explicit length 2 keeps the NUL byte and the `x` after it in the path; built from a plain
  // literal, the string would end before the NUL and name a usable folder.
  EXPECT_EQ(nul.error(), "Ungültiger Zielordner");
  EXPECT_TRUE(std::filesystem::is_empty(target()));
}

TEST_F(IPhoneCommandsTest, DeleteThroughTheDispatcher) {
  auto missing = run("iphone_delete_files");
  EXPECT_EQ(missing.error(),
            "invalid args `itemIds` for command `iphone_delete_files`: command "
            "iphone_delete_files missing required key itemIds");
  // No phone attached: an empty list is still answered at once.
  auto started = Clock::now();
  auto empty = run("iphone_delete_files", {{"itemIds", Json::array()}});
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_EQ(empty.value, 0);
  EXPECT_LT(Clock::now() - started, 2s);

  phone.add("DCIM/old.jpg", "old").add("DCIM/other.jpg", "other");
  phone.save();
  ASSERT_TRUE(run("iphone_list_files").ok);
  // Shifts the positions: the last listing gave `file-0` to old.jpg, but in that place the phone
  // now has new.jpg. Deleting by the old id would remove the wrong photo, so the command must
  // refuse and both files must still be there.
  phone.add_front("DCIM/new.jpg", "new");
  phone.save();
  auto stale = run("iphone_delete_files", {{"itemIds", {"file-0"}}});
  EXPECT_EQ(stale.error(), import::kChangedMessage);
  EXPECT_TRUE(phone.has("DCIM/old.jpg"));
  EXPECT_TRUE(phone.has("DCIM/new.jpg"));

  ASSERT_TRUE(run("iphone_list_files").ok);
  // After the fresh listing new.jpg is `file-0`, old.jpg `file-1` and other.jpg `file-2`, so these
  // ids name the two older files.
  auto deleted = run("iphone_delete_files", {{"itemIds", {"file-1", "file-2"}}});
  ASSERT_TRUE(deleted.ok) << deleted.error();
  EXPECT_EQ(deleted.value, 2);
  EXPECT_TRUE(phone.has("DCIM/new.jpg"));
  EXPECT_FALSE(phone.has("DCIM/old.jpg"));
}

TEST_F(IPhoneCommandsTest, ListingIsExclusiveAndTheOthersRunSideBySide) {
  phone.add_jpeg("DCIM/a.jpg", 100, 100).add_jpeg("DCIM/b.jpg", 100, 100);
  phone.save();
  ASSERT_TRUE(run("iphone_list_files").ok);

  // A listing waits for a download in progress.
  // Delays long against a busy machine's scheduling (a test run beside others may wait a second for
  // a thread), so the order of the starts is certain.
  phone.manifest["delays"] = {{"download", 3000}};
  phone.save();
  auto download_sent = Clock::now();
  auto download = send_timed("iphone_download_files", {{"itemIds", {"file-0"}}, {"destination", target()}});
  std::this_thread::sleep_for(1200ms);
  // Sent about 1.2 s into the 3 s download. Nothing delays the listing itself, so if it did not
  // wait it would answer about 1.2 s after `download_sent`, well below the 3000 ms asked for.
  auto listing = send_timed("iphone_list_files");
  EXPECT_TRUE(wait(download).ok);
  EXPECT_TRUE(wait(listing).ok);
  EXPECT_GE(*listing.at - download_sent, 3000ms);  // measured from the start, as below

  // Two thumbnails run at the same time.
  phone.manifest["delays"] = {{"thumbnail", 3000}};
  phone.save();
  auto started = Clock::now();
  auto t1 = send_timed("iphone_thumbnail", {{"itemId", "file-0"}, {"width", 80}, {"height", 80}});
  auto t2 = send_timed("iphone_thumbnail", {{"itemId", "file-1"}, {"width", 80}, {"height", 80}});
  EXPECT_TRUE(wait(t1).ok);
  EXPECT_TRUE(wait(t2).ok);
  EXPECT_LT(std::max(*t1.at, *t2.at) - started, 5500ms);  // one after the other takes 6 s

  // A thumbnail waits for a listing in progress.
  // (Both waits are measured from the first command's start: its own answer may leave a moment after
  // it let go of the phone, so comparing the two answers would race on a busy machine.)
  phone.manifest["delays"] = {{"list", 3000}};
  phone.save();
  auto relisting_sent = Clock::now();
  auto relisting = send_timed("iphone_list_files");
  std::this_thread::sleep_for(1200ms);
  auto thumb = send_timed("iphone_thumbnail", {{"itemId", "file-0"}, {"width", 80}, {"height", 80}});
  EXPECT_TRUE(wait(relisting).ok);
  EXPECT_TRUE(wait(thumb).ok);
  EXPECT_GE(*thumb.at - relisting_sent, 3000ms);  // alone it would answer about 1.2 s in
}

TEST_F(IPhoneCommandsTest, OtherCommandsAreAnsweredWhileThePhoneIsWaitedFor) {
  phone.add_jpeg("DCIM/a.jpg", 100, 100);
  phone.save();
  ASSERT_TRUE(run("iphone_list_files").ok);
  phone.manifest["delays"] = {{"thumbnail", 1500}, {"delete", 1500}};
  phone.save();
  // The thumbnail has to come first, because the delete removes `file-0` from the phone.
  for (auto [command, args] :
       {std::pair<std::string, Json>{"iphone_thumbnail",
                                     {{"itemId", "file-0"}, {"width", 80}, {"height", 80}}},
        std::pair<std::string, Json>{"iphone_delete_files", {{"itemIds", {"file-0"}}}}}) {
    auto slow = send_timed(command, args);
    std::this_thread::sleep_for(100ms);
    auto quick = send_timed("import_progress");
    EXPECT_TRUE(wait(quick).ok);
    EXPECT_TRUE(wait(slow).ok) << command;
    // The quick call leaves about 100 ms after the slow one, which takes at least 1500 ms. That
    // puts the answers about 1400 ms apart, of which 800 are required; a dispatcher blocked by the
    // phone would answer the quick call only after the slow one.
    EXPECT_LT(*quick.at + 800ms, *slow.at) << command;
  }
}

// ---- scripted bridge replies ------------------------------------------------------------------------

class ScriptedBridge {
 public:
  // The callbacks capture `this`, so the object must stay where it was built; the mutex member
  // already rules out copying and moving. All four calls end in `next`, which is why a test sets
  // one `reply` no matter which function it checks.
  ScriptedBridge() {
    auto next = [this]() -> char* {
      std::lock_guard lock(mutex_);
      ++calls;
      if (throws) throw std::runtime_error("Gerätefehler");
      // strdup allocates with malloc, which matches the std::free below. No `reply` gives a null
      // pointer, the sign for a bridge that did not answer.
      return reply ? strdup(reply->c_str()) : nullptr;
    };
    bridge.calls.list = next;
    bridge.calls.thumbnail = [next](const char*, std::uint32_t, std::uint32_t) { return next(); };
    bridge.calls.download = [next](const char* const*, std::size_t, const char*) { return next(); };
    bridge.calls.remove = [next](const char* const*, std::size_t) { return next(); };
    bridge.calls.free = [this](char* p) {
      ++freed;
      std::free(p);
    };
  }

  std::optional<std::string> reply;
  bool throws = false;
  int calls = 0;
  int freed = 0;
  IPhoneBridge bridge;

 private:
  std::mutex mutex_;
};

TEST(IPhoneReplies, DeletionAnswersByTheReplyTable) {
  struct Case {
    std::optional<std::string> reply;
    std::optional<std::uint64_t> count;
    std::string error;
  } cases[] = {
      {R"({"deleted":3})", 3, ""},
      {R"({"deleted":-1})", 0, ""},
      {R"({"deleted":2.5})", 0, ""},
      {R"({"deleted":"3"})", 0, ""},
      {R"({})", 0, ""},
      {R"({"error":"Löschen auf dem iPhone fehlgeschlagen.","deleted":1})",
       {},
       "Löschen auf dem iPhone fehlgeschlagen."},
      {R"({"error":null,"deleted":1})", 1, ""},
      {std::nullopt, {}, "Die iPhone-Verbindung lieferte keine Antwort."},
      {"{\"error\":\"\xff\"}", {}, "Die iPhone-Verbindung lieferte ungültigen Text."},
  };
  // What the rows show: an `error` text wins over `deleted`, a null `error` counts as none, and a
  // `deleted` that is negative, fractional, a string or absent gives 0 instead of an error. The
  // byte 0xff in the last row cannot occur in UTF-8 and gets its own message.
  for (const auto& c : cases) {
    ScriptedBridge scripted;
    scripted.reply = c.reply;
    auto answer = iphone_delete_files({"file-0"}, scripted.bridge);
    if (c.count) {
      ASSERT_TRUE(answer.ok()) << c.reply.value_or("null") << ": " << answer.error_message();
      EXPECT_EQ(*answer, *c.count) << *c.reply;
    } else {
      EXPECT_EQ(answer.error_message(), c.error) << c.reply.value_or("null");
    }
    // A reply is freed once even when it is an error or unreadable text; a null reply must not be
    // passed to free.
    EXPECT_EQ(scripted.freed, c.reply ? 1 : 0);
  }
  ScriptedBridge unreadable;
  unreadable.reply = "kein JSON";
  EXPECT_FALSE(iphone_delete_files({"file-0"}, unreadable.bridge).ok());

  ScriptedBridge untouched;
  auto empty = iphone_delete_files({}, untouched.bridge);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, 0u);
  EXPECT_EQ(untouched.calls, 0);
  // Six characters, the last a NUL. A C string would end at it and reach the bridge as `file-`, so
  // the id is refused before the call.
  EXPECT_EQ(iphone_delete_files({std::string("file-\0", 6)}, untouched.bridge).error_message(),
            "Ungültige iPhone-Datei-ID");
  EXPECT_EQ(untouched.calls, 0);
}

TEST(IPhoneReplies, ThumbnailAndDownloadReplies) {
  struct Case {
    std::string reply;
    std::string expected;  // data, or the error text
    bool ok;
  } thumbnails[] = {
      {R"({"data":"QUJD","error":"egal"})", "QUJD", true},
      {R"({"error":"Vorschau vom iPhone konnte nicht geladen werden."})",
       "Vorschau vom iPhone konnte nicht geladen werden.", false},
      {R"({})", "Vorschau konnte nicht geladen werden.", false},
      {R"({"data":"a","data":"b"})", "duplicate field `data`", false},
      {R"({"data":5})", "invalid type: integer `5`, expected a string", false},
      {R"([])", "invalid type: sequence, expected struct IPhoneImageData", false},
  };
  // Here `data` wins over `error`, the reverse of the deletion replies, and the reading is strict:
  // a repeated field, a number in place of the string or an array in place of the object fails
  // with the parser's text.
  for (const auto& c : thumbnails) {
    ScriptedBridge scripted;
    scripted.reply = c.reply;
    auto answer = iphone_thumbnail("file-0", 560, 560, scripted.bridge);
    EXPECT_EQ(answer.ok(), c.ok) << c.reply;
    EXPECT_EQ(answer.ok() ? *answer : answer.error_message(), c.expected) << c.reply;
  }

  ScriptedBridge download;
  auto state = CatalogState::for_app_data_dir("/nonexistent");
  // Some files failed, but others arrived: that is a success with the count, and `failed` does not
  // turn it into an error. Only `error` does, as the next reply shows.
  download.reply = R"({"downloaded":2,"failed":["x"]})";
  EXPECT_EQ(
      iphone_download_files({"file-0", "file-1"}, "/tmp", std::nullopt, *state, download.bridge).value(), 2u);
  download.reply = R"({"error":"Keine Datei konnte vom iPhone geladen werden.","failed":["x"]})";
  EXPECT_EQ(iphone_download_files({"file-0"}, "/tmp", std::nullopt, *state, download.bridge).error_message(),
            "Keine Datei konnte vom iPhone geladen werden.");
  int before = download.calls;
  EXPECT_EQ(
      iphone_download_files({"file-0"}, std::string("/tmp\0x", 6), std::nullopt, *state, download.bridge)
          .error_message(),
      "Ungültiger Zielordner");
  EXPECT_EQ(download.calls, before);
}

TEST(IPhoneReplies, ListingReadsTheBridgeRecordStrictly) {
  auto state = CatalogState::for_app_data_dir("/nonexistent");
  ScriptedBridge scripted;
  scripted.reply =
      R"({"error":"Kein aktives iPhone gefunden. Per USB verbinden, entsperren und diesem Computer vertrauen."})";
  EXPECT_EQ(iphone_list_files(*state, scripted.bridge).error_message(), import::kNoDeviceMessage);
  scripted.reply =
      R"({"deviceName":"iPhone","catalogPercent":100,"files":[{"id":"file-0","filename":"a.jpg",)"
      R"("createdAt":0,"fileSize":1,"width":1,"height":1,"duration":0}]})";
  EXPECT_EQ(iphone_list_files(*state, scripted.bridge).error_message(), "missing field `isVideo`");
  scripted.reply = R"({"deviceName":"iPhone","catalogPercent":-4})";
  EXPECT_EQ(iphone_list_files(*state, scripted.bridge).error_message(),
            "invalid type: integer `-4`, expected u64");
}

TEST(IPhoneReplies, AFaultDuringAListingRestartsTheNextCallOnly) {
  auto state = CatalogState::for_app_data_dir("/nonexistent");
  ScriptedBridge scripted;
  // The listing holds the phone's lock exclusively while it throws. That leaves a mark, which the
  // next call, here a thumbnail, answers with the restart message and clears; the call after it
  // reaches the bridge again.
  scripted.throws = true;
  EXPECT_THROW((void)iphone_list_files(*state, scripted.bridge), std::runtime_error);
  scripted.throws = false;
  scripted.reply = R"({"data":"QUJD"})";
  int before = scripted.calls;
  EXPECT_EQ(iphone_thumbnail("file-0", 80, 80, scripted.bridge).error_message(), kIPhoneRestartMessage);
  EXPECT_EQ(scripted.calls, before);
  EXPECT_EQ(iphone_thumbnail("file-0", 80, 80, scripted.bridge).value(), "QUJD");
  // A fault while holding the lock shared, and an error reply, leave no mark.
  scripted.throws = true;
  EXPECT_THROW((void)iphone_thumbnail("file-0", 80, 80, scripted.bridge), std::runtime_error);
  scripted.throws = false;
  EXPECT_EQ(iphone_thumbnail("file-0", 80, 80, scripted.bridge).value(), "QUJD");
}

// The fingerprint joins the lower-case name, creation time, size, width, height and the video
// flag. The id has to stay out: it follows the position in a listing, so `file-0` becomes `file-1`
// once a newer photo comes first, and a downloaded file would no longer be recognised.
TEST(IPhoneFingerprint, CaseOfTheNameDoesNotMatterButEveryOtherFactDoes) {
  IPhoneFile a{"file-0", "IMG_0001.JPG", 1700000000123, 2048, 4032, 3024, 0, false, true};
  IPhoneFile b = a;
  b.id = "file-7";
  b.filename = "img_0001.jpg";
  b.duration = 9;
  b.downloaded = false;
  EXPECT_EQ(iphone_download_fingerprint(a), iphone_download_fingerprint(b));
  // Split into several literals because a hex escape takes all hex digits that follow: in one
  // piece, `\x1f1700000000123` would be read as a single, far too large character.
  EXPECT_EQ(iphone_download_fingerprint(a),
            "img_0001.jpg\x1f"
            "1700000000123\x1f"
            "2048\x1f"
            "4032\x1f"
            "3024\x1f"
            "false");
  IPhoneFile negative = a;
  negative.width = -1;
  negative.is_video = true;
  EXPECT_EQ(iphone_download_fingerprint(negative),
            "img_0001.jpg\x1f"
            "1700000000123\x1f"
            "2048\x1f"
            "-1\x1f"
            "3024\x1f"
            "true");
  for (auto change : {&IPhoneFile::created_at, &IPhoneFile::file_size, &IPhoneFile::height}) {
    IPhoneFile other = a;
    other.*change += 1;
    EXPECT_NE(iphone_download_fingerprint(a), iphone_download_fingerprint(other));
  }
}

}  // namespace
}  // namespace lumora::import
