/*
 * Sends one or more catalogue pictures with an instruction to the image service and files the
 * returned picture in the catalogue. retouch_images_with_openai checks the input, opens the
 * sources, builds the multipart request and judges the reply; read_openai_image_reply extracts the
 * picture bytes; finish_openai_retouch writes the file and records it in the database. More than
 * one source makes the job a panorama, which changes the prompt, the file tag and what is
 * recorded. Nothing is written until the reply has proved to be a picture of the requested format.
 */
#include "ai_services/openai_retouch.h"

#include <unordered_set>

#include "ai_services/api_keys.h"
#include "ai_services/openai_models.h"
#include "ai_services/service_settings.h"
#include "catalog/database.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/utf8.h"
#include "editing/generated_outputs.h"
#include "imaging/generated_file_names.h"
#include "media/image_input.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/regular_file.h"

namespace lumora::ai_services {

namespace {

constexpr std::uint64_t kMaxSourceBytes = 52428800;
// Base64 takes four characters for three bytes, so 128 MiB of reply leaves room for a picture of
// just under 96 MiB.
constexpr std::size_t kReplyCap = 128u << 20;
constexpr std::size_t kMaxInstruction = 4000;
constexpr std::size_t kMaxPlainDetail = 2000;
constexpr const char* kInvalidImage = "OpenAI hat ungültige Bilddaten geliefert";

// content_type labels the uploaded part; output_format is the name the request uses and the one
// the returned picture's header is compared with.
struct Format {
  const char* content_type;
  const char* output_format;
};

// By the last extension in ASCII lower case; one that is not UTF-8 counts as none.
std::optional<Format> format_of(const std::string& path) {
  imaging::FileNameParts parts;
  if (!imaging::split_file_name(path, parts) || !is_valid_utf8(parts.extension)) return std::nullopt;
  std::string ext(parts.extension);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "jpg" || ext == "jpeg") return Format{"image/jpeg", "jpeg"};
  if (ext == "png") return Format{"image/png", "png"};
  if (ext == "webp") return Format{"image/webp", "webp"};
  return std::nullopt;
}

bool allows_fixed_size(std::string_view model) {
  // The separator after the 2 is part of the test, so an id such as "gpt-image-20" does not match.
  return model == "gpt-image-2" || model.starts_with("gpt-image-2-") || model.starts_with("gpt-image-2.");
}

// Counts decoded characters, not bytes: "ä" is two bytes but one towards the instruction limit.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decode_utf8(text).length);
    ++count;
  }
  return count;
}

// At most `limit` characters of the text.
std::string first_characters(std::string_view text, std::size_t limit) {
  // `at` moves by whole decoded characters, so the cut never falls inside one.
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < text.size(); ++n) at += decode_utf8(text.substr(at)).length;
  return std::string(text.substr(0, at));
}

std::string file_name_for_part(const std::string& path) {
  imaging::FileNameParts parts;
  // The service still needs a file name for the part, so a name that cannot be sent as UTF-8 is
  // replaced by a fixed one.
  if (!imaging::split_file_name(path, parts) || !is_valid_utf8(parts.name)) return "bild.jpg";
  return std::string(parts.name);
}

// Prefers the message of a JSON error, then the start of the body as plain text, such as a page
// from a proxy, then a fixed sentence. The result is not masked; the caller does that.
std::string refusal_detail(const std::string& body) {
  if (auto message = openai_error_message(body)) return *message;
  std::string_view trimmed = trim_unicode_whitespace(body);
  if (!trimmed.empty()) return first_characters(trimmed, kMaxPlainDetail);
  return "Unbekannter Fehler";
}

}  // namespace

Result<std::string> read_openai_image_reply(std::string_view body) {
  std::string text = to_utf8_lossy(body);
  // Read up front because a reply without a usable picture may still carry the service's reason,
  // which is then shown in place of the general text.
  std::optional<std::string> detail = openai_error_message(text);
  auto reply = parse_json(text);
  // `data`, and `b64` further down, point into `reply` and are valid only as long as it lives.
  const Json* data = nullptr;
  if (reply && reply->is_object()) {
    auto it = reply->find("data");
    if (it != reply->end() && it->is_array()) data = &*it;
  }
  // Every entry has to be an object whose b64_json is a string, null or absent. A single misfit
  // rejects the reply, even when the first entry holds a picture.
  bool fits = data != nullptr;
  if (fits) {
    for (const auto& item : *data) {
      auto b64 = item.is_object() ? item.find("b64_json") : item.end();
      if (!item.is_object() || (b64 != item.end() && !b64->is_string() && !b64->is_null())) fits = false;
    }
  }
  if (!fits) {
    if (detail) return Error("OpenAI hat kein Ergebnis geliefert: " + *detail);
    return Error("OpenAI-Antwort enthält kein lesbares Bild");
  }
  const Json* b64 = nullptr;
  // Only the first entry is used. An empty list, or a first entry without the string, is a
  // well-formed reply with no picture and gets a different message from a malformed one.
  if (!data->empty()) {
    auto it = data->front().find("b64_json");
    if (it != data->front().end() && it->is_string()) b64 = &*it;
  }
  if (!b64) return Error(detail ? *detail : std::string("OpenAI hat kein Retuschebild geliefert"));
  auto bytes = base64_decode_strict(b64->get_ref<const std::string&>());
  if (!bytes) return Error(kInvalidImage);
  if (bytes->empty()) return Error("OpenAI hat eine leere Bilddatei geliefert");
  return std::move(*bytes);
}

