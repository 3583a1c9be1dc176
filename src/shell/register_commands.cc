// The one place that gathers every feature's commands. A feature adds its declaration and its call.
#include "shell/command.h"

namespace lumora::shell {

// These declarations take the place of a header, so the compiler cannot compare them with the
// definitions in the other source files. Each must keep the namespace, name and parameter type of
// its definition. If one side changes alone, C++ sees a different function and the build fails
// only at link time, when the call below finds no definition.
void register_shell_commands(CommandTable& table);
void register_catalog_state_commands(CommandTable& table);
void register_effect_preset_commands(CommandTable& table);
void register_rotate_commands(CommandTable& table);
void register_browse_commands(CommandTable& table);
void register_browse_tree_commands(CommandTable& table);
void register_window_commands(CommandTable& table);
void register_media_commands(CommandTable& table);
void register_media_server_commands(CommandTable& table);
void register_editor_commands(CommandTable& table);
void register_audio_edit_commands(CommandTable& table);
void register_video_edit_commands(CommandTable& table);
void register_remote_commands(CommandTable& table);
void register_catalog_file_commands(CommandTable& table);
void register_import_commands(CommandTable& table);
// Unlike a plain registration, this one also installs the function that stops folder watches, so
// calling it has an effect outside the table it is given.
void register_folder_watch_commands(CommandTable& table);
void register_iphone_commands(CommandTable& table);
void register_thumbnail_commands(CommandTable& table);
void register_uninstall_commands(CommandTable& table);
void register_similar_image_commands(CommandTable& table);
void register_place_commands(CommandTable& table);
void register_catalog_merge_commands(CommandTable& table);
void register_dialog_commands(CommandTable& table);
void register_editing_commands(CommandTable& table);
void register_file_move_commands(CommandTable& table);
void register_collection_commands(CommandTable& table);
void register_collection_export_commands(CommandTable& table);
void register_trash_commands(CommandTable& table);
void register_slideshow_commands(CommandTable& table);
void register_trackloom_commands(CommandTable& table);
void register_conversion_commands(CommandTable& table);
void register_audio_analysis_commands(CommandTable& table);
void register_panorama_commands(CommandTable& table);
void register_image_map_commands(CommandTable& table);
void register_crop_commands(CommandTable& table);
void register_image_effect_commands(CommandTable& table);
void register_api_key_commands(CommandTable& table);
void register_openai_model_commands(CommandTable& table);
void register_openai_commands(CommandTable& table);
void register_affinity_commands(CommandTable& table);

// Starts with an empty table and passes the same object by reference through every registration,
// in the order of the declarations above. A feature whose call is left out still compiles and
// links, but its commands are absent from the result. Each run builds a separate table.
CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_catalog_state_commands(table);
  register_effect_preset_commands(table);
  register_rotate_commands(table);
  register_browse_commands(table);
  register_browse_tree_commands(table);
  register_window_commands(table);
  register_media_commands(table);
  register_media_server_commands(table);
  register_editor_commands(table);
  register_audio_edit_commands(table);
  register_video_edit_commands(table);
  register_remote_commands(table);
  register_catalog_file_commands(table);
  register_import_commands(table);
  register_folder_watch_commands(table);
  register_iphone_commands(table);
  register_thumbnail_commands(table);
  register_uninstall_commands(table);
  register_similar_image_commands(table);
  register_place_commands(table);
  register_catalog_merge_commands(table);
  register_dialog_commands(table);
  // Also registers open_assets_with and open_asset_with, whose functions live in the affinity
  // namespace. Look there, not in the affinity registration, when changing those two.
  register_editing_commands(table);
  register_file_move_commands(table);
  register_collection_commands(table);
  // Collection export and import have a registration of their own, so dropping this call would
  // leave the collection tree commands in place.
  register_collection_export_commands(table);
  register_trash_commands(table);
  register_slideshow_commands(table);
  register_trackloom_commands(table);
  register_conversion_commands(table);
  register_audio_analysis_commands(table);
  register_panorama_commands(table);
  register_image_map_commands(table);
  register_crop_commands(table);
  register_image_effect_commands(table);
  register_api_key_commands(table);
  register_openai_model_commands(table);
  register_openai_commands(table);
  register_affinity_commands(table);
  // The local table is returned by name, so it is moved or built in place where its type allows,
  // and the caller owns the result.
  return table;
}

}  // namespace lumora::shell
