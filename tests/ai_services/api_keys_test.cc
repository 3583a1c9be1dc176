// The two API keys through the command table: in a real keyring (gnome-keyring in a private session
// bus, run by the ctest entry ai_services_keyring), and with no Secret Service at all.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ai_services/service_settings.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "platform/secrets.h"
#include "shell/collection_fixture.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOpenAiItem = "de.lumora.app.openai";
constexpr const char* kTopazItem = "de.lumora.app.topaz";
constexpr const char* kOpenAiRefused = "Bitte einen gültigen OpenAI-API-Schlüssel eingeben";
constexpr const char* kOpenAiKey = "sk-0123456789abcdefgh";  // 21 bytes

// The application's item schema, for planting and counting items as another program would.
const SecretSchema* schema() {
  // Built once and kept for the whole process, so the returned pointer stays valid. The
  // value-initialised rest of the attribute array supplies the null name that ends the list.
  static const SecretSchema s = [] {
    SecretSchema schema{};
    schema.name = "de.lumora.app.Secret";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &s;
}

// Stores past the application, so its cache does not learn of the item. ASSERT_TRUE needs a void
// function and leaves only this helper; a failed store does not by itself stop the calling test.
void plant_bytes(const char* item, std::string_view bytes) {
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  GError* error = nullptr;
  bool stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, "planted", value,
                                                  nullptr, &error, "name", item, nullptr);
  secret_value_unref(value);
  if (error) g_error_free(error);
  ASSERT_TRUE(stored);
}

std::size_t item_count(const char* item) {
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL at most one match comes back, and a save that added a second item
  // would go unnoticed. A failed search leaves a null list, which g_list_length counts as 0.
  GList* items =
      secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "name", item, nullptr);
  if (error) g_error_free(error);
  std::size_t count = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  return count;
}

// Reads the keyring itself, not the cache behind the commands, so the two can be compared.
std::optional<std::string> stored(const char* item) { return platform::secret_lookup_bytes(item).value(); }

class ApiKeyCommands : public CollectionFixture {
 protected:
  // GoogleTest runs this before it builds the suite's first fixture, so the address is in place
  // before a command can reach for the bus. The last argument 1 replaces an address inherited from
  // the shell.
  static void SetUpTestSuite() {
    // Never the developer's own keyring: only the keyring scenarios run with a session bus.
    if (!std::getenv("LUMORA_TEST_SECRET_SERVICE"))
      setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  }
  std::string error_of(const std::string& command, Json args = Json::object()) {
    auto answer = run(command, std::move(args));
    EXPECT_FALSE(answer.ok) << command << " answered " << answer.value.dump();
    return answer.error();
  }
};

// Run by its own ctest entry, which must not skip: without the keyring session this is a failure.
class ApiKeysInTheKeyring : public ApiKeyCommands {
 protected:
  // A skip or a failed assertion here keeps the test body from running. The skip comes first, so a
  // run without the variable is skipped, while a keyring session whose service is silent fails.
  void SetUp() override {
    if (!std::getenv("LUMORA_TEST_SECRET_SERVICE")) GTEST_SKIP() << "runs only under its own keyring session";
    ASSERT_TRUE(platform::secret_service_available()) << "no Secret Service answers on the session bus";
    // The scenarios share the session's keyring: each begins with neither item.
    for (const char* item : {kOpenAiItem, kTopazItem}) ASSERT_TRUE(platform::secret_clear(item));
  }
};

TEST_F(ApiKeysInTheKeyring, TheCacheAnswersAfterTheFirstReadAndASaveIsTrimmed) {
  // This first read is what fills the cache with "no key"; the planted item below tests that
  // answer.
  EXPECT_EQ(ok("topaz_api_key_configured"), false);
  // Another program adds an item: the cache already knows there is none.
  plant_bytes(kTopazItem, "planted");
  EXPECT_EQ(ok("topaz_api_key_configured"), false);

  // One byte is left after trimming and is accepted: the twenty-byte rule holds for the OpenAI key
  // alone.
  EXPECT_EQ(ok("save_topaz_api_key", {{"apiKey", " x\t\n"}}), nullptr);
  EXPECT_EQ(stored(kTopazItem), "x");
  // The planted item had the same attribute, so the save replaced it, bytes and label, instead of
  // adding a second.
  EXPECT_EQ(item_count(kTopazItem), 1u);
  EXPECT_EQ(ok("topaz_api_key_configured"), true);
  EXPECT_EQ(platform::secret_label(kTopazItem).value(), "Lumora: Topaz-API-Schlüssel");
  // The two services keep apart.
  EXPECT_EQ(ok("openai_api_key_configured"), false);
}

