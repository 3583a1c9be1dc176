// Texture maps made from pictures: tangent-space normal maps at three strengths and a grey-scale
// specular map, each a new PNG beside its source, catalogued right after it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::editing {

// The strengths of the normal maps, in the order they are made; also part of their names (N5 …).
inline constexpr std::array<unsigned, 3> kNormalMapStrengths = {5, 10, 20};

// The normal map of an RGBA picture (four bytes per pixel, row by row) at strength `s`: the
// brightness read as a height field, its Sobel gradient as the surface normal, the normal stored as
// colour and the alpha kept. Neighbours beyond the edge are the edge pixels themselves.
std::vector<std::uint8_t> normal_map_pixels(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                            std::uint32_t height, unsigned strength);

// The specular value of one pixel: black up to a brightness of 0.34, white from 0.8, a curve between.
std::uint8_t specular_value(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The specular map of an RGBA picture: grey from `specular_value`, the alpha kept.
std::vector<std::uint8_t> specular_map_pixels(const std::vector<std::uint8_t>& rgba);

// Three normal maps per asset (strengths 5, 10, 20), in the order of the ids. The first failure ends
// the run and is the answer; the maps written before it stay on disk and in the catalogue.
Result<std::vector<GeneratedOutput>> generate_normal_maps(runtime::Runtime& app, const CatalogState& state,
                                                          const std::vector<std::int64_t>& asset_ids);

// One specular map per asset, otherwise as `generate_normal_maps`.
Result<std::vector<GeneratedOutput>> generate_specular_maps(runtime::Runtime& app, const CatalogState& state,
                                                            const std::vector<std::int64_t>& asset_ids);

}  // namespace lumora::editing
