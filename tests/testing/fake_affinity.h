// A stand-in for the photo editor's local model-context service, since the editor does not run on
// Linux: an HTTP/1.1 server on [::1] with an event stream (GET /sse) and a message endpoint
// (POST /message?session_id=…) whose replies arrive as events of the stream. It knows the five
// document scripts of the round trip by their fixed text, keeps open documents, writes work files
// and exports real JPEGs. Knobs make it misbehave the ways the client must survive.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <vips/vips8>

namespace lumora::testing {

// Serves real sockets on a loopback port chosen by the kernel, with one thread per connection. GET
// /sse opens a session and its thread writes out that session's queue of events. A POST gets a
// bare status on its own connection; then its message is handled and the reply is pushed into the
// queue of the session named in the target. Scripts are recognised by their exact text and act on
// a list of open documents. One mutex guards documents, sessions, requests and threads; helpers
// ending in _locked expect the caller to hold it.
class FakeAffinity {
 public:
  using Json = nlohmann::json;
  using ms = std::chrono::milliseconds;

  struct Knobs {
    // Also changes the routing: posts whose session is unknown then go to the newest stream, see
    // push.
    std::optional<std::string> endpoint_data;  // in place of "/message?session_id=<32 hex>"
    std::string endpoint_name = "endpoint";
    std::optional<Json> server_name = Json("Affinity");  // none: serverInfo without a name
    bool crlf = false;                                   // lines end in CR LF
    bool comments = false;                               // a comment-only block before each event
    // 0 sends an event in one go.
    std::size_t chunk = 0;                               // events written in pieces of this size
    bool no_head = false;                                // GET /sse never answered
    ms first_event_delay{0};
    // Holds back the status and, since the message is handled after it, the reply as well.
    ms post_head_delay{0};
    // With a value other than 202 the status is sent but the message is dropped, so no reply event
    // follows.
    int post_status = 202;
    // Overrides the id, stale and error knobs below, because reply returns before it looks at
    // them.
    std::optional<std::string> raw_reply;  // data of the reply event, as it stands
    int reply_id_offset = 0;               // replies go to another id
    bool reply_id_as_string = false;
    bool stale_reply_first = false;  // a reply to the previous id before the right one
    std::optional<Json> error_member;
    bool tool_is_error = false;  // every tool result flagged isError
    bool no_event_ends = false;  // replies without their blank line
    bool close_after_endpoint = false;
    bool throws_as_output = false;  // a script's throw comes back as plain output
    std::vector<std::string> presets = {"PNG", "JPEG (Höchste Qualität)", "JPEG (Hohe Qualität)",
                                        "JPEG (Mittlere Qualität)", "JPEG (Niedrige Qualität)"};
    // With "none" the export script still reports success, but no file is written.
    std::string export_kind = "jpeg";  // "jpeg", "png" or "none"
    ms export_delay{0};
    bool plant_export_link = false;
    bool plant_work_link = false;
    bool listen_after_launch = false;  // the service comes up only once a document was launched
  };

  struct Request {
    std::string method;
    std::string target;
    std::string body;
  };

  FakeAffinity() : FakeAffinity(Knobs()) {}
  explicit FakeAffinity(Knobs knobs) : knobs_(std::move(knobs)) {
    // SOCK_CLOEXEC keeps the socket out of programs that the test process starts.
    listener_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 addr{};
    // The zeroed port asks the kernel for a free one; getsockname below reads back which one it
    // was.
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    // On failure the object stays usable but inert: listener_ is -1, available() is false, the
    // port is 0 and no thread runs.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (listener_ >= 0) ::close(listener_);
      listener_ = -1;
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin6_port);
    // With the knob set the port is already bound and known, but connections are refused until
    // launch() starts listening.
    if (!knobs_.listen_after_launch) start_listening();
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeAffinity() { stop(); }
  FakeAffinity(const FakeAffinity&) = delete;
  FakeAffinity& operator=(const FakeAffinity&) = delete;

  // False where the kernel has no IPv6 loopback.
  bool available() const { return listener_ >= 0; }
  std::uint16_t port() const { return port_; }
  // Handed out by reference and without a lock, so change a knob before the request it should
  // affect is under way.
  Knobs& knobs() { return knobs_; }

