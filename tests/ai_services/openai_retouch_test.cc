// The retouch through the command table against a TLS stand-in of the OpenAI image service that
// records the multipart parts it receives; the key sits in the cache as a saved key does.
#include "ai_services/openai_retouch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/base64.h"
#include "editing/generated_files_fixture.h"
#include "media/image_fixtures.h"
#include "platform/files.h"
#include "testing/fake_https_server.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;
using Request = lumora::testing::FakeHttpServer::Request;
using Response = lumora::testing::FakeHttpServer::Response;
using namespace media::testing_support;

constexpr const char* kKey = "sk-retouch-0123456789abcdef";

struct Part {
  std::string name;
  std::string file_name;
  std::string type;
  std::string data;
};

// The parts of a multipart/form-data body, in order.
std::vector<Part> parts_of(const Request& r) {
  // The 9 is the length of "boundary=". In the body each delimiter carries two more hyphens in
  // front, so they are added here.
  auto at = r.head.find("boundary=");
  if (at == std::string::npos) return {};
  std::string boundary = "--" + r.head.substr(at + 9, r.head.find("\r\n", at) - at - 9);
  std::vector<Part> parts;
  std::size_t pos = r.body.find(boundary);
  while (pos != std::string::npos) {
    pos += boundary.size();
    // Two hyphens after the delimiter mark the end of the form; otherwise a line end follows,
    // which the next step skips.
    if (r.body.compare(pos, 2, "--") == 0) break;
    pos += 2;
    std::size_t head_end = r.body.find("\r\n\r\n", pos);
    std::string head = r.body.substr(pos, head_end - pos);
    // The line end before a delimiter belongs to the delimiter. Searching for both together keeps
    // it out of the data, so image bytes can be compared exactly.
    std::size_t next = r.body.find("\r\n" + boundary, head_end);
    Part part;
    part.data = r.body.substr(head_end + 4, next - head_end - 4);
    // Takes the first match, and filename=" also contains name=". The right name is found because
    // the part's head states name before filename.
    auto field = [&](const std::string& key) {
      auto k = head.find(key + "=\"");
      if (k == std::string::npos) return std::string();
      k += key.size() + 2;
      return head.substr(k, head.find('"', k) - k);
    };
    part.name = field("name");
    part.file_name = field("filename");
    // The head was cut without its last line end, so the search for one can return npos. The
    // resulting length is then far beyond the text and substr stops at its end.
    if (auto t = head.find("Content-Type: "); t != std::string::npos)
      part.type = head.substr(t + 14, head.find("\r\n", t) - t - 14);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  return parts;
}

std::string jpeg_bytes(int w, int h) {
  auto image = flat_image(w, h, {30, 90, 200});
  void* buffer = nullptr;
  std::size_t size = 0;
  // The image library allocates the buffer and leaves it to the caller, so its bytes are copied
  // before g_free releases it.
  image.write_to_buffer(".jpg", &buffer, &size);
  std::string bytes(static_cast<char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

Response image_reply(const std::string& bytes) {
  return Response(200, Json{{"created", 1}, {"data", {{{"b64_json", base64_encode(bytes)}}}}}.dump());
}

class OpenAiRetouch : public GeneratedFilesTest {
 protected:
  static void SetUpTestSuite() { setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1); }
  // Certificate, server and settings depend on each other in this order. With the key cached and a
  // valid JPEG as the reply, a test starts from a working state and changes only what it is about.
  OpenAiRetouch() {
    certificate = lumora::testing::TestCertificate::make(dir.path(), "openai");
    server = std::make_unique<lumora::testing::FakeHttpsServer>(certificate, [this](const Request&) {
      std::lock_guard lock(mutex);
      return answer;
    });
    std::ofstream(dir.path() / "data" / "ai-services.json")
        << Json{{"openai_api_origin", server->origin()}, {"ca_file", certificate.cert_file}}.dump();
    app.try_state<CatalogState>()->openai_api_key.set(std::string(kKey));
    reply(image_reply(result));
  }
  std::string at(const std::string& name) const { return (folder / name).string(); }
  // The file holds 400x300 pixels while its row says 4000x3000. `extra` can add further columns,
  // but path, width and height are overwritten.
  std::int64_t picture(const std::string& name, Json extra = Json::object()) {
    save(flat_image(400, 300, {200, 100, 50}), at(name));
    extra["path"] = at(name);
    extra["width"] = 4000;
    extra["height"] = 3000;
    return lumora::testing::insert_asset(db, std::move(extra));
  }
  void reply(Response r) {
    std::lock_guard lock(mutex);
    answer = std::move(r);
  }
  lumora::testing::Answer retouch(Json args) {
    return lumora::testing::call(dispatcher, app, "retouch_images_with_openai", std::move(args));
  }
  std::int64_t asset_count() {
    db::Statement s(db, "SELECT count(*) FROM assets");
    s.step();
    return s.int64(0);
  }

  lumora::testing::TestCertificate certificate;
  std::unique_ptr<lumora::testing::FakeHttpsServer> server;
  std::mutex mutex;
  Response answer;
  const std::string result = jpeg_bytes(64, 48);
};

TEST_F(OpenAiRetouch, OneSourceIsSentAsTheFormSaysAndItsResultFollowsItInTheCatalogue) {
  auto source = picture("IMG_0042.JPG", {{"gps_latitude", 48.1}, {"gps_longitude", 11.5}});
  auto album = lumora::testing::call(dispatcher, app, "create_collection",
                                     {{"name", "Urlaub"}, {"parentId", nullptr}});
  ASSERT_TRUE(album.ok) << album.error();
  ASSERT_TRUE(lumora::testing::call(dispatcher, app, "add_assets_to_collection",
                                    {{"nodeId", album.value}, {"assetIds", {source}}})
                  .ok);
  auto answer = retouch({{"assetIds", {source}}, {"instruction", " Himmel blauer "}});
  ASSERT_TRUE(answer.ok) << answer.error();

  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].head.substr(0, seen[0].head.find("\r\n")), "POST /v1/images/edits HTTP/1.1");
  EXPECT_NE((seen[0].head + "\r\n").find("\r\nAuthorization: Bearer " + std::string(kKey) + "\r\n"),
            std::string::npos);
  // Five text fields and one image. Neither a model nor an output was given, so the fields show
  // the defaults: gpt-image-2, medium and auto. The format follows from the source being a JPEG,
  // and the prompt has lost its outer blanks.
  auto parts = parts_of(seen[0]);
  ASSERT_EQ(parts.size(), 6u);
  std::vector<std::pair<std::string, std::string>> fields;
  for (std::size_t i = 0; i < 5; ++i) fields.emplace_back(parts[i].name, parts[i].data);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{{"model", "gpt-image-2"},
                                                                      {"prompt", "Himmel blauer"},
                                                                      {"quality", "medium"},
                                                                      {"output_format", "jpeg"},
                                                                      {"size", "auto"}}));
  EXPECT_EQ(parts[5].name, "image[]");
  EXPECT_EQ(parts[5].file_name, "IMG_0042.JPG");
  EXPECT_EQ(parts[5].type, "image/jpeg");
  EXPECT_EQ(parts[5].data, platform::read_file(at("IMG_0042.JPG")).value());

  const std::string written = at("IMG_0042.ki.JPG");
  // The decoded reply is stored unchanged; ".ki" goes before the extension, which keeps its
  // capitals.
  EXPECT_EQ(platform::read_file(written).value(), result);
  auto id = answer.value.at("asset_id").get<std::int64_t>();
  // Width and height are those of the returned picture, 64x48, not of the source.
  EXPECT_EQ(answer.value,
            (Json{{"path", written}, {"asset_id", id}, {"source_assets", 1}, {"width", 64}, {"height", 48}}));
  db::Statement row(db, "SELECT ai_model, ai_prompt, gps_latitude FROM assets WHERE id=?1");
  row.bind(1, id);
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.opt_text(0), "gpt-image-2");
  EXPECT_EQ(row.opt_text(1), "Himmel blauer");
  EXPECT_EQ(row.opt_real(2), 48.1);
  db::Statement order(db, "SELECT asset_id FROM node_assets WHERE node_id=?1 ORDER BY position");
  order.bind(1, album.value.get<std::int64_t>());
  std::vector<std::int64_t> members;
  while (order.step()) members.push_back(order.int64(0));
  EXPECT_EQ(members, (std::vector<std::int64_t>{source, id}));

  // A dangling link at the first free name is passed over, never followed.
  fs::remove(written);
  // fs::exists follows links and would call this name free, as the link's target is missing. The
  // choice of name has to look at the link itself.
  fs::create_symlink(dir.path() / "elsewhere.jpg", written);
  answer = retouch({{"assetIds", {source}}, {"instruction", "Noch blauer"}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value.at("path"), at("IMG_0042.ki-1.JPG"));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.jpg"));
  // The key is in no message, row or file name.
  EXPECT_EQ(answer.value.dump().find(kKey), std::string::npos);
}

