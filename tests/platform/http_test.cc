#include "platform/http.h"

#include <gtest/gtest.h>

#include "testing/fake_http_server.h"

namespace lumora::platform {
namespace {

using lumora::testing::FakeHttpServer;
using namespace std::chrono_literals;

TEST(HttpClient, SendsWhatTheRequestSaysAndReadsTheAnswer) {
  FakeHttpServer server([](const FakeHttpServer::Request& r) {
    return FakeHttpServer::Response(r.target == "/missing" ? 404 : 201, "{\"ok\":true}",
                                    {"Retry-After:  7 ", "X-Twice: first", "x-twice: second"});
  });
  HttpRequest request;
  request.method = "POST";
  request.url = server.base_url() + "/items?q=1";
  request.user_agent = "Lumora-Test/1";
  request.headers = {"Authorization: Bearer token", "Content-Type: application/json"};
  request.body = "{\"a\":1}";
  HttpResponse response = http_request(request);
  ASSERT_TRUE(response.answered()) << response.error;
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "{\"ok\":true}");
  EXPECT_EQ(response.header("retry-after"), "7");
  EXPECT_EQ(response.header("X-TWICE"), "first");
  EXPECT_EQ(response.header("X-Absent"), std::nullopt);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].head.substr(0, seen[0].head.find("\r\n")), "POST /items?q=1 HTTP/1.1");
  EXPECT_EQ(seen[0].user_agent, "Lumora-Test/1");
  EXPECT_NE(seen[0].head.find("\r\nAuthorization: Bearer token"), std::string::npos);
  EXPECT_EQ(seen[0].body, "{\"a\":1}");

  // Another status than 2xx is an answer, not a failure of the client.
  request = HttpRequest{};
  request.url = server.base_url() + "/missing";
  response = http_request(request);
  EXPECT_TRUE(response.answered());
  EXPECT_EQ(response.status, 404);
}

TEST(HttpClient, RedirectsAreNotFollowed) {
  FakeHttpServer server([](const FakeHttpServer::Request& r) {
    if (r.target == "/moved") return FakeHttpServer::Response(302, "", {"Location: /elsewhere"});
    return FakeHttpServer::Response(200, "elsewhere");
  });
  HttpRequest request;
  request.url = server.base_url() + "/moved";
  HttpResponse response = http_request(request);
  ASSERT_TRUE(response.answered());
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, AnswersOverTheCapAreCutOff) {
  FakeHttpServer server([&](const FakeHttpServer::Request& r) {
    std::string body(r.target == "/big" ? 1001 : 1000, 'x');
    return FakeHttpServer::Response(200, body);
  });
  HttpRequest request;
  request.max_response_bytes = 1000;
  request.url = server.base_url() + "/exact";
  EXPECT_EQ(http_request(request).body.size(), 1000u);
  request.url = server.base_url() + "/big";
  HttpResponse response = http_request(request);
  EXPECT_EQ(response.failure, HttpFailure::TooLarge);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.error, "Antwort ist größer als 1000 Bytes");
}

TEST(HttpClient, TimeLimitsAndUnreachablePeers) {
  FakeHttpServer slow(
      [](const FakeHttpServer::Request&) { return FakeHttpServer::Response(200, "{}", {}, 3s); });
  HttpRequest request;
  request.url = slow.base_url() + "/";
  request.total_timeout = 300ms;
  auto started = std::chrono::steady_clock::now();
  HttpResponse response = http_request(request);
  EXPECT_EQ(response.failure, HttpFailure::Unreachable);
  EXPECT_FALSE(response.error.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  request.url = "http://127.0.0.1:" + std::to_string(FakeHttpServer::closed_port()) + "/";
  response = http_request(request);
  EXPECT_EQ(response.failure, HttpFailure::Unreachable);
  EXPECT_FALSE(response.error.empty());
}

TEST(HttpClient, OnlyHttpAndHttpsAreAsked) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://h/", "127.0.0.1:80/", ""}) {
    HttpRequest request;
    request.url = url;
    HttpResponse response = http_request(request);
    EXPECT_EQ(response.failure, HttpFailure::InvalidUrl) << url;
    EXPECT_EQ(response.error, "Ungültige Adresse: " + std::string(url));
  }
  EXPECT_TRUE(is_http_url("HTTPS://example.org"));
  EXPECT_TRUE(is_http_url("http://example.org"));
  EXPECT_FALSE(is_http_url("https:/example.org"));
}

}  // namespace
}  // namespace lumora::platform
