// The model list and the key test against a TLS stand-in of the OpenAI API on 127.0.0.1, trusted
// through the settings' `ca_file`; the key sits in the cache as a saved key does.
#include "ai_services/openai_models.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "shell/collection_fixture.h"
#include "testing/fake_https_server.h"

namespace lumora::shell {
namespace {

using Request = lumora::testing::FakeHttpServer::Request;
using Response = lumora::testing::FakeHttpServer::Response;

constexpr const char* kKey = "sk-test-0123456789abcdef";
constexpr const char* kNoKey = "Kein OpenAI-API-Schlüssel im Systemschlüsselbund gespeichert";

Json model_list(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "system"}});
  return {{"object", "list"}, {"data", data}};
}

class OpenAiModels : public CollectionFixture {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("LUMORA_TEST_SECRET_SERVICE"))
      setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  }
  // The order matters: the server needs the certificate, and the settings need the origin, whose
  // port is known only once the server exists.
  OpenAiModels() {
    certificate = lumora::testing::TestCertificate::make(dir.path(), "openai");
    // The handler answers with whatever reply() set last. It shares `answer` with the test body,
    // so both sides take the mutex.
    server = std::make_unique<lumora::testing::FakeHttpsServer>(certificate, [this](const Request&) {
      std::lock_guard lock(mutex);
      return answer;
    });
    settings(server->origin());
  }
  void settings(const std::string& origin) {
    std::ofstream(dir.path() / "data" / "ai-services.json")
        << Json{{"openai_api_origin", origin}, {"ca_file", certificate.cert_file}}.dump();
  }
  void reply(Response r) {
    std::lock_guard lock(mutex);
    answer = std::move(r);
  }
  // The value goes straight into the cache without a keyring write, so these tests also run where
  // no Secret Service exists.
  void store_key() { app.try_state<CatalogState>()->openai_api_key.set(std::string(kKey)); }
  std::string error_of(const std::string& command) {
    auto a = run(command);
    EXPECT_FALSE(a.ok) << command << " answered " << a.value.dump();
    return a.error();
  }

  lumora::testing::TestCertificate certificate;
  std::unique_ptr<lumora::testing::FakeHttpsServer> server;
  std::mutex mutex;
  Response answer;
};