TEST_F(OpenAiRetouch, SeveralSourcesMakeAPanoramaBesideTheNaturallyLastOne) {
  auto two = picture("IMG_2.jpg");
  auto ten = picture("IMG_10.jpg");
  // The repeated id is dropped, so seven parts are expected: five fields and two images.
  auto answer = retouch({{"assetIds", {two, ten, two}}, {"instruction", "weicher Übergang"}});
  ASSERT_TRUE(answer.ok) << answer.error();
  auto parts = parts_of(server->requests().at(0));
  ASSERT_EQ(parts.size(), 7u);
  // The service gets the instruction behind a fixed panorama text, but the catalogue row keeps
  // only what the user wrote.
  EXPECT_EQ(parts[1].data,
            "Erstelle aus den Eingabebildern in ihrer gegebenen Reihenfolge ein einziges nahtloses Panorama. "
            "Bewahre die vorhandenen Motive und Perspektiven so weit wie möglich; ergänze nur Übergänge und "
            "fehlende Randbereiche. Zusätzliche Anweisung: weicher Übergang");
  EXPECT_EQ(parts[5].file_name, "IMG_2.jpg");
  EXPECT_EQ(parts[6].file_name, "IMG_10.jpg");
  // Natural order puts 2 before 10, so IMG_10 is last, though a plain text comparison would put it
  // first.
  EXPECT_EQ(answer.value.at("path"), at("IMG_10.pan.jpg"));
  EXPECT_EQ(answer.value.at("source_assets"), 2);
  auto id = answer.value.at("asset_id").get<std::int64_t>();
  db::Statement row(db, "SELECT ai_prompt FROM assets WHERE id=?1");
  row.bind(1, id);
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.opt_text(0), "weicher Übergang");
  auto sources = lumora::testing::call(dispatcher, app, "panorama_source_asset_ids", {{"id", id}});
  EXPECT_EQ(sources.value, (Json{two, ten})) << sources.error();

  // The first source decides the format asked for.
  auto png = picture("photo.png");
  auto jpg = picture("photo2.jpg");
  (void)retouch({{"assetIds", {png, jpg}}, {"instruction", "x"}});
  EXPECT_EQ(parts_of(server->requests().back()).at(3).data, "png");
}

