// The music player's sync against a peer of the test: an HTTPS server on 127.0.0.1 with a
// certificate made for this run, trusted through the `ca_file` setting, keeping pairing codes,
// tokens and the playlist state as the real service does. Commands go through the dispatcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "collections/trackloom_publish.h"
#include "collections/trackloom_pull.h"
#include "collections/trackloom_sync.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "shell/collection_fixture.h"
#include "testing/fake_https_server.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;
using collections::SyncJson;
using Request = lumora::testing::FakeHttpServer::Request;
using Response = lumora::testing::FakeHttpServer::Response;

// Returned when no usable token is stored. The tests compare it with the whole message, so a
// change of wording in the client has to be made here too.
constexpr const char* kNotPaired = "TrackLoom zuerst in den Einstellungen koppeln";

// Looks a header up in the raw head of a request. The search begins with the line break before the
// name, so the request line cannot match and neither can a name that merely ends in the one
// wanted. Letter case must match exactly, and an absent header gives nullopt, which tests use to
// prove that no token was sent.
std::optional<std::string> header(const Request& r, const std::string& name) {
  auto at = r.head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::nullopt;
  // Skips the two line break characters, the name, the colon and the blank: for a name of 12
  // characters the value starts 16 past the match.
  at += name.size() + 4;
  return r.head.substr(at, r.head.find("\r\n", at) - at);
}

// The sync service as far as the client sees it.
struct Peer {
  // Held for the whole of handle(), so a request sees one consistent state, and taken by script()
  // when a test swaps the answer.
  std::mutex mutex;
  // Codes that can still be claimed. A claim erases its code, so a second pairing within a test
  // needs a fresh one inserted first.
  std::set<std::string> codes{"ab12"};
  std::set<std::string> tokens;
  std::set<std::string> revoked;
  // Grows by one with each accepted push. The odd start of 7 lets a test tell a revision that was
  // really read from a default such as 0 or 1.
  std::int64_t revision = 7;
  SyncJson data = SyncJson::object();
  int issued = 0;
  // Pulls after which another device pushes, so the state moves past what the client pulled.
  int overtaken_pulls = 0;
  // A scripted answer, when set, replaces the service for every request.
  std::function<Response(const Request&)> script;

  // Answers one request. The order matters: a script overrides everything, then pair_claim is
  // served without a token because the client has none yet, and what follows is refused unless the
  // token header names a token still in `tokens`. Refusals carry status 200 with ok false, so the
  // client has to read the body to notice them.
  Response handle(const Request& r) {
    std::lock_guard lock(mutex);
    // The script runs with the mutex held, so it must not call the fixture's script() or lock the
    // mutex itself. It also comes before parsing and the token check, so a scripted reply ignores
    // what was sent.
    if (script) return script(r);
    SyncJson body = SyncJson::parse(r.body, nullptr, false);
    std::string action = body.value("action", "");
    auto refuse = [](const std::string& why) {
      return Response(200, SyncJson{{"ok", false}, {"error", why}}.dump());
    };
    if (action == "pair_claim") {
      // erase returns how many codes it removed, so 0 means unknown or already used, and testing
      // and consuming the code are one step.
      if (!codes.erase(body.value("code", ""))) return refuse("Unbekannter Kopplungscode");
      // The counter rises before use, so the tokens are tok-1, tok-2 and so on in the order of the
      // claims, which the tests rely on.
      std::string token = "tok-" + std::to_string(++issued);
      tokens.insert(token);
      return Response(200, SyncJson{{"ok", true}, {"token", token}}.dump());
    }
    auto token = header(r, "X-Sync-Token");
    if (!token || !tokens.contains(*token)) return refuse("Gerät nicht gekoppelt");
    if (action == "revoke_current") {
      tokens.erase(*token);
      // Kept apart from `tokens` so that a test can tell a revoked token from one that was never
      // issued.
      revoked.insert(*token);
      return Response(200, R"({"ok":true})");
    }
    if (action == "pull") {
      // Built before the revision moves on. With revision 9 and overtaken_pulls at 1 the client is
      // told 9 while the service goes to 10, so the push that follows on 9 is refused.
      Response answer(200,
                      SyncJson{{"ok", true}, {"state", {{"revision", revision}, {"data", data}}}}.dump());
      if (overtaken_pulls > 0) --overtaken_pulls, ++revision;
      return answer;
    }
    if (action == "push") {
      // A push must name the revision it was merged from. A missing one counts as -1, which cannot
      // match here since the revision starts at 7 and only grows.
      if (body.value("baseRevision", std::int64_t{-1}) != revision)
        return refuse("Der Stand auf dem Server ist neuer");
      // The pushed state replaces the old one whole, without a merge. What the client leaves out
      // is therefore lost, which is why the publish test compares the complete state.
      data = body["state"];
      ++revision;
      return Response(200, R"({"ok":true})");
    }
    return refuse("Unbekannte Aktion");
  }
};

// Joins the fixture's catalogue and dispatcher to a running peer. Commands read their settings and
// token from files in the data directory, so tests steer the client through those files and judge
// it by the requests, the peer's state and the catalogue.
class TrackLoomSync : public CollectionFixture {
 protected:
  // Googletest calls this once before the first fixture of the suite is built, so the address is
  // in place before a command can look for a keyring. With no bus to reach, the tests find the
  // token in token_file().
  static void SetUpTestSuite() {
    // Never the developer's own keyring: only the keyring scenario runs with a session bus.
    if (!std::getenv("LUMORA_TEST_SECRET_SERVICE"))
      setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  }

