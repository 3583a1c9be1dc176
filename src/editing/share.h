// Copying a catalogue file to the clipboard and sharing it: by e-mail (the desktop's mail program
// through xdg-email) and through WhatsApp (the clipboard, then its desktop entry or its web page).
#pragma once

#include <cstdint>
#include <string>

#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::editing {

// The asset's file on the clipboard (the registered platform::FileClipboard).
Status copy_asset_file(runtime::Runtime& app, CatalogState& state, std::int64_t id);

// Destinations "email", "whatsapp" and "airdrop" (which has no counterpart here and says so),
// compared exactly; anything else is "Unbekanntes Teilen-Ziel".
Status share_asset_with(runtime::Runtime& app, CatalogState& state, std::int64_t id,
                        const std::string& destination);

}  // namespace lumora::editing