TEST_F(OpenAiRetouch, RefusalsComeBeforeAnyRequest) {
  auto source = picture("IMG_1.jpg");
  auto heic = lumora::testing::insert_asset(db, {{"path", at("IMG_1.HEIC")}});
  // The file exists, so the refusal is about its format and not about a missing source.
  std::ofstream(at("IMG_1.HEIC")) << "heic";
  const std::string big = at("big.jpg");
  { std::ofstream(big) << ""; }
  // 50 MiB is 52,428,800 bytes; this is one more. Growing the empty file needs no real content.
  fs::resize_file(big, 52428801);
  auto oversized = lumora::testing::insert_asset(db, {{"path", big}});
  std::string umlauts;
  // 4,001 characters but 8,002 bytes, which lets the limit be told apart from a count of bytes.
  for (int i = 0; i < 4001; ++i) umlauts += "ä";
  // The key is present for all rows, so each error is about the arguments. The last two set a
  // fixed size: gpt-image-1 has none and is refused for it, while the default model takes the size
  // and is refused for the quality.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"assetIds", {source}}, {"instruction", umlauts}},
       "Bitte eine Retusche-Anweisung mit höchstens 4.000 Zeichen eingeben"},
      {{{"assetIds", {source}}, {"instruction", " \t\u00a0"}},
       "Bitte eine Retusche-Anweisung mit höchstens 4.000 Zeichen eingeben"},
      {{{"assetIds", Json::array()}, {"instruction", "x"}}, "Bitte mindestens ein Bild für die KI auswählen"},
      {{{"assetIds", {source}}, {"instruction", "x"}, {"model", "GPT-IMAGE-1"}},
       "Ungültige OpenAI-Bildmodell-ID"},
      {{{"assetIds", {oversized}}, {"instruction", "x"}},
       "Ein Quellbild ist größer als 50 MB und kann nicht zur KI übertragen werden"},
      {{{"assetIds", {heic}}, {"instruction", "x"}}, "KI unterstützt derzeit JPEG, PNG und WebP"},
      {{{"assetIds", {source}},
        {"instruction", "x"},
        {"model", "gpt-image-1"},
        {"output", {{"size", "1536"}, {"quality", "low"}}}},
       "Feste Ausgabegrößen benötigen GPT Image 2 oder 2.5. Bitte Automatisch oder ein neueres Modell "
       "wählen."},
      {{{"assetIds", {source}}, {"instruction", "x"}, {"output", {{"size", "1536"}, {"quality", "max"}}}},
       "Diese Qualitätsstufe benötigt GPT Image 2.5 Sunburst oder Flare. Bitte die Qualität im KI-Schritt "
       "ändern."},
  };
  for (const auto& c : cases) {
    auto answer = retouch(c.args);
    EXPECT_EQ(answer.error(), c.error) << c.args.dump().substr(0, 120);
  }
  app.try_state<CatalogState>()->openai_api_key.set(std::nullopt);
  EXPECT_EQ(retouch({{"assetIds", {source}}, {"instruction", "x"}}).error(),
            "Kein OpenAI-API-Schlüssel im Systemschlüsselbund gespeichert");
  EXPECT_TRUE(server->requests().empty());
  // The key is still absent here, yet the error names the missing field: the arguments are read
  // before the key is looked for.
  EXPECT_NE(retouch({{"assetIds", {source}}, {"instruction", "x"}, {"output", {{"quality", "low"}}}})
                .error()
                .find("size"),
            std::string::npos);

  // The limits themselves pass: 4,000 characters with umlauts, 52,428,800 bytes, a padded model id,
  // size "auto" with a model that has no fixed sizes.
  app.try_state<CatalogState>()->openai_api_key.set(std::string(kKey));
  // Two bytes are one "ä", so exactly 4,000 characters in 8,000 bytes remain.
  umlauts.resize(umlauts.size() - 2);
  fs::resize_file(big, 52428800);
  // The file is nothing but zero bytes, so this also shows that a source is sent without being
  // decoded first.
  auto answer = retouch({{"assetIds", {oversized}},
                         {"instruction", umlauts},
                         {"model", " gpt-image-1 "},
                         {"output", {{"size", "auto"}, {"quality", "high"}}}});
  ASSERT_TRUE(answer.ok) << answer.error();
  auto parts = parts_of(server->requests().at(0));
  EXPECT_EQ(parts.at(0).data, "gpt-image-1");
  EXPECT_EQ(parts.at(5).data.size(), 52428800u);
}