  // The order is fixed: the server needs the certificate, and settings() needs the running server
  // because it writes its origin into the file.
  TrackLoomSync() {
    certificate = lumora::testing::TestCertificate::make(dir.path(), "peer");
    server = std::make_unique<lumora::testing::FakeHttpsServer>(
        certificate, [this](const Request& r) { return peer.handle(r); });
    music = (dir.path() / "music").string();
    settings({});
  }

  // Writes the complete settings file from the defaults and lays `extra` over them. Overrides do
  // not add up between calls: settings({}) restores our own server and certificate.
  void settings(Json extra) {
    Json s = {{"music_root", music}, {"origin", server->origin()}, {"ca_file", certificate.cert_file}};
    // An empty brace pair arrives here as a null value, not as an empty object, and update()
    // throws on null.
    if (extra.is_object()) s.update(extra);
    std::ofstream(dir.path() / "data" / "trackloom-settings.json") << s.dump();
  }
  std::string token_file() { return (dir.path() / "data" / "trackloom-sync.json").string(); }
  std::vector<Request> requests() { return server->requests(); }
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(SyncJson::parse(r.body).value("action", "?"));
    return out;
  }
  // Uses up the code ab12, leaves tok-1 as the stored token and adds one request to the log, which
  // later counts have to include. A failed assertion ends this helper but not the test that called
  // it.
  void pair() { ASSERT_EQ(ok("trackloom_pair", {{"code", "ab12"}}), (Json{{"connected", true}})); }
  // Takes the peer's lock because the server may be answering a request while the script is
  // replaced.
  void script(std::function<Response(const Request&)> f) {
    std::lock_guard lock(peer.mutex);
    peer.script = std::move(f);
  }
  // Gives the same answer to whatever is asked, pulls and pushes alike, until the script is
  // replaced. Status and body are captured by copy because the lambda outlives this call.
  void reply(int status, std::string body) {
    script([=](const Request&) { return Response(status, body); });
  }
  // Adds a catalogue item below the music folder. Size and time are fixed so that the analysis
  // rows of the publish test can carry the same 1000 and 1700000000 as the file they belong to.
  std::int64_t track(const std::string& relative) {
    return asset(music + "/" + relative, {{"file_size", 1000}, {"modified_at", 1700000000}});
  }
  // The condition is just the bound 1, which is true for every row; it is there to give the one
  // parameter that ids() binds a place.
  std::int64_t node_count() { return ids("SELECT count(*) FROM nodes WHERE ?1", 1).at(0); }
  // Sorted by position, so comparisons check the order of the tracks as well as which ones there
  // are.
  std::vector<std::int64_t> members(std::int64_t node) {
    return ids("SELECT asset_id FROM node_assets WHERE node_id=?1 ORDER BY position", node);
  }
  // Finds a collection directly below the top level TrackLoom node, by its exact name. A missing
  // one gives -1, for which members() then finds no rows.
  std::int64_t child(const std::string& name) {
    db::Statement s(db,
                    "SELECT c.id FROM nodes c JOIN nodes r ON c.parent_id=r.id WHERE r.parent_id IS NULL AND "
                    "r.name='TrackLoom' AND c.name=?1");
    s.bind(1, name);
    return s.step() ? s.int64(0) : -1;
  }
  std::int64_t music_collection(const std::string& name, const std::vector<std::int64_t>& assets) {
    auto node = collection(name);
    ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", assets}});
    return node;
  }

  // Declared before the server on purpose. Members are destroyed in reverse order, so the server,
  // whose handler points into this object, is gone before the peer is.
  Peer peer;
  lumora::testing::TestCertificate certificate;
  std::unique_ptr<lumora::testing::FakeHttpsServer> server;
  std::string music;
};

// ---- pairing -----------------------------------------------------------------------------------

TEST_F(TrackLoomSync, PairingStoresTheTokenOwnerOnlyAndUnpairingRevokesIt) {
  // An earlier file with wide bits must not lend them to the token.
  platform::write_file_atomically(token_file(), R"({"token":""})", 0644).value();
  ::chmod(token_file().c_str(), 0644);
  // A file with an empty token counts as not paired, although it exists.
  EXPECT_EQ(ok("trackloom_sync_status"), (Json{{"connected", false}}));
  // The blanks and the tab around the code must be trimmed by the client: the claim checked below
  // carries plain ab12, and the peer knows no other spelling.
  EXPECT_EQ(ok("trackloom_pair", {{"code", "  ab12 \t"}}), (Json{{"connected", true}}));

  EXPECT_EQ(platform::read_file(token_file()).value(), R"({"token":"tok-1"})");
  struct stat st {};
  ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions. The file was 0644 before, so 0600
  // shows that its old mode was not carried over.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ok("trackloom_sync_status"), (Json{{"connected", true}}));

  // The claim is the first request of the test, so asking for the status before it contacted
  // nobody.
  auto claim = requests().at(0);
  EXPECT_EQ(claim.target, "/music/sync.php");
  EXPECT_EQ(SyncJson::parse(claim.body),
            (SyncJson{{"action", "pair_claim"}, {"code", "ab12"}, {"deviceName", "Lumora"}}));
  EXPECT_EQ(header(claim, "Content-Type"), "application/json");
  EXPECT_FALSE(header(claim, "X-Sync-Token"));

  // Pairing again sends no token with the claim, stores the new one and revokes the old one.
  peer.codes.insert("cd34");
  // This one command makes two requests: the claim at index 1 and the revocation of the old token
  // at index 2. Claiming first means that a refused code costs the user nothing, as the old
  // pairing is still there.
  ok("trackloom_pair", {{"code", "cd34"}});
  EXPECT_FALSE(header(requests().at(1), "X-Sync-Token"));
  EXPECT_EQ(header(requests().at(2), "X-Sync-Token"), "tok-1");
  EXPECT_EQ(peer.revoked, (std::set<std::string>{"tok-1"}));
  // Reads the token through the client's own loader, not by comparing the text of the file.
  EXPECT_EQ(collections::trackloom_sync_config(token_file()), "tok-2");

  EXPECT_EQ(ok("trackloom_unpair"), (Json{{"connected", false}}));
  EXPECT_EQ(peer.revoked, (std::set<std::string>{"tok-1", "tok-2"}));
  EXPECT_FALSE(platform::exists(token_file()));
  // The count is taken after unpairing, so the failing pull must add nothing: the missing token is
  // noticed before a connection is made.
  auto before = requests().size();
  EXPECT_EQ(run("trackloom_pull_playlists").error(), kNotPaired);
  EXPECT_EQ(requests().size(), before);
}