// Sets both columns in one statement, so the model and its prompt are never stored apart.
Status set_asset_ai_generation(db::Connection& db, std::int64_t asset_id, const std::string& model,
                               const std::string& prompt) {
  return catch_result([&]() -> Status {
    db::Statement update(db, "UPDATE assets SET ai_model=?1, ai_prompt=?2 WHERE id=?3");
    update.bind(1, model).bind(2, prompt).bind(3, asset_id);
    update.run();
    return success();
  });
}

// `sources` must not be empty, since the first one decides the collections and, for a single
// picture, the file name. The steps run in this order because each database step needs the id that
// the import returns, and the import needs the written file.
Result<GeneratedOutput> finish_openai_retouch(runtime::Runtime& app, const CatalogState& state,
                                              const std::vector<imaging::panorama::SourceImage>& sources,
                                              const std::string& model, const std::string& instruction,
                                              std::string_view image) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  const bool panorama = sources.size() > 1;
  // A single retouch is named after its source; a panorama gets a base name derived from all its
  // sources.
  Result<std::string> base = panorama ? imaging::panorama::output_base(sources) : sources.front().path;
  if (!base) return base.error();
  auto names = imaging::TaggedNames::beside(*base, panorama ? "pan" : "ki");
  if (!names) return names.error();
  // Claimed by a rename that never replaces: two retouches at once never share a name, and a link
  // standing at a candidate is passed over, not followed.
  auto path = editing::write_generated_file(names->folder(), image, names->count(),
                                            [&](int i) { return names->at(i); });
  if (!path) return path.error();
  auto id = editing::import_generated_image(app, *db, state, *path);
  if (!id) return id.error();
  const std::int64_t first = sources.front().asset_id;
  if (auto placed = editing::add_generated_crop_after_source_in_collections(*db, first, *id); !placed)
    return placed.error();
  if (auto stored = set_asset_ai_generation(*db, *id, model, instruction); !stored) return stored.error();
  if (panorama) {
    if (auto stored = imaging::panorama::store_sources(*db, *id, sources); !stored) return stored.error();
  }
  auto size = editing::asset_dimensions_for_id(*db, *id, *path);
  if (!size) return size.error();
  // The path is converted for the page and may differ from the real one where a name is not UTF-8;
  // the calls above use the unconverted path.
  return GeneratedOutput{to_utf8_lossy(*path), *id, sources.size(), size->first, size->second};
}

