// Secrets of the user (device tokens of peers) in the Secret Service of the session, through
// libsecret. Every secret of ours is one item of the schema "de.lumora.app.Secret", found by its
// `name` attribute. A secret is never written to a log or a file by this module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora::platform {

// True when a Secret Service owns its name on the session bus or can be started there. Without a
// session bus, or on a bus without such a service, false, at once.
bool secret_service_available();

// The secret stored under `name`, or nothing when there is none; a service that answers with an
// error fails with its text.
Result<std::optional<std::string>> secret_lookup(std::string_view name);

// The stored bytes under `name` as they are, or nothing when there is none. Unlike secret_lookup,
// an item that is not UTF-8 is found: it is the caller's to report.
Result<std::optional<std::string>> secret_lookup_bytes(std::string_view name);

// Every failure of this module reads this prefix and then libsecret's text.
inline constexpr std::string_view kSecretErrorPrefix = "Schlüsselbund: ";

// Stores `secret` under `name` in the default collection (replacing an earlier one), labelled `label`
// in the user's keyring manager.
Status secret_store(std::string_view name, std::string_view label, std::string_view secret);

// The label of the item stored under `name`, or nothing when there is none. Only the item's public
// properties are read: a locked keyring is not unlocked and no prompt is shown.
Result<std::optional<std::string>> secret_label(std::string_view name);

// Removes the secret stored under `name`; none there is no error.
Status secret_clear(std::string_view name);

}  // namespace lumora::platform