TEST_F(TrackLoomSync, RefusedOrMalformedPairingRepliesWriteNothing) {
  // One scripted reply and the error it must cause. Only a literal true in `ok` is a success, so
  // the string "true" fails, and a service message is passed on only if it is a string: the array
  // falls back to the general text.
  struct Case {
    int status;
    std::string body;
    std::string error;  // a prefix of the message
  } cases[] = {
      {200, R"({"ok":true})", "TrackLoom lieferte kein Geräte-Token"},
      {200, R"({"ok":true,"token":""})", "TrackLoom lieferte kein Geräte-Token"},
      {200, R"({"ok":true,"token":42})", "TrackLoom lieferte kein Geräte-Token"},
      {200, R"({"ok":false})", "Kopplung fehlgeschlagen"},
      {200, R"({"ok":"true","token":"t"})", "Kopplung fehlgeschlagen"},
      {200, R"({"ok":false,"error":["x"]})", "Kopplung fehlgeschlagen"},
      {200, R"({"ok":false,"error":"Code abgelaufen"})", "Code abgelaufen"},
      {200, R"([true])", "Kopplung fehlgeschlagen"},
      {500, "<html><body>Internal Server Error</body></html>", "Ungültige TrackLoom-Antwort: "},
      {200, "", "Ungültige TrackLoom-Antwort: "},
      // A token becomes a header line of every later request: nothing that could end the line.
      {200, R"({"ok":true,"token":"t\r\nX-Sync-Token: other"})",
       "TrackLoom lieferte ein ungültiges Geräte-Token"},
      {200, R"({"ok":true,"token":"t u"})", "TrackLoom lieferte ein ungültiges Geräte-Token"},
      {200, R"({"ok":true,"token":"t\u00e9"})", "TrackLoom lieferte ein ungültiges Geräte-Token"},
      {200, R"({"ok":true,"token":")" + std::string(1025, 't') + "\"}",
       "TrackLoom lieferte ein ungültiges Geräte-Token"},
      // A reply is outside text: bounded in depth, and nothing may follow its value.
      {200, std::string(R"({"ok":true,"token":"t"})") + '\0' + "x",
       "Ungültige TrackLoom-Antwort: Kein gültiges JSON"},
      {200, R"({"ok":true,"token":"t","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "Ungültige TrackLoom-Antwort: JSON ist zu tief verschachtelt"},
  };
  // The script answers in place of the service, so ab12 is never consumed and can be sent again
  // for each case. No token file exists at the start, so one that appears could only come from the
  // reply being tested.
  for (const auto& c : cases) {
    reply(c.status, c.body);
    auto answer = run("trackloom_pair", {{"code", "ab12"}});
    EXPECT_FALSE(answer.ok) << c.body;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << c.body << " → " << answer.error();
    EXPECT_FALSE(platform::exists(token_file())) << c.body;
  }
  // The status does not decide: an error page carrying ok true is a success.
  reply(500, R"({"ok":true,"token":"t-500"})");
  // The code x is unknown to the peer, which does not matter because the scripted reply decides.
  EXPECT_EQ(ok("trackloom_pair", {{"code", "x"}}), (Json{{"connected", true}}));
  EXPECT_EQ(collections::trackloom_sync_config(token_file()), "t-500");
}

TEST_F(TrackLoomSync, UnreadableTokenFilesMeanNotPairedAndAreLeftAlone) {
  // Wrong types, wrong shapes and broken JSON all take the same path: no pairing, no error from
  // status or unpair.
  for (std::string content :
       {R"({"token":""})", "not json", R"({"token":5})", R"(["tok"])", R"({"other":"x"})"}) {
    platform::write_file_atomically(token_file(), content, 0600).value();
    EXPECT_EQ(ok("trackloom_sync_status"), (Json{{"connected", false}})) << content;
    EXPECT_EQ(ok("trackloom_unpair"), (Json{{"connected", false}})) << content;
    // Unpairing without a usable token has nothing to revoke and must not delete or rewrite what
    // it could not understand.
    EXPECT_EQ(platform::read_file(token_file()).value(), content);
  }
  EXPECT_TRUE(requests().empty());
  // The last of the contents above is still in place. The test makes no collection, so this also
  // shows that the pairing is checked before the node is looked up.
  EXPECT_EQ(run("trackloom_publish_collection", {{"nodeId", 1}}).error(), kNotPaired);
}

