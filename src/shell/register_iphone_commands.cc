/*
 * Registers listing, thumbnails, download and deletion for files on a connected phone. Each
 * command passes through a thin wrapper that hands its arguments to the import code and returns
 * the result unchanged, errors included. All four name the blocking pool, although their kinds
 * differ.
 */
#include "import/iphone_import.h"
#include "shell/command.h"

namespace lumora::shell {

namespace {

Result<import::IPhoneListing> iphone_list_files_now(CatalogState& state) {
  return import::iphone_list_files(state);
}

Result<std::string> iphone_thumbnail_now(std::string item_id, std::uint32_t width, std::uint32_t height) {
  return import::iphone_thumbnail(item_id, width, height);
}

// The wrapper owns the ids, destination and optional file list until the call returns, so the
// import code can read them for the whole download. A missing file list is passed on as an empty
// optional.
Result<std::uint64_t> iphone_download_files_now(std::vector<std::string> item_ids, std::string destination,
                                                std::optional<std::vector<import::IPhoneFile>> files,
                                                CatalogState& state) {
  return import::iphone_download_files(item_ids, destination, files, state);
}

Result<std::uint64_t> iphone_delete_files_now(std::vector<std::string> item_ids) {
  return import::iphone_delete_files(item_ids);
}

}  // namespace

// The thumbnail and the deletion wait on the phone for up to 45 s and 105 s: they keep their kinds but
// leave the command thread, so the other commands stay answered meanwhile.
void register_iphone_commands(CommandTable& table) {
  table.add_async("iphone_list_files", handler(&iphone_list_files_now, state()), Pool::Blocking);
  table.add_sync("iphone_thumbnail",
                 handler(&iphone_thumbnail_now, arg<std::string>("itemId"), arg<std::uint32_t>("width"),
                         arg<std::uint32_t>("height")),
                 Pool::Blocking);
  table.add_async("iphone_download_files",
                  handler(&iphone_download_files_now, arg<std::vector<std::string>>("itemIds"),
                          arg<std::string>("destination").nul_refused_by_command(),
                          arg<std::optional<std::vector<import::IPhoneFile>>>("files"), state()),
                  Pool::Blocking);
  // Inline by kind, yet the pool argument keeps the deletion off the command thread.
  table.add_inline("iphone_delete_files",
                   handler(&iphone_delete_files_now, arg<std::vector<std::string>>("itemIds")),
                   Pool::Blocking);
}

}  // namespace lumora::shell
