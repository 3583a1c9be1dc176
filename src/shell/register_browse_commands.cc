/*
 * Registers the commands that list, count and look up assets. ScopeSpec stands in for arg wherever
 * a command takes a filter: it gathers ten top-level arguments of the call into one AssetScope,
 * which list_assets, list_asset_ids, count_assets and asset_stats share. All entries run on the
 * command thread, the inline ones included, since the dispatcher treats both kinds alike.
 */
#include "browse/asset_listing.h"
#include "browse/asset_lookup.h"
#include "shell/command.h"

namespace lumora::shell {
namespace {

// The scope keys arrive as top-level arguments; they decode one by one, in this order, and the first
// one that fails names itself in the framework's message.
struct ScopeSpec {
  using stored = browse::AssetScope;
  Result<stored> decode(Call& c) const {
    browse::AssetScope s;
    std::optional<bool> collection_all;
    std::optional<bool> include_subfolders;
    std::optional<Error> failure;
    // Once failure is set, later calls return without decoding. If collectionId and timeKey are
    // both malformed, the error kept is the one for collectionId.
    auto take = [&](auto spec, auto& field) {
      if (failure) return;
      auto value = spec.decode(c);
      if (value) {
        field = std::move(value).value();
      } else {
        failure = value.error();
      }
    };
    // The query is the one key that must be present; the others are optional types.
    take(arg<std::string>("query"), s.query);
    take(arg<std::optional<std::int64_t>>("collectionId"), s.collection_id);
    take(arg<std::optional<bool>>("collectionAll"), collection_all);
    take(arg<std::optional<std::string>>("folderPath"), s.folder_path);
    take(arg<std::optional<bool>>("includeSubfolders"), include_subfolders);
    take(arg<std::optional<std::string>>("timeKey"), s.time_key);
    take(arg<std::optional<std::string>>("locationKey"), s.location_key);
    take(arg<std::optional<std::vector<std::int64_t>>>("assetIds"), s.asset_ids);
    take(arg<std::optional<std::vector<std::string>>>("aspectRatios"), s.aspect_ratios);
    take(arg<std::optional<std::vector<std::string>>>("mediaTypes"), s.media_types);
    if (failure) return *failure;
    // These two get a definite value when the page leaves them out: a call with only query and
    // folderPath ends with collection_all false and include_subfolders true, so subfolders are
    // included unless the page says otherwise.
    s.collection_all = collection_all.value_or(false);
    s.include_subfolders = include_subfolders.value_or(true);
    return s;
  }
  static const browse::AssetScope& pass(const stored& v) { return v; }
  // Must name the same keys that decode takes; a key added there belongs here too.
  std::vector<std::string_view> arg_keys() const {
    return {"query",   "collectionId", "collectionAll", "folderPath",   "includeSubfolders",
            "timeKey", "locationKey",  "assetIds",      "aspectRatios", "mediaTypes"};
  }
};

}  // namespace

void register_browse_commands(CommandTable& table) {
  table.add_sync("list_assets",
                 handler(&browse::list_assets, arg<std::int64_t>("offset"), arg<std::int64_t>("limit"),
                         ScopeSpec{}, arg<std::string>("sortOrder"), state()));
  table.add_sync("list_asset_ids",
                 handler(&browse::list_asset_ids, ScopeSpec{}, arg<std::optional<std::string>>("sortOrder"),
                         arg<std::optional<std::int64_t>>("maxResults"), state()));
  table.add_inline("count_assets", handler(&browse::count_assets, ScopeSpec{}, state()));
  table.add_inline("asset_stats", handler(&browse::asset_stats, ScopeSpec{}, state()));
  table.add_sync("asset_data", handler(&browse::asset_data, arg<std::int64_t>("id"), state()));
  table.add_sync("asset_data_for_path",
                 handler(&browse::asset_data_for_path, arg<std::string>("path"), state()));
  // includeSubfolders is required here; the default of true applies only to ScopeSpec.
  table.add_sync("list_folder_asset_order",
                 handler(&browse::list_folder_asset_order, arg<std::string>("folderPath"),
                         arg<bool>("includeSubfolders"), state()));
}

}  // namespace lumora::shell