// A token file that is no small regular file is read as no pairing at once: a FIFO never blocks the
// sync commands, and a link to an endless device is not read until memory runs out.
TEST_F(TrackLoomSync, ATokenFileThatIsNoSmallFileMeansNotPaired) {
  auto started = std::chrono::steady_clock::now();
  // Clears whatever the previous case left at the path, then makes the new thing. The error is
  // ignored, and for a symlink remove_all deletes the link and not the device behind it.
  auto replace = [&](const std::function<void()>& make) {
    std::error_code ignored;
    fs::remove_all(token_file(), ignored);
    make();
  };
  // A pipe without a writer, a link to an endless device, a directory, and a regular file whose
  // token alone is 5 MiB (5 << 20 = 5242880 bytes). The last has the right JSON shape, so its size
  // alone must rule it out.
  const std::vector<std::function<void()>> kinds = {
      [&] { ASSERT_EQ(::mkfifo(token_file().c_str(), 0600), 0); },
      [&] { fs::create_symlink("/dev/zero", token_file()); },
      [&] { fs::create_directory(token_file()); },
      [&] { std::ofstream(token_file()) << R"({"token":")" << std::string(5u << 20, 't') << R"("})"; },
  };
  for (const auto& make : kinds) {
    replace(make);
    EXPECT_EQ(ok("trackloom_sync_status"), (Json{{"connected", false}}));
    EXPECT_EQ(run("trackloom_publish_collection", {{"nodeId", 1}}).error(), kNotPaired);
  }
  // One limit for all four kinds together. A read that blocks on the pipe would hang the test
  // instead of reaching this line.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_TRUE(requests().empty());
  // A token file written by hand with a line break in its token is never sent as it stands.
  replace([&] { platform::write_file_atomically(token_file(), R"({"token":"a\r\nX: y"})", 0600).value(); });
  // Unpairing would have to send this token in a header to revoke it. The error asks for a new
  // pairing, and the empty request log after it shows that nothing went out.
  EXPECT_EQ(run("trackloom_unpair").error(), "Gespeichertes TrackLoom-Token ist ungültig; bitte neu koppeln");
  EXPECT_TRUE(requests().empty());
}

// The stored token may go only after the service has confirmed the revocation; deleted earlier, it
// would stay valid there with no way left to revoke it from here.
TEST_F(TrackLoomSync, AFailedRevocationKeepsThePairing) {
  pair();
  // A refusal without a message, so the client's general text is expected.
  reply(200, R"({"ok":false})");
  EXPECT_EQ(run("trackloom_unpair").error(), "TrackLoom-Synchronisation fehlgeschlagen");
  EXPECT_EQ(collections::trackloom_sync_config(token_file()), "tok-1");

  // From here on the connection itself fails, a different path from a refusal.
  server->stop();
  auto answer = run("trackloom_unpair");
  EXPECT_TRUE(answer.error().starts_with("TrackLoom nicht erreichbar: ")) << answer.error();
  // The status is answered from the stored token, so it still says connected while the peer is
  // down.
  EXPECT_EQ(ok("trackloom_sync_status"), (Json{{"connected", true}}));
}

// ---- the peer is checked -----------------------------------------------------------------------

TEST_F(TrackLoomSync, AnUntrustedCertificateOrARedirectNeverReachesAnotherPeer) {
  // A token must be stored first, or the pulls below would stop at the pairing check and prove
  // nothing about the connection.
  pair();
  // A second server whose certificate the settings do not trust gets no request at all.
  auto other_cert = lumora::testing::TestCertificate::make(dir.path(), "other");
  lumora::testing::FakeHttpsServer other(other_cert,
                                         [](const Request&) { return Response(200, R"({"ok":true})"); });
  // Only the origin changes; `ca_file` still names our own certificate, so the other server cannot
  // be verified.
  settings({{"origin", other.origin()}});
  auto answer = run("trackloom_pull_playlists");
  EXPECT_TRUE(answer.error().starts_with("TrackLoom nicht erreichbar: ")) << answer.error();
  EXPECT_TRUE(other.requests().empty());

  // Without a test authority the system store decides, which knows neither certificate.
  settings({{"ca_file", ""}});
  EXPECT_TRUE(run("trackloom_pull_playlists").error().starts_with("TrackLoom nicht erreichbar: "));

  // A redirect to a host the client would trust is not followed: the token stays with our peer.
  settings({});
  // Uses our own trusted certificate, so a followed redirect would succeed and show up in its log.
  // Verification cannot be what keeps the log empty.
  lumora::testing::FakeHttpsServer elsewhere(certificate,
                                             [](const Request&) { return Response(200, R"({"ok":true})"); });
  std::string location = "Location: " + elsewhere.origin() + "/music/sync.php";
  script([=](const Request&) { return Response(307, "", {location}); });
  answer = run("trackloom_pull_playlists");
  // The 307 is handled like any other reply: its empty body is no JSON, hence the message about
  // the answer and not about the connection.
  EXPECT_TRUE(answer.error().starts_with("Ungültige TrackLoom-Antwort: ")) << answer.error();
  EXPECT_TRUE(elsewhere.requests().empty());
  // None of the three failed pulls may have created even the TrackLoom node.
  EXPECT_EQ(node_count(), 0);
}

TEST_F(TrackLoomSync, OnlyAnHttpsOriginIsAccepted) {
  pair();
  // Wrong schemes, a missing host, and parts an origin may not have: a path, credentials and a
  // query. Ports 0 and 99999 lie outside 1 to 65535.
  for (std::string origin : {"http://127.0.0.1:1", "ftp://x", "https://", "https://host/path",
                             "https://u:p@host", "https://host:0", "https://host:99999", "https://host?x"}) {
    settings({{"origin", origin}});
    auto answer = run("trackloom_pull_playlists");
    EXPECT_FALSE(answer.ok) << origin;
    EXPECT_NE(answer.error().find("https://host"), std::string::npos) << origin << " → " << answer.error();
  }
  // The scheme is matched without regard to case and written in lower case, the final slash is
  // dropped, and the host keeps its spelling.
  auto accepted = collections::normalized_sync_origin("HTTPS://Example.org:8443/");
  EXPECT_EQ(accepted.value(), "https://Example.org:8443");
  // The single request is the claim from pair(); no rejected origin led to another one here.
  EXPECT_EQ(requests().size(), 1u);
}