Result<GeneratedOutput> retouch_images_with_openai(runtime::Runtime& app, CatalogState& state,
                                                   const std::vector<std::int64_t>& asset_ids,
                                                   const std::string& instruction,
                                                   const std::optional<std::string>& model,
                                                   const std::optional<AiOutputOptions>& output) {
  // The trimmed text is what gets measured, sent and stored.
  std::string prompt_text(trim_unicode_whitespace(instruction));
  if (prompt_text.empty() || character_count(prompt_text) > kMaxInstruction)
    return Error("Bitte eine Retusche-Anweisung mit höchstens 4.000 Zeichen eingeben");
  // Repeats are dropped but the first-seen order stays, because the panorama prompt refers to the
  // order of the pictures: 5, 3, 5 becomes 5, 3. The same id given twice leaves one source and
  // thus an ordinary retouch, not a panorama.
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> seen;
  for (auto id : asset_ids)
    if (seen.insert(id).second) ids.push_back(id);
  if (ids.empty()) return Error("Bitte mindestens ein Bild für die KI auswählen");
  auto model_id = openai_image_model(model.value_or("gpt-image-2"));
  if (!model_id) return model_id.error();
  auto key = cached_openai_api_key(state);
  if (!key) return key.error();
  if (!*key) return Error("Kein OpenAI-API-Schlüssel im Systemschlüsselbund gespeichert");
  auto db = open_database(state.db_path);
  if (!db) return db.error();

  // Owns the open files. The form parts further down hold only their raw descriptors, so this
  // vector has to live until http_request has returned.
  std::vector<PreparedSource> sources;
  for (auto id : ids) {
    auto path = asset_path_for_id(*db, id);
    if (!path) return path.error();
    // The descriptor checked here is the one sent: a file swapped meanwhile is not what goes out.
    auto file = platform::open_regular_file(*path);
    if (!file) return file.error();
    // Taken from the descriptor, not the path, so the size describes the very file that is sent.
    auto status = platform::file_status_of(file->get());
    if (!status) return Error(platform::system_error_text(errno));
    // Exactly 52,428,800 bytes still pass.
    if (static_cast<std::uint64_t>(status->size) > kMaxSourceBytes)
      return Error("Ein Quellbild ist größer als 50 MB und kann nicht zur KI übertragen werden");
    auto format = format_of(*path);
    if (!format) return Error("KI unterstützt derzeit JPEG, PNG und WebP");
    sources.push_back(
        {*path, id, format->content_type, std::move(*file), static_cast<std::uint64_t>(status->size)});
  }
  // The first source decides the output format: a PNG followed by a JPEG asks for a PNG. The
  // dereference holds because the loop has already refused any path without a format.
  std::string output_format = format_of(sources.front().path)->output_format;
  auto quality = ai_output::quality(*model_id, output);
  if (!quality) return quality.error();
  // "auto" skips both the model check and the lookup of the pixel size, so it also works for a
  // picture whose dimensions are not recorded.
  std::string size = output ? output->size : "auto";
  if (size != "auto") {
    if (!allows_fixed_size(*model_id))
      return Error(
          "Feste Ausgabegrößen benötigen GPT Image 2 oder 2.5. Bitte Automatisch oder ein neueres Modell "
          "wählen.");
    // With several sources, the requested shape still follows the first one alone.
    auto pixels = editing::asset_dimensions_for_id(*db, sources.front().asset_id, sources.front().path);
    if (!pixels) return pixels.error();
    auto dimensions = ai_output::dimensions(pixels->first, pixels->second, size);
    if (!dimensions) return dimensions.error();
    size = std::move(*dimensions);
  }
  // The panorama wording goes only into the request. The character limit applies to the user's own
  // text, and that text is also what is stored with the result.
  std::string prompt =
      sources.size() == 1
          ? prompt_text
          : "Erstelle aus den Eingabebildern in ihrer gegebenen Reihenfolge ein einziges nahtloses "
            "Panorama. Bewahre die vorhandenen Motive und Perspektiven so weit wie möglich; "
            "ergänze nur Übergänge und fehlende Randbereiche. Zusätzliche Anweisung: " +
                prompt_text;
  auto settings = service_settings(state);
  if (!settings) return settings.error();

  platform::HttpRequest request;
  request.method = "POST";
  request.url = settings->openai_api_origin + "/v1/images/edits";
  request.headers = {"Authorization: Bearer " + **key};
  request.https_only = true;
  request.ca_file = settings->ca_file;
  request.connect_timeout = std::chrono::seconds(10);
  // The timeout message below names these 10 minutes; change both together.
  request.total_timeout = std::chrono::seconds(600);
  request.max_response_bytes = kReplyCap;
  // Text parts carry the descriptor -1 and size 0; the picture parts added next carry a descriptor
  // and its size in place of a value.
  request.form = {{"model", *model_id, -1, 0, "", ""},
                  {"prompt", prompt, -1, 0, "", ""},
                  {"quality", *quality, -1, 0, "", ""},
                  {"output_format", output_format, -1, 0, "", ""},
                  {"size", size, -1, 0, "", ""}};
  // Appended in source order, which the panorama prompt relies on.
  for (const auto& source : sources)
    request.form.push_back({"image[]", "", source.file.get(), source.size, file_name_for_part(source.path),
                            source.content_type});
  auto response = platform::http_request(request);
  using platform::HttpFailure;
  // Comes before the status check, so a refusal whose body was lost is also reported as
  // unreadable.
  if (response.failure == HttpFailure::TooLarge || response.failure == HttpFailure::BodyInterrupted)
    return Error("OpenAI-Antwort konnte nicht gelesen werden");
  if (!response.answered())
    return Error("OpenAI-Anfrage fehlgeschlagen oder Zeitlimit von 10 Minuten erreicht");
  // The body is made valid UTF-8 first because it may be shown as plain text, and masked last so
  // that an echoed key does not reach the page.
  if (response.status < 200 || response.status > 299)
    return Error("Die KI hat die Bearbeitung abgelehnt (HTTP " + platform::http_status_text(response.status) +
                 "): " + mask_api_key(refusal_detail(to_utf8_lossy(response.body)), **key));
  auto image = read_openai_image_reply(response.body);
  // The reader's error can contain the service's own message, so it is masked as well.
  if (!image) return Error(mask_api_key(image.error_message(), **key));
  // Only a picture of the asked format whose header reads is written.
  auto header = media::image_header_from_bytes(*image);
  // A picture in another format, say a WebP for a requested PNG, is refused here, before a file
  // name is claimed.
  if (!header || header->format != output_format) return Error(kInvalidImage);

  std::vector<imaging::panorama::SourceImage> images;
  for (const auto& source : sources) images.push_back({source.path, source.asset_id});
  // Passes prompt_text, not `prompt`, so the catalogue keeps the user's words without the panorama
  // preamble.
  return finish_openai_retouch(app, state, images, *model_id, prompt_text, *image);
}

}  // namespace lumora::ai_services
