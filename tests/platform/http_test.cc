/*
 * Runs the HTTP client against a fake server in the same process and checks both ends: the
 * response the client returns and the requests the server recorded. Each server gets a handler
 * that picks its answer, often by the request's target, so one server can play several cases. A
 * response either counts as answered, whatever its status, or carries a failure kind with an error
 * text. The last test needs no server and checks the helpers for status texts and origins.
 */
#include "platform/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/files.h"
#include "testing/fake_http_server.h"
#include "testing/temp_dir.h"

namespace lumora::platform {
namespace {

using lumora::testing::FakeHttpServer;
using namespace std::chrono_literals;

TEST(HttpClient, SendsWhatTheRequestSaysAndReadsTheAnswer) {
  FakeHttpServer server([](const FakeHttpServer::Request& r) {
    // The uneven blanks and the header sent twice in different case are deliberate: the checks
    // below expect a trimmed value, a lookup that ignores case, and the first of two equal names.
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
  // The leading line break makes sure the header starts a line of its own and is not just part of
  // another value.
  EXPECT_NE(seen[0].head.find("\r\nAuthorization: Bearer token"), std::string::npos);
  EXPECT_EQ(seen[0].body, "{\"a\":1}");

  // Another status than 2xx is an answer, not a failure of the client.
  request = HttpRequest{};
  // The request was reset above, so the method, headers and body of the POST do not carry over.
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
  // One recorded request proves that the Location was not fetched; the status alone would not show
  // a second request.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, AnswersOverTheCapAreCutOff) {
  FakeHttpServer server([&](const FakeHttpServer::Request& r) {
    // The cap is inclusive: 1000 bytes pass at a cap of 1000, and 1001 fail. The part already
    // received is then dropped, so a caller never takes a cut body for a whole one.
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
  // Running out of time and finding no listener give the same failure kind; only the error text
  // can tell them apart.
  EXPECT_EQ(response.failure, HttpFailure::Unreachable);
  EXPECT_FALSE(response.error.empty());
  // The server holds its answer back for 3 s, so ending within 2 s shows that the 300 ms limit
  // stopped the request.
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
  // The scheme is matched without regard to case, but both slashes after the colon are required.
  EXPECT_TRUE(is_http_url("HTTPS://example.org"));
  EXPECT_TRUE(is_http_url("http://example.org"));
  EXPECT_FALSE(is_http_url("https:/example.org"));
}

TEST(HttpClient, AFormStreamsItsFilePartFromTheDescriptorAndAsksForNoContinue) {
  lumora::testing::TempDir dir;
  std::string content;
  // Counting numbers make the content differ from place to place, so a chunk lost, repeated or
  // swapped while streaming would break the comparison below.
  for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i) + ",";
  std::ofstream(dir.path() / "photo.tif", std::ios::binary) << content << "TAIL-NOT-SENT";
  int fd = ::open((dir.path() / "photo.tif").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FakeHttpServer server([](const FakeHttpServer::Request&) { return FakeHttpServer::Response(200, "{}"); });
  HttpRequest request;
  request.method = "POST";
  request.url = server.base_url() + "/upload";
  // Text parts carry their value and -1 as descriptor; the file part carries an open descriptor
  // and the number of bytes to send from it.
  request.form = {{"model", "Standard V2", -1, 0, "", ""},
                  {"image", "", fd, content.size(), "foto.tif", "image/tiff"},
                  {"output_format", "jpeg", -1, 0, "", ""}};
  HttpResponse response = http_request(request);
  ::close(fd);
  ASSERT_TRUE(response.answered()) << response.error;

  auto seen = server.requests().at(0);
  EXPECT_NE(seen.head.find("\r\nContent-Type: multipart/form-data; boundary="), std::string::npos);
  // With an Expect header the client would hold the body back until the server sends an interim
  // answer.
  EXPECT_EQ(seen.head.find("Expect:"), std::string::npos);
  const std::string& body = seen.body;
  auto model = body.find("Content-Disposition: form-data; name=\"model\"\r\n\r\nStandard V2\r\n");
  // The match spans the part's headers, the whole content and the start of the next boundary, so
  // the file part must end exactly after the last announced byte.
  auto image = body.find(
      "Content-Disposition: form-data; name=\"image\"; filename=\"foto.tif\"\r\nContent-Type: "
      "image/tiff\r\n\r\n" +
      content + "\r\n--");
  auto format = body.find("Content-Disposition: form-data; name=\"output_format\"\r\n\r\njpeg\r\n");
  // find returns the largest value when nothing matches. A missing model part therefore fails the
  // first comparison, but a missing format part would pass the second, which is why format is
  // checked separately.
  ASSERT_NE(image, std::string::npos);
  EXPECT_LT(model, image);
  EXPECT_LT(image, format);
  EXPECT_NE(format, std::string::npos);
  // Exactly the announced size: what lies beyond it in the file stays home.
  EXPECT_EQ(body.find("TAIL-NOT-SENT"), std::string::npos);
}

TEST(HttpClient, ABodyThatNeverCameIsToldApartFromAPeerThatNeverAnswered) {
  FakeHttpServer server([](const FakeHttpServer::Request& r) {
    FakeHttpServer::Response answer(503, std::string(5000, 'x'));
    answer.cut_after_head = r.target == "/cut";
    return answer;
  });
  HttpRequest request;
  request.url = server.base_url() + "/cut";
  HttpResponse response = http_request(request);
  EXPECT_EQ(response.failure, HttpFailure::BodyInterrupted);
  // The head arrived before the connection ended, so the status is kept even though the request
  // counts as failed.
  EXPECT_EQ(response.status, 503);
  EXPECT_TRUE(response.body.empty());
  EXPECT_FALSE(response.error.empty());

  // A download goes to the descriptor, under the same cap.
  lumora::testing::TempDir dir;
  int fd = ::open((dir.path() / "download").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  request.url = server.base_url() + "/whole";
  // With a descriptor set, the 5000 bytes go to the file and body stays empty, also for a 503
  // answer.
  request.body_fd = fd;
  response = http_request(request);
  EXPECT_TRUE(response.answered()) << response.error;
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(platform::read_file(dir.path() / "download").value(), std::string(5000, 'x'));
  // One byte less than the body's 5000, so the cap applies to downloads as well.
  request.max_response_bytes = 4999;
  EXPECT_EQ(http_request(request).failure, HttpFailure::TooLarge);
  ::close(fd);
}

TEST(HttpClient, StatusTextsAreOursAndOriginsAreHttpsHostAndPortOnly) {
  EXPECT_EQ(http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(http_status_text(502), "502 Bad Gateway");
  EXPECT_EQ(http_status_text(200), "200 OK");
  // A code without a known text still yields its number, followed by a fixed placeholder.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http_status_text(0), "0 <unknown status code>");

  struct Case {
    const char* origin;
    std::optional<std::string> normalized;
  } cases[] = {
      {"https://api.openai.com", "https://api.openai.com"},
      {"HTTPS://Example.org:8443/", "https://Example.org:8443"},
      {"https://[::1]:9", "https://[::1]:9"},
      {"http://api.openai.com", std::nullopt},
      {"https://", std::nullopt},
      {"https://host/path", std::nullopt},
      {"https://user@host", std::nullopt},
      {"https://host?x=1", std::nullopt},
      {"https://host:0", std::nullopt},
      {"https://host:65536", std::nullopt},
      {"https://host:", std::nullopt},
      {"https://:443", std::nullopt},
      {"https://a:1:2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_https_origin(c.origin), c.normalized) << c.origin;
}

}  // namespace
}  // namespace lumora::platform