// ---- pull --------------------------------------------------------------------------------------

TEST(TrackLoomState, PlaylistNamesAndTheirUrls) {
  // The names come from playlistOrder first, then from keys of tagOrder not yet listed. " Party "
  // is trimmed, favs, the empty name and the number 5 are dropped, a repeated Rock stays, and
  // Chill is added at the end.
  SyncJson data = SyncJson::parse(R"({
    "playlistOrder": [" Party ", "favs", "", 5, "Rock", "Rock"],
    "tagOrder": {"favs": [], "Chill": [], "": ["a"], "Party": ["b", "x", "a", 3], "Rock": []},
    "trackTags": {"a": ["Party"], "b": ["Party", "favs"], "c": ["Chill", "Party"], "x": ["Chill"], "d": "Party"}
  })");
  EXPECT_EQ(collections::trackloom_playlist_names(data),
            (std::vector<std::string>{"Party", "Rock", "Rock", "Chill"}));
  // tagOrder gives the sequence, trackTags decides membership. Of b, x, a and 3, x is dropped as
  // it is tagged Chill only and 3 as it is no string; c follows because it is tagged but not
  // listed. The entry for d is a string and not a list, so it does not count.
  EXPECT_EQ(collections::trackloom_playlist_urls(data, "Party"), (std::vector<std::string>{"b", "a", "c"}));
  // Chill has an empty order, so its tracks follow in the order of the trackTags keys.
  EXPECT_EQ(collections::trackloom_playlist_urls(data, "Chill"), (std::vector<std::string>{"c", "x"}));
  EXPECT_TRUE(collections::trackloom_playlist_urls(data, "Rock").empty());
  EXPECT_TRUE(collections::trackloom_playlist_names(SyncJson::array()).empty());
  EXPECT_TRUE(
      collections::trackloom_playlist_names(SyncJson{{"playlistOrder", "x"}, {"tagOrder", 1}}).empty());
}

TEST_F(TrackLoomSync, PullMirrorsEveryPlaylistUnderTrackLoom) {
  auto a = track("audio/a.mp3");
  auto b = track("audio/Sub Dir/b.mp3");
  auto c1 = track("audio/C.mp3");
  auto c2 = track("audio/c.MP3");  // both match "audio/c.mp3" by case only: the lower id wins
  track("other/o.mp3");
  pair();
  // A playlist that the state no longer holds keeps its collection.
  ok("trackloom_pull_playlists");
  // The pull of an empty state has already created the top level node, which the test needs as
  // parent for a collection of its own.
  auto root = ids("SELECT id FROM nodes WHERE parent_id IS NULL AND name='TrackLoom' AND ?1", 1);
  ASSERT_EQ(root.size(), 1u);
  auto gone = collection("Alt", root[0]);
  ok("add_assets_to_collection", {{"nodeId", gone}, {"assetIds", {a}}});

  // Party, Leer and Chill make three playlists, as favs is skipped. Party matches four urls (b, a,
  // b again, c) and Chill two (c and the absolute url of a), which gives 6. The two missing are
  // other/o.mp3, although such an item is in the catalogue, and audio/none.mp3.
  peer.data = SyncJson::parse(R"({
    "playlistOrder": ["Party", "favs", "Leer"],
    "tagOrder": {"Party": ["audio/Sub%20Dir/b.mp3", "audio/a.mp3", "audio/Sub%20Dir/b.mp3"], "Chill": [], "favs": ["audio/a.mp3"]},
    "trackTags": {
      "audio/a.mp3": ["Party", "favs"], "audio/Sub%20Dir/b.mp3": ["Party"], "audio/c.mp3": ["Party", "Chill"],
      "http://host/music/audio/a.mp3": ["Chill"], "other/o.mp3": ["Chill"], "audio/none.mp3": ["Leer"]
    },
    "theme": "dark"
  })");
  EXPECT_EQ(ok("trackloom_pull_playlists"),
            (Json{{"playlists", 3}, {"matched_tracks", 6}, {"missing_tracks", 2}}));
  // A url listed twice, or two spellings of one file, make one member in its first place.
  EXPECT_EQ(members(child("Party")), (std::vector<std::int64_t>{b, a, c1}));
  EXPECT_EQ(members(child("Chill")), (std::vector<std::int64_t>{c1, a}));
  EXPECT_EQ(members(child("Leer")), (std::vector<std::int64_t>{}));
  // The reserved favs entry gets no collection even though it has an order and a tagged track.
  EXPECT_EQ(child("favs"), -1);
  EXPECT_EQ(members(gone), (std::vector<std::int64_t>{a}));
  (void)c2;

  // Unchanged state, unchanged collections.
  auto nodes = node_count();
  // A second pull must reuse the collections it finds by name; creating them again would raise the
  // node count.
  ok("trackloom_pull_playlists");
  EXPECT_EQ(members(child("Party")), (std::vector<std::int64_t>{b, a, c1}));
  EXPECT_EQ(node_count(), nodes);

  // A playlist whose tracks are all gone empties its collection.
  peer.data = SyncJson{{"tagOrder", {{"Party", SyncJson::array()}}}};
  EXPECT_EQ(ok("trackloom_pull_playlists"),
            (Json{{"playlists", 1}, {"matched_tracks", 0}, {"missing_tracks", 0}}));
  EXPECT_TRUE(members(child("Party")).empty());
}

