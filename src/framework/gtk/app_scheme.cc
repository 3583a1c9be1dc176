// The app's own scheme (the embedded front-end), the asset protocol for the user's files, and where a
// page may navigate.
#include <brotli/decode.h>

#include <filesystem>

#include "core/file_types.h"
#include "framework/gtk/gtk_runtime.h"
#include "platform/media_scope.h"

namespace lumora::framework::gtk {

// The whole compressed input is offered at once and the output is gathered in chunks, as no
// unpacked size is passed in. Input that ends too early or breaks the format gives a failure, and
// whatever was unpacked until then is dropped.
Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return Result<std::string>::failure("brotli decoder could not be created");
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  // The starting value only serves to enter the loop. The decoder asks for more output once the
  // buffer is full, so 150000 unpacked bytes take three rounds of 65536, 65536 and 18928. It moves
  // next_in and available_in itself, so each round goes on where the last one stopped. A request
  // for more input also ends the loop, as there is none left to give.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[65536];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // available_out is what stayed free, so the difference is what this round wrote: with 46608
    // bytes free, 18928 are appended.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  // Released before the result is looked at, so the failure path frees the decoder too.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return Result<std::string>::failure("corrupt embedded file");
  return out;
}

namespace {

// The colon must follow right after the name: an https address does not match http, because an s
// stands in that place. The size test comes first and keeps the index inside the text.
bool url_has_scheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme && url[scheme.size()] == ':';
}

// Borrows `body`: the stream takes its own reference, so the caller still drops the one it holds.
void finish_with(WebKitURISchemeRequest* request, int status, const char* mime, GBytes* body,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& csp) {
  static const char kBody[] = "Not Found";
  // The bytes are not copied, which is why the array is static. Its closing zero is left out, so 9
  // bytes are sent.
  GBytes* body = g_bytes_new_static(kBody, sizeof kBody - 1);
  finish_with(request, 404, "text/plain", body, {{"Content-Security-Policy", csp}});
  g_bytes_unref(body);
}

}  // namespace

void GtkRuntimeImpl::handle_scheme_request(WebKitURISchemeRequest* request) {
  std::string path =
      webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  // The lookup below compares whole paths with their leading slash, so the start page gets its
  // full name first.
  if (path.empty() || path == "/") path = "/index.html";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only lumora://localhost is the app; any other host under our scheme is not ours.
  if (!uri || !is_app_origin_url(uri)) {
    finish_not_found(request, config_.content_security_policy);
    return;
  }
  // Paths must match exactly, case included, and the first entry with the path wins. The file is
  // unpacked anew for each request.
  for (const auto& file : config_.files) {
    if (file.path != path) continue;
    auto bytes = brotli_decompress(file.data, file.size);
    if (!bytes) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error_message().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    std::string content = std::move(bytes.value());
    // g_bytes_new copies, so WebKit may go on reading the body after `content` is gone.
    GBytes* body = g_bytes_new(content.data(), content.size());
    std::string mime(mime_type_for(path));
    finish_with(
        request, 200, mime.c_str(), body,
        {{"Content-Security-Policy", config_.content_security_policy}, {"Cache-Control", "no-cache"}});
    g_bytes_unref(body);
    return;
  }
  finish_not_found(request, config_.content_security_policy);
}

// A foreign host, an undecodable path, a missing media scope, a path outside it and anything but a
// regular file all end in the same error, so the page cannot tell from it which one applied.
void GtkRuntimeImpl::handle_asset_request(WebKitURISchemeRequest* request) {
  // The page names files as asset://localhost/<path>; another host is not a name the app gives out.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path =
      uri && is_asset_origin_url(uri) ? webkit_uri_scheme_request_get_path(request) : nullptr;
  // One leading slash is cut before decoding, so an absolute path brings its own slash in escaped
  // form: /%2Fhome%2Fa.png becomes /home/a.png. A broken escape or an escaped zero byte gives
  // null, which leads to the refusal below.
  GString_ decoded(raw_path ? g_uri_unescape_string(raw_path + (raw_path[0] == '/' ? 1 : 0), nullptr)
                            : nullptr);
  std::error_code ec;
  std::string resolved;
  // The media scope shared with the media server decides (it resolves links and ".." first).
  auto scope = try_state<platform::MediaScope>();
  if (decoded && scope) {
    if (auto allowed = scope->check(decoded.get())) resolved = *allowed;
  }
  // From here on the path the scope returned is used, not the one the page sent. With `ec` a
  // failed lookup counts as no regular file instead of throwing.
  if (resolved.empty() || !std::filesystem::is_regular_file(resolved, ec)) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "path not allowed by the asset scope");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GPtr<GFile> file(g_file_new_for_path(resolved.c_str()));
  GError* error = nullptr;
  GPtr<GFileInputStream> stream(g_file_read(file.get(), nullptr, &error));
  if (!stream) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = std::filesystem::file_size(resolved, ec);
  // A length of -1 means unknown, so a failed size query does not stop the answer.
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), ec ? -1 : static_cast<gint64>(size)));
  std::string mime(mime_type_for(resolved));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The asset scheme is another origin than the app page, so the page's script needs this header
  // to read the file's contents.
  soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- navigation -----------------------------------------------------------------------------------

gboolean GtkRuntimeImpl::decide_policy(Window& w, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  // A new window request fails this test even for the app's own pages and reaches the ignore at
  // the end, so no view is opened for it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_origin_url(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (url_has_scheme(uri, "http") || url_has_scheme(uri, "https")) {
    // Links leave the app for the user's browser; the app view stays on its own origin.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      g_warning("could not open %s: %s", uri.c_str(), error ? error->message : "");
      if (error) g_error_free(error);
    }
  }
  (void)w;
  // Whatever gets here stays out of the view, launched or not; a file address, for one, is dropped
  // without a launch. TRUE tells WebKit that the decision is made, so its default handler does not
  // run.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace lumora::framework::gtk
