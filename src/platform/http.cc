#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace lumora::platform {
namespace {

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

struct Transfer {
  HttpResponse* response;
  std::size_t cap;
  bool over_cap = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->response->body.size() + n > t->cap) {
    t->over_cap = true;
    return 0;  // aborts the transfer
  }
  t->response->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new status line (after a 100 Continue, say) starts a new set of headers.
  if (line.starts_with("HTTP/")) t->response->headers.clear();
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response->headers.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(trim_blanks(line.substr(colon + 1))));
  }
  return size * count;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string form_url_encode(std::string_view value) {
  // Blanks are kept by the encoder and then written as "+": an encoded byte never holds one.
  std::string out = percent_encode(value, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_' || c == ' ';
  });
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

namespace {
bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}
}  // namespace

bool is_http_url(std::string_view url) {
  return starts_ignoring_case(url, "http://") || starts_ignoring_case(url, "https://");
}

bool is_https_url(std::string_view url) { return starts_ignoring_case(url, "https://"); }

HttpResponse http_request(const HttpRequest& request) {
  HttpResponse response;
  if (!is_http_url(request.url) || (request.https_only && !is_https_url(request.url))) {
    response.failure = HttpFailure::InvalidUrl;
    response.error = "Ungültige Adresse: " + request.url;
    return response;
  }
  init_curl();
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    response.failure = HttpFailure::Unreachable;
    response.error = "HTTP-Client konnte nicht eingerichtet werden";
    return response;
  }
  HeaderList headers(nullptr, curl_slist_free_all);
  for (const auto& line : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) {
      response.failure = HttpFailure::Unreachable;
      response.error = "HTTP-Client konnte nicht eingerichtet werden";
      return response;
    }
    (void)headers.release();
    headers.reset(grown);
  }
  Transfer transfer{&response, request.max_response_bytes};
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (request.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  if (!request.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(request.connect_timeout, request.total_timeout).count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (transfer.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
    response.failure = HttpFailure::TooLarge;
    response.error = "Antwort ist größer als " + std::to_string(request.max_response_bytes) + " Bytes";
    response.body.clear();
  } else if (code != CURLE_OK) {
    response.failure = HttpFailure::Unreachable;
    response.error = error_buffer[0] ? error_buffer.data() : curl_easy_strerror(code);
  }
  return response;
}

}  // namespace lumora::platform