TEST_F(TrackLoomSync, PullByLetterCaseTakesTheLowestIdAmongTrashedItemsToo) {
  // For each url the items whose paths differ from it in letter case only, in the order made (the
  // lowest id first), and whether each is in the trash.
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, bool>> items;
    int winner;  // index into items, -1 for none
  };
  // In the first and third case the winner is in the trash, so a lookup that skipped trashed items
  // would choose another item or none. The second has the trashed item last, which shows that the
  // id decides and not the trash.
  const std::vector<Case> cases = {
      {"audio/a.mp3", {{"audio/A.mp3", true}, {"audio/a.MP3", false}}, 0},
      {"audio/b.mp3", {{"audio/B.mp3", false}, {"audio/b.MP3", true}}, 0},
      {"audio/c.mp3", {{"audio/C.mp3", true}, {"audio/c.MP3", true}}, 0},
      {"audio/d.mp3", {{"audio/D.mp3", true}}, 0},
      // Only ASCII letters fold: Ä is no ä.
      {"audio/%C3%A4.mp3", {{"audio/Ä.mp3", true}}, -1},
  };
  SyncJson order = SyncJson::array(), tags = SyncJson::object();
  std::vector<std::int64_t> expected;
  for (const auto& c : cases) {
    std::vector<std::int64_t> made;
    // Items are made one after the other, so the first entry of a case has the lowest id and
    // `winner` can be an index into `made`.
    for (const auto& [relative, trashed] : c.items) {
      made.push_back(track(relative));
      if (trashed)
        db.exec("UPDATE assets SET trash_original_path=path || '.vorher' WHERE id=" +
                std::to_string(made.back()));
    }
    // Winners are collected in the order of the urls, which is also the order the playlist is sent
    // in, so `expected` can be compared directly with the members.
    if (c.winner >= 0) expected.push_back(made[static_cast<std::size_t>(c.winner)]);
    order.push_back(c.url);
    tags[c.url] = SyncJson::array({"Party"});
  }
  pair();
  // Both parts are needed: the order alone does not make a url a member, it must also carry the
  // Party tag.
  peer.data = SyncJson{{"tagOrder", {{"Party", order}}}, {"trackTags", tags}};
  // Four of the five cases have a winner; the one with the umlaut is the missing track.
  EXPECT_EQ(ok("trackloom_pull_playlists"),
            (Json{{"playlists", 1}, {"matched_tracks", 4}, {"missing_tracks", 1}}));
  EXPECT_EQ(members(child("Party")), expected);
}

TEST_F(TrackLoomSync, HostilePullRepliesLeaveTheCatalogueAlone) {
  pair();
  // Covers cut off JSON, a lone surrogate, depth and size (65 << 20 is 68157440 bytes of blanks).
  // With `ok` given twice the later value counts, and the number 1 is not true.
  struct Case {
    int status;
    std::string body;
    std::string error;  // a prefix of the message
  } cases[] = {
      {200, "{\"ok\":true,", "Ungültige TrackLoom-Antwort: "},
      {200, R"({"ok":true,"ok":1})", "TrackLoom-Synchronisation fehlgeschlagen"},
      {200, R"({"ok":true})", "TrackLoom lieferte keinen Playlist-Stand"},
      {200, R"({"ok":true,"state":[1]})", "TrackLoom lieferte keinen Playlist-Stand"},
      {200, R"({"ok":true,"state":{"revision":1}})", "TrackLoom lieferte keinen Playlist-Stand"},
      {200, R"({"ok":false,"error":"Konto gesperrt"})", "Konto gesperrt"},
      {200, R"({"ok":true,"state":{"data":{"playlistOrder":["\ud800"]}}})", "Ungültige TrackLoom-Antwort: "},
      // Refused before anything is built: copying such a value recursed once per level.
      {200, std::string(100000, '[') + std::string(100000, ']'),
       "Ungültige TrackLoom-Antwort: JSON ist zu tief verschachtelt"},
      {200, std::string(65u << 20, ' '), "Ungültige TrackLoom-Antwort: "},
  };
  for (const auto& c : cases) {
    reply(c.status, c.body);
    auto answer = run("trackloom_pull_playlists");
    EXPECT_FALSE(answer.ok) << c.body.substr(0, 80);
    EXPECT_TRUE(answer.error().starts_with(c.error)) << c.body.substr(0, 80) << " → " << answer.error();
    // Checked after each reply, so a pull that created the TrackLoom node before it had accepted
    // the answer would fail here.
    EXPECT_EQ(node_count(), 0) << c.body.substr(0, 80);
  }
  // A `data` that is no object simply holds no playlists.
  reply(500, R"({"ok":true,"state":{"revision":"x","data":"nichts"}})");
  // The revision is the string x and the status 500, and neither stops a pull. Publishing is
  // stricter, as it has to send the revision back.
  EXPECT_EQ(ok("trackloom_pull_playlists"),
            (Json{{"playlists", 0}, {"matched_tracks", 0}, {"missing_tracks", 0}}));
  // The one node is TrackLoom itself, created even when there is no playlist to put below it.
  EXPECT_EQ(node_count(), 1);
}

// ---- publish -----------------------------------------------------------------------------------