TEST_F(OpenAiRetouch, TheServicesRefusalsAndBrokenRepliesWriteNothing) {
  auto source = picture("IMG_7.jpg");
  // The status is 200 and the image would be valid, so only the broken transfer can cause the
  // refusal.
  Response cut(200, Json{{"data", {{{"b64_json", base64_encode(result)}}}}}.dump());
  cut.cut_after_head = true;
  // The two leading blanks are trimmed before the text is cut at 2,000 characters, hence substr(2,
  // 2000) in the expected message.
  std::string html = "  <html>" + std::string(5000, 'x') + "</html>";
  // The eight bytes that open a PNG file; followed by zeros they look like a picture but cannot be
  // decoded.
  std::string png(reinterpret_cast<const char*>("\x89PNG\r\n\x1a\n"), 8);
  // An error beside an empty `data` array is passed on bare as "y", but gets a prefix when `data`
  // is missing. "Zg" is refused for its missing padding, while an empty text is proper base64 for
  // an empty file and has its own message. The row beginning FF D8 FF has a JPEG's first bytes
  // only, so the start alone does not pass.
  struct Case {
    Response answer;
    std::string error;
  } cases[] = {
      {Response(400, R"({"error":{"message":"Bild abgelehnt","type":"invalid_request_error"}})"),
       "Die KI hat die Bearbeitung abgelehnt (HTTP 400 Bad Request): Bild abgelehnt"},
      {Response(502, html, {"Content-Type: text/html"}),
       "Die KI hat die Bearbeitung abgelehnt (HTTP 502 Bad Gateway): " + html.substr(2, 2000)},
      {Response(500, ""),
       "Die KI hat die Bearbeitung abgelehnt (HTTP 500 Internal Server Error): Unbekannter Fehler"},
      {Response(401, R"({"error":{"message":"bad key sk-retouch-0123456789abcdef"}})"),
       "Die KI hat die Bearbeitung abgelehnt (HTTP 401 Unauthorized): bad key [API-Schlüssel ausgeblendet]"},
      {Response(200, R"({"data":[]})"), "OpenAI hat kein Retuschebild geliefert"},
      {Response(200, R"({"data":[{}]})"), "OpenAI hat kein Retuschebild geliefert"},
      {Response(200, R"({"error":{"message":"x"}})"), "OpenAI hat kein Ergebnis geliefert: x"},
      {Response(200, R"({"data":[],"error":{"message":"y"}})"), "y"},
      {Response(200, "<html/>"), "OpenAI-Antwort enthält kein lesbares Bild"},
      {Response(200, R"({"data":[{"b64_json":"Zg"}]})"), "OpenAI hat ungültige Bilddaten geliefert"},
      {Response(200, R"({"data":[{"b64_json":""}]})"), "OpenAI hat eine leere Bilddatei geliefert"},
      {image_reply(png + std::string(64, '\0')), "OpenAI hat ungültige Bilddaten geliefert"},
      {image_reply("\xFF\xD8\xFF not really"), "OpenAI hat ungültige Bilddaten geliefert"},
      {cut, "OpenAI-Antwort konnte nicht gelesen werden"},
  };
  // Taken once before all rows; a leftover from any of them would show in the comparison at the
  // end.
  auto before = files();
  auto rows = asset_count();
  for (const auto& c : cases) {
    reply(c.answer);
    EXPECT_EQ(retouch({{"assetIds", {source}}, {"instruction", "x"}}).error(), c.error)
        << c.answer.body.substr(0, 60);
  }
  std::ofstream(dir.path() / "data" / "ai-services.json") << Json{
      {"openai_api_origin",
       "https://127.0.0.1:" + std::to_string(lumora::testing::FakeHttpServer::closed_port())},
      {"ca_file", certificate.cert_file}}.dump();
  // A refused connection and a timeout share one message, so this case need not wait ten minutes.
  EXPECT_EQ(retouch({{"assetIds", {source}}, {"instruction", "x"}}).error(),
            "OpenAI-Anfrage fehlgeschlagen oder Zeitlimit von 10 Minuten erreicht");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(asset_count(), rows);
}

}  // namespace
}  // namespace lumora::editing
