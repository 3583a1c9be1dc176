// A reply of the music player's sync service, as pairing, pull and publish read it: accepted or
// refused with a message; the playlists of an accepted state name no "favs", no empty name and no
// url that is not tagged with them; merging a playlist twice gives what merging it once gave.
#include <algorithm>

#include "collections/trackloom_state.h"
#include "fuzz.h"

namespace lumora::fuzz {

// The seeds mix refusals with odd but parseable states: "ok" as a string, a page of HTML, a
// revision written as 5.0 and one at the lowest signed 64-bit value. The largest one lists "x"
// under "Party" in tagOrder although trackTags has no such url, repeats "b", and gives "e" a
// number where a list belongs.
std::vector<std::string> seeds() {
  return {
      R"({"ok":true,"token":"t-1"})",
      R"({"ok":false,"error":"Code abgelaufen"})",
      R"({"ok":"true"})",
      R"(<html>500</html>)",
      R"({"ok":true,"state":{"revision":5.0,"data":{}}})",
      R"({"ok":true,"state":{"revision":-9223372036854775808,"data":[]}})",
      R"({"ok":true,"state":{"revision":3,"data":{"playlistOrder":[" Party ","favs","",1],)"
      R"("tagOrder":{"Chill":["c"],"Party":["b","x","a","b"],"favs":[]},)"
      R"("trackTags":{"a":["Party"],"b":["Party","Chill"],"c":["Chill"],"d":[],"e":7},)"
      R"("trackCuePoints":{"a":{"leadingSilenceSeconds":1}},"trackLoudness":{"b":{"gainDb":-3}},"x":{"z":1,"a":2}}}})",
      R"({"ok":true,"state":{"revision":1,"data":{"trackTags":[],"tagOrder":"x"}}})",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  using collections::SyncJson;
  auto reply = collections::read_trackloom_reply(fuzz::text_of(data, size), "abgelehnt");
  if (!reply) return 0;
  (void)collections::trackloom_pull_revision(*reply);
  auto state = collections::trackloom_state_data(*reply);
  if (!state) return 0;
  const SyncJson& document = **state;
  auto names = collections::trackloom_playlist_names(document);
  for (const auto& name : names) {
    if (name.empty() || name == "favs") fuzz::fail("a playlist named empty or favs");
    // A const document must not be indexed with a key it lacks, so contains is asked first and a
    // null pointer stands for a missing "trackTags".
    const SyncJson* tags =
        document.is_object() && document.contains("trackTags") ? &document["trackTags"] : nullptr;
    for (const auto& url : collections::trackloom_playlist_urls(document, name)) {
      if (!tags || !tags->is_object() || !tags->contains(url)) fuzz::fail("a url without a tag");
    }
  }
  if (!document.is_object()) return 0;
  // "audio/a.mp3" comes twice, the second time without values, so the merge also meets a repeated
  // url.
  std::vector<collections::ExportedPlaylistTrack> tracks = {{"audio/a.mp3", 0.5, 1.5, -2.0},
                                                            {"audio/b.mp3", std::nullopt, std::nullopt, 1.0},
                                                            {"audio/a.mp3", {}, {}, {}}};
  // The merge edits its argument in place; the copies keep the state before and after the first
  // merge for comparison.
  SyncJson once = document;
  // The first merge may refuse a state, but once it has accepted one, the second has to accept the
  // result.
  if (!collections::merge_trackloom_playlist(once, "Party", tracks)) return 0;
  SyncJson twice = once;
  if (!collections::merge_trackloom_playlist(twice, "Party", tracks))
    fuzz::fail("a merge that fails the second time");
  if (twice != once) fuzz::fail("a second merge changed the state");
  // Indexing a missing key here inserts null, and null counts as empty, so an absent
  // "playlistOrder" fails too.
  if (once["playlistOrder"].empty() || once["playlistOrder"][0] != "Party")
    fuzz::fail("the playlist is not first");
  for (const auto& [url, names] : once["trackTags"].items())
    if (!names.is_array() || names.empty()) fuzz::fail("an empty tag entry survived the merge");
  // dump throws on a string that is not UTF-8; the catch turns that into a reported failure.
  try {
    (void)once.dump();
  } catch (const std::exception&) {
    fuzz::fail("a merged state that cannot be written");
  }
  return 0;
}
