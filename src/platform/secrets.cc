/*
 * Keeps named secrets in the session's Secret Service through libsecret's blocking calls, and asks
 * the message bus whether such a service is there. The store, lookup, label and clear calls pass
 * the same schema and a single "name" attribute, so an item stored under a name is the one the
 * others match. The failures that libsecret reports as a GError are moved into an owning pointer
 * straight after the call and come back as an Error with the common prefix. A null result without
 * a GError means that nothing is stored, which is no failure.
 */
#include "platform/secrets.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>

namespace lumora::platform {
namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";

// Built once on first use and kept for the life of the process, so the pointer stays valid for
// libsecret. The zeroed attributes after the first one end the list.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema schema{};
    schema.name = "de.lumora.app.Secret";
    // With no flags the schema's name takes part in matching, so another application's item with
    // an equal "name" attribute is not found.
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &s;
}

// unique_ptr skips its deleter for a null pointer, so a call that set no error needs no test
// before the owner is built.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Asks the bus itself, which answers at once, whether the service is there or can be activated.
bool bus_knows(GDBusConnection* bus, const char* method, const char* result_type) {
  GError* raw = nullptr;
  // The reply is checked against result_type by GIO, so a reply of another shape arrives as null
  // and the unpacking below can rely on its format. The call gives up after 2000 ms.
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      std::string_view(method) == "NameHasOwner" ? g_variant_new("(s)", kServiceName) : nullptr,
      G_VARIANT_TYPE(result_type), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw));
  // Taken over only to be freed: a failed call counts as "not known".
  ErrorPtr error(raw);
  if (!reply) return false;
  if (std::string_view(method) == "NameHasOwner") {
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
  }
  GVariantIter* names = nullptr;
  // The "as" format allocates an iterator that must be freed, while "&s" lends each name from the
  // reply, so names are not freed and the reply has to outlive the loop.
  g_variant_get(reply.get(), "(as)", &names);
  bool found = false;
  const char* name = nullptr;
  while (g_variant_iter_next(names, "&s", &name)) found = found || std::string_view(name) == kServiceName;
  g_variant_iter_free(names);
  return found;
}

// Falls back to a fixed text when there is no error object or it has no message.
std::string error_text(GError* error) {
  return error && error->message ? error->message : "unbekannter Fehler";
}

}  // namespace

bool secret_service_available() {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!bus) return false;
  // A running service settles it with the first call; the list of activatable names is fetched
  // only when nobody owns the name. Each method goes with its own reply type.
  return bus_knows(bus.get(), "NameHasOwner", "(b)") || bus_knows(bus.get(), "ListActivatableNames", "(as)");
}

Result<std::optional<std::string>> secret_lookup(std::string_view name) {
  // A string_view need not end in a zero byte, which the C call requires, hence the copy.
  std::string key(name);
  GError* raw = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &raw, "name", key.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return Error(std::string(kSecretErrorPrefix) + error_text(error.get()));
  // Tested after the error, since null stands for both a failure and a missing item.
  if (!found) return std::optional<std::string>();
  std::string secret(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(secret));
}

Result<std::optional<std::string>> secret_lookup_bytes(std::string_view name) {
  std::string key(name);
  GError* raw = nullptr;
  SecretValue* found =
      secret_password_lookup_binary_sync(schema(), nullptr, &raw, "name", key.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return Error(std::string(kSecretErrorPrefix) + error_text(error.get()));
  if (!found) return std::optional<std::string>();
  gsize length = 0;
  // The bytes belong to the SecretValue, so they are copied before the unref. The length is passed
  // on, so a zero byte inside does not cut the secret: "a", 0, "b" comes back as three bytes.
  const gchar* bytes = secret_value_get(found, &length);
  std::string secret(bytes, length);
  secret_value_unref(found);
  return std::optional<std::string>(std::move(secret));
}

Status secret_store(std::string_view name, std::string_view label, std::string_view secret) {
  std::string key(name), title(label), value(secret);
  GError* raw = nullptr;
  // The attribute pairs end with the last nullptr; the one before &raw is the cancellable.
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, title.c_str(),
                                               value.c_str(), nullptr, &raw, "name", key.c_str(), nullptr);
  ErrorPtr error(raw);
  if (!stored) return Error(std::string(kSecretErrorPrefix) + error_text(error.get()));
  return Unit{};
}

Result<std::optional<std::string>> secret_label(std::string_view name) {
  std::string key(name);
  GError* raw = nullptr;
  // The flags ask neither for unlocking nor for loading secrets; adding either could bring up a
  // prompt. Several matches may come back, and the first one gives the label.
  GList* items =
      secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &raw, "name", key.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return Error(std::string(kSecretErrorPrefix) + error_text(error.get()));
  std::optional<std::string> label;
  if (items) {
    gchar* text = secret_retrievable_get_label(SECRET_RETRIEVABLE(items->data));
    // An item without a label text gives an empty string, which the caller can tell apart from no
    // item at all.
    label = text ? std::string(text) : std::string();
    g_free(text);
  }
  g_list_free_full(items, g_object_unref);
  return label;
}

Status secret_clear(std::string_view name) {
  std::string key(name);
  GError* raw = nullptr;
  // The returned boolean is ignored because it is also false when nothing matched; only the error
  // tells a failure.
  secret_password_clear_sync(schema(), nullptr, &raw, "name", key.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return Error(std::string(kSecretErrorPrefix) + error_text(error.get()));
  return Unit{};
}

}  // namespace lumora::platform