TEST_F(TrackLoomSync, PublishMergesTheCollectionAndAPullBringsItBack) {
  auto a = track("audio/a.mp3");
  auto b = track("audio/b b.mp3");
  // Silence is stored for b and loudness for a, so the merge shows that each map gains an entry
  // only for the track that has a measurement.
  lumora::testing::insert_row(db, "party_silence",
                              {{"asset_id", b},
                               {"leading_seconds", 0.5},
                               {"trailing_seconds", 2.0},
                               {"file_size", 1000},
                               {"modified_at", 1700000000},
                               {"analyzer_version", 2},
                               {"analyzed_at", 1}});
  lumora::testing::insert_row(db, "audio_loudness",
                              {{"asset_id", a},
                               {"integrated_lufs", -14.0},
                               {"true_peak_db", -1.0},
                               {"gain_db", -2.5},
                               {"file_size", 1000},
                               {"modified_at", 1700000000},
                               {"analyzer_version", 1},
                               {"analyzed_at", 1}});
  // The name has blanks around it and must be published as Party, since the peer's state already
  // holds a playlist of that name.
  auto party = music_collection(" Party ", {b, a});
  // A collection below Party with b in it again. Publishing includes it, so the tracks are b, a, b
  // and the count is 3.
  auto sub = collection("Zugabe", party);
  ok("add_assets_to_collection", {{"nodeId", sub}, {"assetIds", {b}}});
  pair();
  // A state with things to keep, to change and to drop: an unknown key, a track that leaves the
  // playlist, one shared with Chill, and entries that are empty or of the wrong type.
  peer.data = SyncJson::parse(R"({
    "zeta": {"z": 1, "a": [2, {"y": 0, "b": 1}]},
    "playlistOrder": ["Chill", "Party", "Rock", 4],
    "tagOrder": {"Party": ["audio/old.mp3"], "Chill": ["audio/both.mp3"]},
    "trackTags": {"audio/old.mp3": ["Party"], "audio/both.mp3": ["Chill", "Party"], "audio/b%20b.mp3": ["Chill", "Party"],
                  "audio/empty.mp3": [], "audio/odd.mp3": 3},
    "trackCuePoints": {"audio/a.mp3": {"leadingSilenceSeconds": 9, "trailingSilenceSeconds": 9}},
    "trackLoudness": {}
  })");

  EXPECT_EQ(ok("trackloom_publish_collection", {{"nodeId", party}}),
            (Json{{"name", "Party"}, {"tracks", 3}}));
  // Publishing pulls, merges and then pushes, so the last request is the push.
  auto push = requests().back();
  EXPECT_EQ(header(push, "X-Sync-Token"), "tok-1");
  // Every object goes back with its keys in byte order, the untouched ones included.
  EXPECT_NE(push.body.find(R"("zeta":{"a":[2,{"b":1,"y":0}],"z":1})"), std::string::npos) << push.body;
  EXPECT_EQ(SyncJson::parse(push.body).at("baseRevision"), 7);
  // Party moves to the front of the order. old.mp3 loses its only tag and disappears, as do the
  // empty and the odd entry; both.mp3 keeps Chill. The cue points of a stay at 9 because no
  // silence is stored for it.
  SyncJson expected = SyncJson::parse(R"({
    "zeta": {"z": 1, "a": [2, {"y": 0, "b": 1}]},
    "playlistOrder": ["Party", "Chill", "Rock", 4],
    "tagOrder": {"Party": ["audio/b%20b.mp3", "audio/a.mp3", "audio/b%20b.mp3"], "Chill": ["audio/both.mp3"]},
    "trackTags": {"audio/both.mp3": ["Chill"], "audio/b%20b.mp3": ["Chill", "Party"], "audio/a.mp3": ["Party"]},
    "trackCuePoints": {"audio/a.mp3": {"leadingSilenceSeconds": 9, "trailingSilenceSeconds": 9},
                       "audio/b%20b.mp3": {"leadingSilenceSeconds": 0.5, "trailingSilenceSeconds": 2.0}},
    "trackLoudness": {"audio/a.mp3": {"gainDb": -2.5}}
  })");
  EXPECT_EQ(peer.data, expected);

  // The same publish again changes nothing but the revision.
  ok("trackloom_publish_collection", {{"nodeId", party}});
  EXPECT_EQ(peer.data, expected);
  // Two accepted pushes took it from 7 to 9, so the second publish was sent although the data did
  // not change.
  EXPECT_EQ(peer.revision, 9);

  // The published playlist comes back as a collection, each file once.
  EXPECT_EQ(ok("trackloom_pull_playlists"),
            (Json{{"playlists", 3}, {"matched_tracks", 4}, {"missing_tracks", 1}}));
  // Party matches b, a and b, Chill matches b and misses both.mp3, and Rock is empty: 4 matched, 1
  // missing. The repeated b becomes a single member.
  EXPECT_EQ(members(child("Party")), (std::vector<std::int64_t>{b, a}));

  // A push on a revision the service has moved past is refused, and the refusal is the message.
  peer.overtaken_pulls = 1;
  EXPECT_EQ(run("trackloom_publish_collection", {{"nodeId", party}}).error(),
            "Der Stand auf dem Server ist neuer");
  // The refused push left the state untouched, and the client did not try again on the newer
  // revision.
  EXPECT_EQ(peer.data, expected);
}