TEST_F(OpenAiModels, PreferredModelsComeFirstAndTheKeyGoesOnlyInTheHeader) {
  store_key();
  // The reply lists the versions 1, 2 and 2.5 in rising order; the expected answer turns them
  // round and drops the two ids that are not gpt-image models.
  reply(Response(
      200,
      model_list({"gpt-image-1", "gpt-image-2", "dall-e-3", "gpt-image-2.5-sunburst", "gpt-4o"}).dump()));
  EXPECT_EQ(ok("list_openai_image_models"), (Json{"gpt-image-2.5-sunburst", "gpt-image-2", "gpt-image-1"}));
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].head.substr(0, seen[0].head.find("\r\n")), "GET /v1/models HTTP/1.1");
  // The added line end lets the header match even when it is the last one in the head, and the
  // leading line end pins the match to the start of a header line.
  EXPECT_NE((seen[0].head + "\r\n").find("\r\nAuthorization: Bearer " + std::string(kKey) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(seen[0].target.find(kKey), std::string::npos);
  EXPECT_EQ(seen[0].body, "");
}

TEST_F(OpenAiModels, OnlyValidImageIdsSurviveEachOnceInRankThenServiceOrder) {
  store_key();
  // The length limit is 128 bytes: "gpt-image-" has 10, so 118 more pass and 119 are refused.
  // Upper case and an underscore are refused as well. Ids without a rank, such as gpt-image-1.5
  // and gpt-image-ok, follow the ranked ones in the order they arrived.
  struct Case {
    std::vector<std::string> ids;
    Json expected;
  } cases[] = {
      {{"GPT-IMAGE-1", "gpt-image-1_x", "gpt-image-" + std::string(119, 'a'), "gpt-image", "gpt-image-ok",
        "gpt-image-" + std::string(118, 'a')},
       {"gpt-image-ok", "gpt-image-" + std::string(118, 'a')}},
      {{"dall-e-2", "whisper-1", "gpt-4o"}, Json::array()},
      // Repeats among unranked ids are not next to each other; each still appears once.
      {{"gpt-image-1", "gpt-image-2.5-flare", "gpt-image-1.5", "gpt-image-2", "gpt-image-1",
        "gpt-image-2.5-flare", "gpt-image-2.5-sunburst"},
       {"gpt-image-2.5-sunburst", "gpt-image-2.5-flare", "gpt-image-2", "gpt-image-1", "gpt-image-1.5"}},
      // Kept as sent: the padded id is valid once trimmed.
      {{" gpt-image-1 "}, {" gpt-image-1 "}},
  };
  // The same application asks again for each row, so the changing answers also show that an
  // earlier list is not reused.
  for (const auto& c : cases) {
    reply(Response(200, model_list(c.ids).dump()));
    EXPECT_EQ(ok("list_openai_image_models"), c.expected) << c.expected.dump();
  }
}

TEST_F(OpenAiModels, AFailedModelListSaysWhatFailed) {
  store_key();
  Response cut(200, model_list({"gpt-image-1"}).dump());
  cut.cut_after_head = true;
  // Four kinds of failure stay apart: a list that does not fit, a refusal by the service, a body
  // that cannot be read, and, below the loop, no connection. One entry without an id spoils the
  // whole list. The last row is 4,194,305 blanks, one byte over 4 MiB, and counts as unreadable
  // instead of being parsed.
  struct Case {
    Response answer;
    std::string error;
  } cases[] = {
      {Response(200, R"({"data":[{"id":"gpt-image-1"},{"object":"model"}]})"),
       "OpenAI-Modellliste ist ungültig"},
      {Response(200, R"({"data":[{"id":7}]})"), "OpenAI-Modellliste ist ungültig"},
      {Response(200, R"({"object":"list"})"), "OpenAI-Modellliste ist ungültig"},
      {Response(200, "<html></html>"), "OpenAI-Modellliste ist ungültig"},
      {Response(
           401,
           R"({"error":{"message":"Incorrect API key provided: sk-test-0123456789abcdef","code":"invalid_api_key"}})"),
       "OpenAI-Modellliste fehlgeschlagen (HTTP 401 Unauthorized): Incorrect API key provided: "
       "[API-Schlüssel ausgeblendet]"},
      {Response(502, "<html><body>Bad gateway</body></html>", {"Content-Type: text/html"}),
       "OpenAI-Modellliste fehlgeschlagen (HTTP 502 Bad Gateway): Unbekannter Fehler"},
      {Response(429, R"({"error":{"message":42}})"),
       "OpenAI-Modellliste fehlgeschlagen (HTTP 429 Too Many Requests): Unbekannter Fehler"},
      {Response(599, "{}"),
       "OpenAI-Modellliste fehlgeschlagen (HTTP 599 <unknown status code>): Unbekannter Fehler"},
      {cut, "OpenAI-Modellliste konnte nicht gelesen werden"},
      {Response(200, std::string((4u << 20) + 1, ' ')), "OpenAI-Modellliste konnte nicht gelesen werden"},
  };
  for (const auto& c : cases) {
    reply(c.answer);
    EXPECT_EQ(error_of("list_openai_image_models"), c.error) << c.answer.body.substr(0, 80);
  }
  // Nothing listens on this port, so the connection itself fails and the text says "geladen" where
  // a broken body says "gelesen".
  settings("https://127.0.0.1:" + std::to_string(lumora::testing::FakeHttpServer::closed_port()));
  EXPECT_EQ(error_of("list_openai_image_models"), "OpenAI-Modellliste konnte nicht geladen werden");
}

TEST_F(OpenAiModels, TheKeyTestShowsTheServicesReasonWithTheKeyMasked) {
  store_key();
  // An unfinished JSON text with the key in clear; each row that uses it adds its own `code` and
  // closes the objects.
  const std::string masked_message =
      R"({"error":{"message":"Incorrect API key provided: sk-test-0123456789abcdef.",)";
  Response cut(500, R"({"error":{"message":"lost"}})");
  cut.cut_after_head = true;
  // The status alone decides success, so a 200 without JSON and an empty 204 are accepted. A code
  // is appended only when there is one: null adds nothing. Bodies without an `error.message` share
  // one fixed text, and so does the message of 70,000 characters, although its JSON is complete.
  struct Case {
    Response answer;
    std::optional<std::string> error;  // none: accepted
  } cases[] = {
      {Response(200, "not even json"), std::nullopt},
      {Response(204, ""), std::nullopt},
      {Response(401, masked_message + R"("code":"invalid_api_key"}})"),
       "OpenAI-Prüfung fehlgeschlagen (HTTP 401 Unauthorized): Incorrect API key provided: "
       "[API-Schlüssel ausgeblendet]. (Code: invalid_api_key)"},
      {Response(401, masked_message + R"("code":null}})"),
       "OpenAI-Prüfung fehlgeschlagen (HTTP 401 Unauthorized): Incorrect API key provided: "
       "[API-Schlüssel ausgeblendet]."},
      {Response(500, ""),
       "OpenAI-Prüfung fehlgeschlagen (HTTP 500 Internal Server Error): OpenAI hat keine auswertbaren "
       "Fehlerdetails geliefert."},
      {Response(500, "<html>oops</html>", {"Content-Type: text/html"}),
       "OpenAI-Prüfung fehlgeschlagen (HTTP 500 Internal Server Error): OpenAI hat keine auswertbaren "
       "Fehlerdetails geliefert."},
      {Response(403, R"({"error":"denied"})"),
       "OpenAI-Prüfung fehlgeschlagen (HTTP 403 Forbidden): OpenAI hat keine auswertbaren Fehlerdetails "
       "geliefert."},
      // A body that cannot be read counts as empty.
      {cut,
       "OpenAI-Prüfung fehlgeschlagen (HTTP 500 Internal Server Error): OpenAI hat keine auswertbaren "
       "Fehlerdetails geliefert."},
      {Response(401, R"({"error":{"message":")" + std::string(70000, 'x') + R"("}})"),
       "OpenAI-Prüfung fehlgeschlagen (HTTP 401 Unauthorized): OpenAI hat keine auswertbaren Fehlerdetails "
       "geliefert."},
  };
  for (const auto& c : cases) {
    reply(c.answer);
    auto a = run("test_openai_api_key");
    if (!c.error) {
      EXPECT_TRUE(a.ok) << a.error();
      EXPECT_EQ(a.value, nullptr);
    } else {
      EXPECT_EQ(a.error(), *c.error);
    }
  }
  settings("https://127.0.0.1:" + std::to_string(lumora::testing::FakeHttpServer::closed_port()));
  auto unreachable = error_of("test_openai_api_key");
  EXPECT_TRUE(unreachable.starts_with("OpenAI konnte nicht erreicht werden: ")) << unreachable;
  EXPECT_GT(unreachable.size(), std::string_view("OpenAI konnte nicht erreicht werden: ").size());
}

TEST_F(OpenAiModels, NothingIsSentWithoutAKeyOrOverPlainHttp) {
  // A usable reply is ready, so a request sent by mistake would succeed and show up, not fail for
  // another reason.
  reply(Response(200, model_list({"gpt-image-1"}).dump()));
  EXPECT_EQ(error_of("list_openai_image_models"), kNoKey);
  EXPECT_EQ(error_of("test_openai_api_key"), kNoKey);
  store_key();
  // Same host and port, only the scheme differs, so the refusal comes from the settings and not
  // from the connection.
  settings("http://127.0.0.1:" + std::to_string(server->port()));
  for (const char* command : {"list_openai_image_models", "test_openai_api_key"}) {
    EXPECT_TRUE(
        error_of(command).starts_with("ai-services.json: openai_api_origin muss die Form https://host oder "
                                      "https://host:port haben: http://"));
  }
  // A peer whose certificate the settings do not name is not trusted.
  std::ofstream(dir.path() / "data" / "ai-services.json")
      << Json{{"openai_api_origin", server->origin()}}.dump();
  EXPECT_EQ(error_of("list_openai_image_models"), "OpenAI-Modellliste konnte nicht geladen werden");
  // Covers all the attempts above: without a key, with a plain http origin and with an unknown
  // certificate, none got as far as an HTTP request.
  EXPECT_TRUE(server->requests().empty());
}

TEST(OpenAiImageModel, TrimsAndRefusesWhatTheServiceWouldNotTake) {
  // Unlike the model list, which hands a padded id on as it was sent, this returns the trimmed
  // text that goes into a request.
  EXPECT_EQ(ai_services::openai_image_model(" gpt-image-1 ").value(), "gpt-image-1");
  EXPECT_EQ(ai_services::openai_image_model("\u00a0gpt-image-2.5-flare\n").value(), "gpt-image-2.5-flare");
  // 10 + 118 = 128 bytes is the longest id accepted; the list below tries one more.
  EXPECT_EQ(ai_services::openai_image_model("gpt-image-" + std::string(118, '9')).value().size(), 128u);
  for (std::string refused :
       {std::string("GPT-IMAGE-1"), std::string("gpt-image"), "gpt-image-" + std::string(119, 'a'),
        std::string("gpt-image-1_x"), std::string("gpt-image-1 x"), std::string("dall-e-3"), std::string(""),
        std::string("gpt-image-ä")}) {
    EXPECT_EQ(ai_services::openai_image_model(refused).error_message(), "Ungültige OpenAI-Bildmodell-ID")
        << refused;
  }
}

}  // namespace
}  // namespace lumora::shell
