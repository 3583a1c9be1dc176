/*
 * Turns the size and quality chosen on the page into the two text values an image request carries,
 * or into an error text. from_json only checks that both members are strings; whether their values
 * are known is decided later, by dimensions and quality, which are independent of each other.
 * dimensions picks one scale factor for both sides, then rounds and clamps them.
 */
#include "ai_services/ai_output.h"

#include <algorithm>
#include <cmath>

#include "core/json_errors.h"

namespace lumora::ai_services {

void from_json(const Json& json, AiOutputOptions& options) {
  if (!json.is_object()) throw Error(json_type_error(json, "struct AiOutputOptions"));
  auto member = [&](const char* key) {
    auto it = json.find(key);
    if (it == json.end()) throw Error(std::string("missing field `") + key + "`");
    if (!it->is_string()) throw Error(json_type_error(*it, "a string"));
    return it->get<std::string>();
  };
  options.size = member("size");
  options.quality = member("quality");
}

namespace ai_output {

namespace {

constexpr double kLongestSide = 3840;
constexpr double kLargestArea = 8294400;
constexpr std::int64_t kSmallestArea = 655360;

std::int64_t floor16(double value) { return static_cast<std::int64_t>(std::floor(value / 16)) * 16; }

}  // namespace

Result<std::string> dimensions(std::int64_t width, std::int64_t height, std::string_view size) {
  if (size == "auto") return std::string("auto");
  if (width < 1 || height < 1) return Error("Bildabmessungen sind noch nicht bekannt.");
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  const double longer = std::max(w, h), shorter = std::min(w, h);
  if (longer / shorter > 3)
    return Error(
        "OpenAI unterstützt höchstens ein Seitenverhältnis von 3:1. Bitte vorher zuschneiden oder "
        "Automatisch "
        "wählen.");
  double u;
  if (size == "original") {
    u = 1;
  } else if (size == "1536" || size == "2048" || size == "2560" || size == "3840") {
    u = std::stod(std::string(size)) / longer;
  } else {
    return Error("Unbekannte KI-Ausgabegröße");
  }
  const double area = w * h;
  // The smallest area is applied last and so wins: 1000x500 with "original" has u = 1 but is
  // scaled by 1.145 to reach it. 6000x4000 is held to 0.588 by the largest area and gives
  // 3520x2336.
  double t = std::max(std::min({u, kLongestSide / longer, std::sqrt(kLargestArea / area)}),
                      std::sqrt(static_cast<double>(kSmallestArea) / area));
  // (t·w)/16 in that order: the examples' sides come out of exactly this rounding.
  std::int64_t W = floor16(t * w), H = floor16(t * h);
  W = std::max<std::int64_t>(W, 16);
  H = std::max<std::int64_t>(H, 16);
  H = std::min<std::int64_t>(H, 3840);
  // Rounding down can push the ratio past 3:1: 3000x1000 becomes 2992x992, and 3 · 992 cuts W to
  // 2976.
  W = std::min(W, 3 * H);
  W = std::min<std::int64_t>(W, 3840);
  H = std::min(H, 3 * W);
  // Rounding down can also undershoot the smallest area. 1000x500 arrives as 1136x560 = 636,160
  // pixels; one step on the shorter side gives 1152x576 = 663,552. The other side is recomputed
  // from the source, so the ratio does not drift.
  while (W * H < kSmallestArea) {
    if (w < h) {
      W += 16;
      H = floor16(h * static_cast<double>(W) / w);
    } else {
      H += 16;
      W = floor16(w * static_cast<double>(H) / h);
    }
  }
  return std::to_string(W) + "x" + std::to_string(H);
}

Result<std::string> quality(std::string_view model, const std::optional<AiOutputOptions>& options) {
  if (!options) return std::string("medium");
  const std::string& q = options->quality;
  if (q == "low" || q == "medium" || q == "high" || q == "auto") return q;
  if (q == "xhigh" || q == "max") {
    // The trailing hyphen counts: a bare "gpt-image-2.5" is refused.
    if (model.starts_with("gpt-image-2.5-")) return q;
    return Error(
        "Diese Qualitätsstufe benötigt GPT Image 2.5 Sunburst oder Flare. Bitte die Qualität im KI-Schritt "
        "ändern.");
  }
  return Error("Unbekannte KI-Ausgabequalität");
}

}  // namespace ai_output
}  // namespace lumora::ai_services