TEST_F(ApiKeysInTheKeyring, AnOpenAiKeyNeedsTwentyBytesWithoutWhiteSpaceAndReplacesTheLastOne) {
  const std::string nineteen(19, 'k');
  // Length is judged after trimming: the second entry has 22 bytes, but 19 remain. The four with
  // inner white space are long enough and fall to that rule alone, the no-break space included;
  // the last one trims to nothing.
  for (std::string refused : {nineteen, "  " + nineteen + "\n", std::string("sk-0123456789 abcdefgh"),
                              std::string("sk-0123456789\tabcdefgh"), std::string("sk-0123456789\nabcdefgh"),
                              std::string("sk-0123456789\u00a0abcdefgh"), std::string(" \u3000 ")}) {
    EXPECT_EQ(error_of("save_openai_api_key", {{"apiKey", refused}}), kOpenAiRefused) << refused;
  }
  // A refusal comes before the keyring and the cache are touched.
  EXPECT_EQ(stored(kOpenAiItem), std::nullopt);
  EXPECT_EQ(ok("openai_api_key_configured"), false);

  // 20 bytes count, not characters: "ä" is two.
  std::string twenty = std::string(18, 'k') + "ä";
  // 18 + 2 = 20 bytes remain once the leading no-break space is gone, though they are only 19
  // characters.
  EXPECT_EQ(ok("save_openai_api_key", {{"apiKey", "\u00a0" + twenty}}), nullptr);
  EXPECT_EQ(stored(kOpenAiItem), twenty);
  EXPECT_EQ(ok("save_openai_api_key", {{"apiKey", kOpenAiKey}}), nullptr);
  EXPECT_EQ(stored(kOpenAiItem), kOpenAiKey);
  EXPECT_EQ(item_count(kOpenAiItem), 1u);
  EXPECT_EQ(ok("openai_api_key_configured"), true);
}

TEST_F(ApiKeysInTheKeyring, RemovingDeletesOnlyAKeyTheCacheKnows) {
  // Removing a missing key is no error, and this call also makes the cache learn that there is
  // none.
  EXPECT_EQ(ok("remove_openai_api_key"), nullptr);
  // Planted after the cache learnt there was none: a removal does not ask the keyring to delete.
  plant_bytes(kOpenAiItem, "sk-planted-elsewhere-0000");
  EXPECT_EQ(ok("remove_openai_api_key"), nullptr);
  EXPECT_EQ(stored(kOpenAiItem), "sk-planted-elsewhere-0000");

  // The save overwrites the planted item and puts the key in the cache, so the next removal does
  // reach the keyring and leaves no item.
  ok("save_openai_api_key", {{"apiKey", kOpenAiKey}});
  EXPECT_EQ(ok("remove_openai_api_key"), nullptr);
  EXPECT_EQ(item_count(kOpenAiItem), 0u);
  EXPECT_EQ(ok("openai_api_key_configured"), false);
}

TEST_F(ApiKeysInTheKeyring, AnItemThatIsNotUtf8FailsEveryReadUntilASaveReplacesIt) {
  // The bytes FF and FE never occur in UTF-8. The hyphen after them is not a hex digit, so it ends
  // the escape.
  plant_bytes(kOpenAiItem, "sk-\xff\xfe-0123456789abcdef");
  const std::string invalid = "Der gespeicherte OpenAI-API-Schlüssel ist ungültig";
  EXPECT_EQ(error_of("openai_api_key_configured"), invalid);
  EXPECT_EQ(error_of("openai_api_key_configured"), invalid);  // not cached: asked again
  EXPECT_EQ(error_of("remove_openai_api_key"), invalid);
  EXPECT_EQ(error_of("list_openai_image_models"), invalid);
  EXPECT_EQ(item_count(kOpenAiItem), 1u);

  // A save does not need the old value to be readable, which makes it the way out of this state.
  ok("save_openai_api_key", {{"apiKey", kOpenAiKey}});
  EXPECT_EQ(ok("openai_api_key_configured"), true);
  EXPECT_EQ(stored(kOpenAiItem), kOpenAiKey);
  EXPECT_EQ(item_count(kOpenAiItem), 1u);
}

TEST_F(ApiKeyCommands, WithoutASecretServiceThereIsNoKeyAndNothingIsWrittenElsewhere) {
  if (std::getenv("LUMORA_TEST_SECRET_SERVICE")) GTEST_SKIP() << "this one needs no Secret Service";
  // An unreachable service reads as "no key", while the saves below report it as an error.
  EXPECT_EQ(ok("openai_api_key_configured"), false);
  EXPECT_EQ(ok("topaz_api_key_configured"), false);
  EXPECT_TRUE(error_of("save_openai_api_key", {{"apiKey", kOpenAiKey}})
                  .starts_with("OpenAI-API-Schlüssel konnte nicht im Schlüsselbund gespeichert werden: "));
  EXPECT_TRUE(error_of("save_topaz_api_key", {{"apiKey", "topaz-key"}})
                  .starts_with("Topaz-API-Schlüssel konnte nicht im Schlüsselbund gespeichert werden: "));
  // The failed save must not have left its key in the cache.
  EXPECT_EQ(ok("openai_api_key_configured"), false);
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (!e.is_regular_file()) continue;
    std::string text = platform::read_file(e.path()).value();
    EXPECT_EQ(text.find(kOpenAiKey), std::string::npos) << e.path();
    EXPECT_EQ(text.find("topaz-key"), std::string::npos) << e.path();
  }
}