TEST_F(TrackLoomSync, PublishChecksEverythingBeforeItSends) {
  pair();
  auto song = track("audio/s.mp3");
  auto picture = asset(music + "/audio/p.jpg");
  // An audio file outside the music root, so it has no url relative to that folder.
  auto outside = asset("/elsewhere/x.mp3");
  auto empty = collection("Leer");
  auto mixed = music_collection("Gemischt", {song, picture});
  auto blank = music_collection("   ", {song});
  // Wrong in two ways at once: blank name and a file outside. The path is the error expected
  // below, which pins down that the tracks are checked before the name.
  auto blank_outside = music_collection(" \t", {outside});
  auto sent = requests().size();
  EXPECT_EQ(run("trackloom_publish_collection", {{"nodeId", empty}}).error(),
            "Nur Sammlungen mit Audiodateien können als TrackLoom-Playlist veröffentlicht werden");
  EXPECT_EQ(run("trackloom_publish_collection", {{"nodeId", mixed}}).error(),
            "Nur Sammlungen mit Audiodateien können als TrackLoom-Playlist veröffentlicht werden");
  EXPECT_EQ(run("trackloom_publish_collection", {{"nodeId", blank}}).error(),
            "Die Sammlung braucht einen Namen");
  EXPECT_EQ(run("trackloom_publish_collection", {{"nodeId", blank_outside}}).error(),
            "„/elsewhere/x.mp3“ liegt nicht unter dem ausgewählten Player-Ordner " + music);
  EXPECT_FALSE(run("trackloom_publish_collection", {{"nodeId", 999}}).ok);
  // None of the five refusals, the unknown node 999 included, sent even a pull.
  EXPECT_EQ(requests().size(), sent);

  // Replies the merge cannot use: only the pull is sent.
  auto party = music_collection("Party", {song});
  // The revision must be a whole number that fits 64 signed bits: 5.0 and "5" are refused, and so
  // is 9223372036854775808, one above the largest. Parts of the data may be absent, but one that
  // is present must have the right type; null is not taken as absent.
  struct Case {
    std::string state;
    std::string error;
  } cases[] = {
      {R"({"revision":5.0,"data":{}})", "TrackLoom lieferte keine Revision"},
      {R"({"revision":"5","data":{}})", "TrackLoom lieferte keine Revision"},
      {R"({"revision":9223372036854775808,"data":{}})", "TrackLoom lieferte keine Revision"},
      {R"({"data":{}})", "TrackLoom lieferte keine Revision"},
      {R"({"revision":1})", "TrackLoom lieferte keinen Playlist-Stand"},
      {R"({"revision":1,"data":[]})", "Ungültiger TrackLoom-Playlist-Stand"},
      {R"({"revision":1,"data":{"playlistOrder":{}}})", "Ungültige TrackLoom-Playlist-Reihenfolge"},
      {R"({"revision":1,"data":{"tagOrder":[]}})", "Ungültige TrackLoom-Playlist-Reihenfolge"},
      {R"({"revision":1,"data":{"trackTags":null}})", "Ungültige TrackLoom-Playlist-Tags"},
      {R"({"revision":1,"data":{"trackCuePoints":"x"}})", "Ungültige TrackLoom-Cue-Punkte"},
      {R"({"revision":1,"data":{"trackLoudness":1}})", "Ungültige TrackLoom-Lautheit"},
  };
  for (const auto& c : cases) {
    reply(200, R"({"ok":true,"state":)" + c.state + "}");
    sent = requests().size();
    EXPECT_EQ(run("trackloom_publish_collection", {{"nodeId", party}}).error(), c.error) << c.state;
    // Exactly one more request, the pull. A push here would overwrite the state of the service
    // with a merge built on data the client could not read.
    EXPECT_EQ(requests().size(), sent + 1) << c.state;
  }
  // Negative revisions are revisions.
  reply(200, R"({"ok":true,"state":{"revision":-3,"data":{}}})");
  // The scripted reply serves as answer to the pull and to the push, as both look for ok true.
  EXPECT_EQ(ok("trackloom_publish_collection", {{"nodeId", party}}),
            (Json{{"name", "Party"}, {"tracks", 1}}));
  EXPECT_EQ(SyncJson::parse(requests().back().body).at("baseRevision"), -3);
}

// ---- the keyring -------------------------------------------------------------------------------

// Run by its own test under a private session bus with a keyring (see tests/CMakeLists.txt).
TEST_F(TrackLoomSync, WithASecretServiceTheTokenNeverTouchesTheDisk) {
  // Checked first, so that an ordinary run does not ask for a keyring at all.
  if (!std::getenv("LUMORA_TEST_SECRET_SERVICE")) GTEST_SKIP() << "runs only under its own keyring session";
  if (!platform::secret_service_available()) GTEST_SKIP() << "no Secret Service answers on the session bus";
  platform::write_file_atomically(token_file(), R"({"token":"stale"})", 0600).value();
  // The peer has to know the old token, or it would refuse to revoke it and `revoked` would stay
  // empty.
  peer.tokens.insert("stale");
  pair();
  // Pairing with a keyring also clears up the earlier file: it is deleted, and the token it held
  // is revoked.
  EXPECT_FALSE(platform::exists(token_file()));
  EXPECT_EQ(platform::secret_lookup("trackloom-sync-token").value(), "tok-1");
  EXPECT_EQ(ok("trackloom_sync_status"), (Json{{"connected", true}}));
  EXPECT_EQ(peer.revoked, (std::set<std::string>{"stale"}));
  ok("trackloom_unpair");
  // The lookup itself succeeds and finds nothing, which is different from a keyring that could not
  // be asked.
  EXPECT_EQ(platform::secret_lookup("trackloom-sync-token").value(), std::nullopt);
  EXPECT_EQ(ok("trackloom_sync_status"), (Json{{"connected", false}}));
  // Searches the contents of the regular files below the test directory, not just the token file,
  // so a copy of the token left in another file there would be found too.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(platform::read_file(e.path()).value().find("tok-1"), std::string::npos) << e.path();
    }
  }
}

}  // namespace
}  // namespace lumora::shell
