// Turning a catalogued picture by a quarter turn in place: the one image operation that rewrites the
// source file itself. Its modification time is kept (carried over a stamp file while the picture is
// rewritten), its thumbnail and previews are made anew and its row records the new size.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::imaging {

// The stamp file's name in the temporary folder: "lumora-rotate-{id}-{t}.stamp", t in Unix seconds.
std::string rotate_stamp_name(std::int64_t id, std::int64_t unix_seconds);

// The steps on the calling thread. Messages: "Bild nicht im Katalog gefunden", "Drehrichtung muss
// left oder right sein", "Änderungsdatum konnte nicht gesichert werden: {status}", "Bild konnte
// nicht gedreht werden: {status}", "Änderungsdatum konnte nicht wiederhergestellt werden: {status}",
// or the underlying error's text.
Status rotate_asset_blocking(const CatalogState& state, std::int64_t id, const std::string& direction);

// The command ("left" or "right"); registered for the blocking pool. A full success tells every
// window "catalog-changed".
Status rotate_asset(runtime::Runtime& app, const CatalogState& state, std::int64_t id,
                    const std::string& direction);

}  // namespace lumora::imaging