TEST_F(ApiKeyCommands, TheCreditPageOpensOnThePlatformHostOfTheSettings) {
  // Calls through open_uri are marked with "uri ", so the unmarked list expected below also proves
  // that the browser entry was used.
  struct Opener : platform::UriOpener {
    Status open_uri(const std::string& uri) override {
      opened.push_back("uri " + uri);
      return success();
    }
    Status open_in_browser(const std::string& uri) override {
      opened.push_back(uri);
      if (uri.find("broken") != std::string::npos) return Error("Kein Browser gefunden");
      return success();
    }
    std::vector<std::string> opened;
  };
  auto opener = std::make_shared<Opener>();
  app.manage<platform::UriOpener>(opener);
  EXPECT_EQ(ok("open_openai_credit_grants"), nullptr);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next command. Rewriting it takes effect at once because the settings are read again for each
  // opening.
  std::ofstream(dir.path() / "data" / "ai-services.json")
      << R"({"openai_platform_origin":"HTTPS://billing.example:8443/"})";
  EXPECT_EQ(ok("open_openai_credit_grants"), nullptr);
  std::ofstream(dir.path() / "data" / "ai-services.json")
      << R"({"openai_platform_origin":"https://broken.example"})";
  EXPECT_EQ(error_of("open_openai_credit_grants"), "Kein Browser gefunden");
  EXPECT_EQ(opener->opened, (std::vector<std::string>{
                                "https://platform.openai.com/settings/organization/billing/credit-grants",
                                "https://billing.example:8443/settings/organization/billing/credit-grants",
                                "https://broken.example/settings/organization/billing/credit-grants"}));
  std::ofstream(dir.path() / "data" / "ai-services.json")
      << R"({"openai_platform_origin":"http://plain.example"})";
  // A plain http origin is refused before the opener is asked, so the count stays at three.
  EXPECT_TRUE(error_of("open_openai_credit_grants").starts_with("ai-services.json: "));
  EXPECT_EQ(opener->opened.size(), 3u);
}

TEST(ServiceSettings, DefaultsNormalisedOriginsAndStrictRefusals) {
  auto defaults = ai_services::parse_service_settings("{}").value();
  EXPECT_EQ(defaults.openai_api_origin, "https://api.openai.com");
  EXPECT_EQ(defaults.openai_platform_origin, "https://platform.openai.com");
  EXPECT_EQ(defaults.topaz_api_origin, "https://api.topazlabs.com");
  EXPECT_EQ(defaults.ca_file, "");
  // The scheme is lowered and the trailing slash dropped, while port and bracketed IPv6 host stay.
  // An unknown field is ignored.
  auto set = ai_services::parse_service_settings(
                 R"({"openai_api_origin":"HTTPS://127.0.0.1:8443/","topaz_api_origin":"https://[::1]:9",)"
                 R"("ca_file":"/etc/peer.pem","unknown":1})")
                 .value();
  EXPECT_EQ(set.openai_api_origin, "https://127.0.0.1:8443");
  EXPECT_EQ(set.topaz_api_origin, "https://[::1]:9");
  EXPECT_EQ(set.ca_file, "/etc/peer.pem");

  // The messages name the field and, for a malformed origin, repeat the text as written. A path,
  // even /v1, or a user part makes an origin invalid.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"ca_file":"/a","ca_file":"/b"})", "ai-services.json: duplicate field `ca_file`"},
      {R"({"openai_api_origin":7})",
       "ai-services.json: openai_api_origin: invalid type: integer `7`, expected a string"},
      {R"({"topaz_api_origin":"http://api.topazlabs.com"})",
       "ai-services.json: topaz_api_origin muss die Form https://host oder https://host:port haben: "
       "http://api.topazlabs.com"},
      {R"({"openai_api_origin":"https://api.openai.com/v1"})",
       "ai-services.json: openai_api_origin muss die Form https://host oder https://host:port haben: "
       "https://api.openai.com/v1"},
      {R"({"openai_platform_origin":"https://user@host"})",
       "ai-services.json: openai_platform_origin muss die Form https://host oder https://host:port haben: "
       "https://user@host"},
      {R"({"ca_file":"peer.pem"})", "ai-services.json: ca_file muss ein absoluter Pfad sein"},
      {R"([])", "ai-services.json: invalid type: sequence, expected struct ServiceSettings"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ai_services::parse_service_settings(c.text).error_message(), c.error) << c.text;
  }
  EXPECT_TRUE(ai_services::parse_service_settings("{").error_message().starts_with("ai-services.json: "));
}

}  // namespace
}  // namespace lumora::shell
