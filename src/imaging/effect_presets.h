// The user's own effect presets: a JSON list in effect-presets.json in the app-data folder. The page
// owns what a preset holds; the back-end only checks that each one has an id and a name.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::imaging {

inline constexpr const char* kEffectPresetsFile = "effect-presets.json";

// The stored list, or null when no preset file exists yet. The file is never changed.
Result<Json> load_user_effect_presets(runtime::Runtime& app);

// Replaces the stored list atomically: the previous file stays untouched unless the new one is complete.
Status save_user_effect_presets(runtime::Runtime& app, const Json& presets);

}  // namespace lumora::imaging