  void stop() {
    // The exchange lets the first caller alone do the work, so the destructor may follow an
    // explicit stop().
    if (stop_.exchange(true)) return;
    wake_.notify_all();
    // Joined before the list is taken: the acceptor is what adds connection threads, so afterwards
    // the list is complete.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
      // The threads are moved out under the lock but joined without it, because connection threads
      // need the mutex to reach their end.
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    if (listener_ >= 0) ::close(listener_);
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The JSON bodies of the posts, in arrival order.
  std::vector<Json> messages() const {
    // The body is parsed with exceptions on, so a recorded post that is not JSON makes this call
    // throw.
    std::vector<Json> out;
    for (const auto& r : requests())
      if (r.method == "POST") out.push_back(Json::parse(r.body));
    return out;
  }
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto& m : messages())
      if (m.value("method", "") == "tools/call" && m["params"]["name"] == "execute_script")
        out.push_back(m["params"]["arguments"]["script"]);
    return out;
  }

  // ---- what a person does in the editor ----------------------------------------------------------

  // The editor opened the file (as the desktop's launcher would have it do); it becomes current.
  void launch(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A file that cannot be read changes nothing: the current document stays, and a service
    // waiting for a launch stays down.
    if (!load_locked(path)) return;
    current_ = path;
    if (knobs_.listen_after_launch) start_listening();
  }
  void edit(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Counts in memory; the file on disk shows the edit after the next save.
    if (auto* d = find_locked(path)) ++d->edits;
  }
  void save(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Saving to the document's own path rewrites that file in the work format, even if it was a
    // plain picture before.
    if (auto* d = find_locked(path)) save_as_locked(*d, d->path);
  }
  void close_document(const std::string& path) {
    std::lock_guard lock(mutex_);
    close_locked(path);
  }
  void make_current(const std::string& path) {
    std::lock_guard lock(mutex_);
    // The path need not be open. The status script checks for that and then reports null as
    // current.
    current_ = path;
  }
  // Another file opened beside (the second document of one folder, say).
  void open_other(const std::string& path) {
    std::lock_guard lock(mutex_);
    load_locked(path);
  }
  std::vector<std::string> open_paths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& d : docs_) out.push_back(d.path);
    return out;
  }

  // The bytes a work file gets: they depend only on the source and the edit count.
  static std::string work_bytes(const std::string& origin, int edits) {
    // For two edits the file is "FAKEAF1\n2\n" followed by the source bytes; load_locked takes the
    // same layout apart again.
    return "FAKEAF1\n" + std::to_string(edits) + "\n" + origin;
  }

 private:
  // An open document. Its path changes with each save under another name, while origin and edits
  // stay.
  struct Document {
    std::string path;
    std::string origin;  // the picture's bytes
    int edits = 0;
  };
  // Finished event texts that wait for the session's stream thread to write them.
  struct Session {
    std::deque<std::string> events;
  };

  void start_listening() {
    // Both the constructor and launch() come here; the exchange makes sure that listen is called
    // once.
    if (!listening_.exchange(true)) ::listen(listener_, 16);
  }

  void accept_loop() {
    while (!stop_) {
      // Nothing can be accepted before listen, so the loop just looks again every 10 ms.
      if (!listening_) {
        std::this_thread::sleep_for(ms(10));
        continue;
      }
      pollfd p{listener_, POLLIN, 0};
      // The 20 ms limit is what lets the loop notice stop_ while no client connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Without TCP_NODELAY the kernel could hold back small writes and join them, which would
      // undo the pieces made by the chunk knob.
      int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      // The thread owns the socket: serve can return from any point, and the close after it still
      // happens.
      threads_.emplace_back([this, client] {
        serve(client);
        ::close(client);
      });
    }
  }

  bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has
      // hung up into an error instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sleeps, or returns early when the fake stops.
  void pause(ms span) {
    auto until = std::chrono::steady_clock::now() + span;
    while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(ms(5));
  }

  // Handles one request and returns; the caller then closes the connection, which matches the
  // "Connection: close" in the answers.
  void serve(int client) {
    std::string data;
    char buffer[65536];
    std::size_t head_end;
    // Reads up to the blank line that ends the head. The same read may already have brought part
    // of the body.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{client, POLLIN, 0};
      if (stop_) return;
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, head_end);
    std::istringstream line(head.substr(0, head.find("\r\n")));
    Request request;
    line >> request.method >> request.target;
    std::size_t length = 0;
    // Header names may come in any case, so the search runs on a copy in lower case while the
    // request keeps its original text.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // 15 is the length of "content-length:"; stoul skips the blank after it and stops at the line
    // end, so "Content-Length: 42" gives 42. Without the header the length stays 0 and no further
    // body is awaited.
    if (auto at = lower.find("content-length:"); at != std::string::npos)
      length = std::stoul(lower.substr(at + 15));
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length && !stop_) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      // Stored before anything is answered, so a client that has its status can already find the
      // request in requests(). Requests that end in 404 are stored too.
      requests_.push_back(request);
    }
    if (request.method == "GET" && request.target == "/sse") return stream(client);
    if (request.method == "POST" && request.target.starts_with("/message?session_id=")) {
      pause(knobs_.post_head_delay);
      std::string status = std::to_string(knobs_.post_status);
      send_all(client, "HTTP/1.1 " + status + " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      // 20 is the length of "/message?session_id=", so the rest of the target is the session id.
      // The status is already out at this point, and the result travels over the event stream.
      if (knobs_.post_status == 202) handle_message(request.target.substr(20), request.body);
      return;
    }
    send_all(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }

  // Builds one event-stream block. With end false the closing blank line is missing, and a client
  // cannot yet take the event as complete.
  std::string frame(const std::string& name, const std::string& payload, bool end = true) {
    std::string text;
    if (knobs_.comments) text += ": bleibt wach\n: noch eine Zeile\n\n";
    text += "event: " + name + "\ndata: " + payload + "\n";
    if (end) text += "\n";
    // Converted last, so comment lines and the closing blank line get CR LF as well: "data: x\n"
    // becomes "data: x\r\n".
    if (knobs_.crlf) {
      std::string crlf;
      for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
      }
      text.swap(crlf);
    }
    return text;
  }

  void stream(int client) {
    if (knobs_.no_head) {
      while (!stop_) std::this_thread::sleep_for(ms(5));
      return;
    }
    if (!send_all(client,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                  "Connection: close\r\n\r\n"))
      return;
    std::string session = session_id();
    {
      // The session must exist before the endpoint event goes out: the client may post as soon as
      // it reads the address, and push drops events for a session it does not find.
      std::lock_guard lock(mutex_);
      sessions_[session];
      newest_session_ = session;
    }
    pause(knobs_.first_event_delay);
    if (!write_event(client, frame(knobs_.endpoint_name,
                                   knobs_.endpoint_data.value_or("/message?session_id=" + session))))
      return;
    // The caller closes the connection, but the session stays in the map, so later replies are
    // queued and not written.
    if (knobs_.close_after_endpoint) return;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // stop() notifies without holding the mutex, so a wake-up can be missed; the 20 ms limit
      // bounds the delay. An early wake-up does no harm, because the queue is checked each time.
      wake_.wait_for(lock, ms(20));
      // The reference survives the unlock below: a std::map does not move its elements when others
      // are added, and sessions are not erased.
      auto& queue = sessions_[session].events;
      while (!queue.empty()) {
        std::string event = std::move(queue.front());
        queue.pop_front();
        // Writing may be slow, above all in pieces. The event has already left the queue, so
        // others can push meanwhile.
        lock.unlock();
        bool sent = write_event(client, event);
        lock.lock();
        if (!sent) return;
      }
    }
  }

  bool write_event(int client, const std::string& text) {
    if (knobs_.chunk == 0) return send_all(client, text);
    // With chunk 30 a text of 100 bytes goes out as 30, 30, 30 and 10; substr shortens the last
    // piece by itself. The short sleep gives each piece the chance to arrive as a separate read.
    for (std::size_t at = 0; at < text.size(); at += knobs_.chunk) {
      if (!send_all(client, std::string_view(text).substr(at, knobs_.chunk))) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  std::string session_id() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device device;
    std::string id;
    for (int i = 0; i < 32; ++i) id.push_back(hex[device() % 16]);
    return id;
  }

  void push(const std::string& session, const std::string& event) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    // An endpoint changed by a knob names no session: its posts belong to the newest stream.
    if (it == sessions_.end() && knobs_.endpoint_data) it = sessions_.find(newest_session_);
    // Without a matching session the event is dropped silently, and the client sees no reply.
    if (it != sessions_.end()) it->second.events.push_back(event);
    // Wakes the streams of all sessions; each looks at its own queue.
    wake_.notify_all();
  }

  void reply(const std::string& session, const Json& id, const Json& result) {
    if (knobs_.raw_reply) return push(session, frame("message", *knobs_.raw_reply, !knobs_.no_event_ends));
    Json to = id;
    // For id 7, the stale knob first sends a reply to 6, and an offset of 2 sends the real one to
    // 9. The string knob gives "7", without the offset. An id that is not a number is returned
    // unchanged.
    if (id.is_number()) {
      if (knobs_.stale_reply_first) {
        Json stale = {{"id", id.get<std::int64_t>() - 1}, {"jsonrpc", "2.0"}, {"result", {{"alt", true}}}};
        push(session, frame("message", stale.dump()));
      }
      to = id.get<std::int64_t>() + knobs_.reply_id_offset;
      if (knobs_.reply_id_as_string) to = std::to_string(id.get<std::int64_t>());
    }
    Json message = {{"jsonrpc", "2.0"}, {"id", to}};
    if (knobs_.error_member)
      message["error"] = *knobs_.error_member;
    else
      message["result"] = result;
    push(session, frame("message", message.dump(), !knobs_.no_event_ends));
  }

  // The extra braces make a list with one text block; is_error is a field of the result, not a
  // JSON-RPC error.
  static Json text_result(const std::string& text, bool is_error) {
    return {{"content", Json::array({{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
  }

  void handle_message(const std::string& session, const std::string& body) {
    // Parsed without exceptions, because one that left this connection thread would end the whole
    // test process.
    Json message = Json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.contains("id")) return;  // notifications get no reply
    std::string method = message.value("method", "");
    if (method == "initialize") {
      Json info = {{"version", "3.0"}};
      if (knobs_.server_name) info["name"] = *knobs_.server_name;
      return reply(session, message["id"], {{"protocolVersion", "2025-11-25"}, {"serverInfo", info}});
    }
    // Other methods that carry an id get an empty result, so the client is not left waiting.
    if (method != "tools/call") return reply(session, message["id"], Json::object());
    std::string tool = message["params"].value("name", "");
    if (tool == "read_sdk_documentation_topic")
      return reply(session, message["id"], text_result("Einführung in die Skripte", knobs_.tool_is_error));
    if (tool != "execute_script")
      return reply(session, message["id"], text_result("Error: unknown tool", true));
    std::string script = message["params"]["arguments"].value("script", "");
    Outcome outcome = run(script);
    Json result;
    // A throw normally becomes a result flagged isError. With throws_as_output the same text is
    // appended to the printed lines, and the flag comes from tool_is_error alone.
    if (outcome.thrown && !knobs_.throws_as_output) {
      result = text_result("Error: " + *outcome.thrown, true);
    } else {
      std::string text;
      for (const auto& l : outcome.lines) text += (text.empty() ? "" : "\n") + l;
      if (outcome.thrown) text += (text.empty() ? "" : "\n") + ("Error: " + *outcome.thrown);
      result = text_result(text, knobs_.tool_is_error);
    }
    reply(session, message["id"], result);
  }

  // ---- the scripts ---------------------------------------------------------------------------------

  struct Outcome {
    // One entry per console.log; they are joined with line breaks for the reply.
    std::vector<std::string> lines;
    std::optional<std::string> thrown;
  };

  // Reads the JSON literal at `at` (a string, an array or a word) and moves past it.
  static std::optional<Json> literal(const std::string& s, std::size_t& at) {
    std::size_t start = at;
    if (at >= s.size()) return std::nullopt;
    // Strings and arrays are scanned to their matching end. Brackets inside strings do not count,
    // so ["a]"] is read as a whole.
    if (s[at] == '"' || s[at] == '[') {
      int depth = 0;
      bool in_string = false;
      for (; at < s.size(); ++at) {
        char c = s[at];
        if (in_string) {
          // Skips the escaped character, so that \" does not end the string.
          if (c == '\\')
            ++at;
          else if (c == '"') {
            in_string = false;
            if (depth == 0) break;
          }
        } else if (c == '"') {
          in_string = true;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']' && --depth == 0) {
          break;
        }
      }
      // The text ended inside the literal.
      if (at >= s.size()) return std::nullopt;
      ++at;
    } else {
      while (at < s.size() && std::isalpha(static_cast<unsigned char>(s[at]))) ++at;
    }
    // A word is a run of letters, so true, false and null are accepted. A number leaves an empty
    // run, which does not parse and fails the match.
    Json value = Json::parse(s.substr(start, at - start), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }

  // The literals of a script made of the fixed pieces with one literal between each two.
  static std::optional<std::vector<Json>> match(const std::string& script,
                                                const std::vector<std::string>& pieces) {
    // Pieces and literals alternate, so n pieces yield n - 1 values: the four pieces of `open`
    // give the source path, the path to save to and the text to print.
    std::vector<Json> values;
    std::size_t at = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (script.compare(at, pieces[i].size(), pieces[i]) != 0) return std::nullopt;
      at += pieces[i].size();
      if (i + 1 == pieces.size()) break;
      auto value = literal(script, at);
      if (!value) return std::nullopt;
      values.push_back(*value);
    }
    // Text left over after the last piece also refuses the script.
    if (at != script.size()) return std::nullopt;
    return values;
  }

  Outcome run(const std::string& script) {
    // Neighbouring string literals without a comma join into one piece, so a comma marks the place
    // of a literal. Adding or dropping one shifts the value indexes used below.
    static const std::vector<std::string> open = {"const {Document}=require('/document.js'); const p=",
                                                  "; const d=Document.all.find(d=>d.path===p); "
                                                  "if(!d||!d.isOpen) throw Error('Bild konnte nicht geöffnet "
                                                  "werden');d.saveAs(",
                                                  "); console.log(", ");"};
    static const std::vector<std::string> reopen = {
        "const {Document}=require('/document.js');const input=", ";const work=",
        ";const d=Document.all.find(d=>d.path===work||d.path===input)||Document.load(",
        ");if(!d||!d.isOpen)throw Error('Arbeitskopie konnte nicht geöffnet werden');console.log(", ");"};
    static const std::string status =
        "const {Document}=require('/document.js');console.log('LM_DOCUMENT_STATUS:'+JSON.stringify({paths:"
        "Document.all.map(d=>d.path),current:Document.current?.path||null}));";
    static const std::vector<std::string> exporting = {
        "const {Document,FileExportOptions,FileExportArea}=require('/document.js');\nconst input=",
        "; const work=",
        ";\nconst docs=Document.all.filter(d=>d.path===input||d.path===work);\nif(docs.length!==1) { "
        "console.log('LM_DOCUMENT_CLOSED'); } else if(",
        "&&(!Document.current||Document.current.path!==docs[0].path)) "
        "{console.log('LM_DOCUMENT_NOT_CURRENT');} "
        "else {\nconst names=",
        ";\nconst "
        "preset=FileExportOptions.allPresetNames.find(n=>names.some(wanted=>n.toLowerCase()===wanted."
        "toLowerCase()));\nif(!preset) throw Error('Gewählte JPEG-Exportvorgabe fehlt: '+names.join(' / "
        "'));\nconst d=docs[0]; d.saveAs(work);\nconst records=d.export(",
        ",FileExportOptions.createWithPresetName(preset),FileExportArea.createForWholeDocument());\nif("
        "records."
        "count!==1||!records.all.every(r=>r.isSuccess)) throw Error('JPEG-Export "
        "fehlgeschlagen');\nconsole.log(",
        "); }"};
    static const std::vector<std::string> ending = {
        "const {Document}=require('/document.js');const docs=Document.all.filter(d=>d.path===", "||d.path===",
        ");for(const d of docs)d.close();if(Document.all.some(d=>d.path===", "||d.path===",
        "))throw Error('Arbeitsdokument konnte nicht geschlossen werden');console.log('LM_END_CLOSED');"};

    // Held for the whole script, so a script sees and changes the documents in one step, and a
    // slow one holds up the streams too.
    std::lock_guard lock(mutex_);
    Outcome out;
    if (auto v = match(script, open)) {
      auto* d = find_locked((*v)[0]);
      if (!d) return thrown("Bild konnte nicht geöffnet werden");
      save_as_locked(*d, (*v)[1]);
      out.lines.push_back((*v)[2]);
    } else if (auto v = match(script, reopen)) {
      std::string input = (*v)[0], work = (*v)[1], load = (*v)[2];
      // An open work copy comes before the open source; the file is loaded only if neither is
      // open.
      auto* d = find_locked(work);
      if (!d) d = find_locked(input);
      if (!d && !load_locked(load)) return thrown("Datei konnte nicht geladen werden: " + load);
      out.lines.push_back((*v)[3]);
    } else if (script == status) {
      Json paths = Json::array();
      for (const auto& d : docs_) paths.push_back(d.path);
      Json current = find_locked(current_) ? Json(current_) : Json(nullptr);
      out.lines.push_back("LM_DOCUMENT_STATUS:" + Json({{"paths", paths}, {"current", current}}).dump());
    } else if (auto v = match(script, exporting)) {
      std::string input = (*v)[0], work = (*v)[1];
      std::vector<Document*> docs;
      for (auto& d : docs_)
        if (d.path == input || d.path == work) docs.push_back(&d);
      // No document and both documents open lead to the same answer, because the export needs
      // exactly one.
      if (docs.size() != 1) {
        out.lines.push_back("LM_DOCUMENT_CLOSED");
      } else if ((*v)[2].get<bool>() && current_ != docs[0]->path) {
        out.lines.push_back("LM_DOCUMENT_NOT_CURRENT");
      } else {
        std::vector<std::string> names = (*v)[3];
        std::optional<std::string> preset;
        // The order of the presets decides, not that of the wanted names: if the script asks for
        // "Hohe" before "Höchste", the default list still yields "JPEG (Höchste Qualität)", which
        // stands first in it.
        for (const auto& n : knobs_.presets) {
          for (const auto& wanted : names)
            if (lower(n) == lower(wanted) && !preset) preset = n;
        }
        if (!preset) return thrown("Gewählte JPEG-Exportvorgabe fehlt: " + names[0] + " / " + names[1]);
        // Saved before the export as in the script, so the document already carries the work path
        // and its file the current edits.
        save_as_locked(*docs[0], work);
        if (!export_locked(*docs[0], (*v)[4], *preset)) return thrown("JPEG-Export fehlgeschlagen");
        out.lines.push_back((*v)[5]);
      }
    } else if (auto v = match(script, ending)) {
      // A path that is not open is no error here, so ending twice gives the same answer.
      close_locked((*v)[0]);
      close_locked((*v)[1]);
      out.lines.push_back("LM_END_CLOSED");
    } else {
      return thrown("Unbekanntes Skript");
    }
    return out;
  }

  static Outcome thrown(std::string message) {
    Outcome out;
    out.thrown = std::move(message);
    return out;
  }

  // ASCII and the German capitals in lower case, as toLowerCase does for the preset names.
  static std::string lower(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 'A' && c <= 'Z') {
        out.push_back(static_cast<char>(c + 32));
      } else if (c == 0xC3 && i + 1 < text.size() &&
                 (text[i + 1] == '\x84' || text[i + 1] == '\x96' || text[i + 1] == '\x9C')) {
        out.push_back('\xC3');
        // In UTF-8 the umlauts Ä, Ö and Ü are C3 84, C3 96 and C3 9C; adding 0x20 to the second
        // byte gives the small letter, so Ö becomes C3 B6, ö. The ++i consumes that second byte.
        out.push_back(static_cast<char>(text[++i] + 0x20));
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return out;
  }

  // Gives the first match or null. The pointer holds until docs_ gains or loses an entry.
  Document* find_locked(const std::string& path) {
    for (auto& d : docs_)
      if (d.path == path) return &d;
    return nullptr;
  }

  bool load_locked(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Document d{path, bytes, 0};
    // For "FAKEAF1\n3\n" plus picture, the count starts at 8 and the line break is at 9, so edits
    // is 3 and origin begins at 10. Other files are taken whole as the picture, with no edits.
    if (bytes.starts_with("FAKEAF1\n")) {
      auto nl = bytes.find('\n', 8);
      d.edits = std::stoi(bytes.substr(8, nl - 8));
      d.origin = bytes.substr(nl + 1);
    }
    // Appended even if the path is already open. Two entries with one path make the export script
    // report a closed document.
    docs_.push_back(std::move(d));
    return true;
  }

  void save_as_locked(Document& d, const std::string& work) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The old lock file goes only when the document moves to another path; saving in place keeps
    // it.
    if (d.path != work) fs::remove(d.path + "~lock~", ec);
    if (knobs_.plant_work_link) {
      // The work path becomes a symbolic link to the document's previous file instead of a file of
      // its own.
      fs::remove(work, ec);
      fs::create_symlink(d.path, work, ec);
    } else {
      std::ofstream(work, std::ios::binary | std::ios::trunc) << work_bytes(d.origin, d.edits);
    }
    std::ofstream(work + "~lock~") << "gesperrt";
    // Must come before the path changes, since it compares with the old one; otherwise the current
    // document would be lost on saving under a new name.
    if (current_ == d.path) current_ = work;
    d.path = work;
  }

  void close_locked(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path + "~lock~", ec);
    // Removes each entry with this path, including duplicates from repeated loading.
    docs_.erase(std::remove_if(docs_.begin(), docs_.end(), [&](const Document& d) { return d.path == path; }),
                docs_.end());
    if (current_ == path) current_.clear();
  }

  bool export_locked(const Document& d, const std::string& output, const std::string& preset) {
    namespace fs = std::filesystem;
    // The mutex stays held during this delay, so replies, new connections and the reading methods
    // wait as well.
    pause(knobs_.export_delay);
    std::error_code ec;
    if (knobs_.plant_export_link) {
      fs::remove(output, ec);
      // Reported as a successful export, though the output is a link to the document file; the
      // last quality keeps its earlier value.
      fs::create_symlink(d.path, output, ec);
      return true;
    }
    if (knobs_.export_kind == "none") return true;
    // 85 remains for presets with none of the words below, such as "JPEG (Hohe Qualität)". The
    // name is already in lower case, so the words must be too.
    int quality = 85;
    std::string p = lower(preset);
    if (p.find("höchste") != std::string::npos || p.find("best") != std::string::npos) quality = 100;
    if (p.find("mittlere") != std::string::npos || p.find("medium") != std::string::npos) quality = 70;
    if (p.find("niedrige") != std::string::npos || p.find("low") != std::string::npos) quality = 50;
    try {
      auto image = vips::VImage::new_from_buffer(d.origin.data(), d.origin.size(), "");
      // The edit count drawn in, so two take-overs of one document differ.
      std::vector<double> ink(static_cast<std::size_t>(image.bands()), 255.0 - (d.edits * 40) % 256);
      // draw_rect paints into the image itself, so it first gets a copy in memory of its own.
      image = image.copy_memory();
      // Three edits give the shade 255 - 120 = 135 in a square of 2 + 6 = 8 pixels, cut to the
      // picture's size. With no edits there is still a 2 by 2 square of 255.
      image.draw_rect(ink, 0, 0, std::min(image.width(), 2 + d.edits * 2),
                      std::min(image.height(), 2 + d.edits * 2), vips::VImage::option()->set("fill", true));
      if (knobs_.export_kind == "png")
        image.pngsave(output.c_str());
      else
        image.jpegsave(output.c_str(), vips::VImage::option()->set("Q", quality));
    } catch (const vips::VError&) {
      // Bytes that cannot be decoded or an output that cannot be written end here, and run turns
      // that into the throw "JPEG-Export fehlgeschlagen".
      return false;
    }
    // Set after the file has been written, for PNG too, where the number had no effect on the
    // output.
    last_export_quality_ = quality;
    return true;
  }

 public:
  int last_export_quality() const {
    std::lock_guard lock(mutex_);
    return last_export_quality_;
  }

 private:
  Knobs knobs_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the loops read it without the mutex; the same holds for listening_.
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
  std::vector<Request> requests_;
  std::map<std::string, Session> sessions_;
  std::string newest_session_;
  std::vector<Document> docs_;
  // A path and not a pointer, since docs_ may move its entries when it grows. Empty once the
  // current document is closed.
  std::string current_;
  int last_export_quality_ = 0;
};

}  // namespace lumora::testing
