/*
 * Pins how names are sorted into media kinds: whole paths through the audio, video and HEIC
 * predicates, bare extensions through the lookups over the media table, and the texts built from
 * them, namely SQL lists, extracted extensions and MIME types. The table-driven tests print the
 * failing input, so a new rule usually needs just a new row. The last test leaves file types and
 * checks the random identifiers of core/uuid.h.
 */
#include "core/file_types.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>

#include "core/uuid.h"

namespace lumora {
namespace {

// Only the text after the last dot of the last path component counts, so "clip.mp4.part" is no
// video. A name whose sole dot comes first, as in ".mp4", has no extension, but "..flac" does
// because its last dot is the second character. Trailing "/" and "/." are dropped before the name
// is taken.
TEST(FileTypes, RecognisesByExactLowerCasedExtension) {
  struct Case {
    const char* path;
    bool audio, video, heic;
  } cases[] = {
      {"clip.MP4", false, true, false},
      {"clip.mp4.part", false, false, false},
      {".mp4", false, false, false},
      {"clip.", false, false, false},
      {"song.FLAC", true, false, false},
      {"song.flac/", true, false, false},
      {"/m/song.aiff/./", true, false, false},
      {"IMG_0001.HEIC", false, false, true},
      {"photo.heif", false, false, true},
      {"photo.heics", false, false, false},
      {"photo.avif", false, false, false},
      {"a/..", false, false, false},
      {"/", false, false, false},
      {"song.mp3 ", false, false, false},
      {"..flac", true, false, false},
      {"film.M2TS", false, true, false},
      {"bad\xff.mp3/x.\xffmp3", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_audio_file(c.path), c.audio) << c.path;
    EXPECT_EQ(is_video_file(c.path), c.video) << c.path;
    EXPECT_EQ(is_heic_file(c.path), c.heic) << c.path;
  }
}

// The argument is an extension here and not a path, so ".MP3" matches although a file called
// ".mp4" has none. What remains after the dots must match in full.
TEST(FileTypes, AudioExtensionIgnoresLeadingDots) {
  EXPECT_TRUE(is_audio_extension(".MP3"));
  EXPECT_TRUE(is_audio_extension("..flac"));
  EXPECT_TRUE(is_audio_extension("opus"));
  EXPECT_FALSE(is_audio_extension(""));
  EXPECT_FALSE(is_audio_extension("..."));
  EXPECT_FALSE(is_audio_extension("mp3 "));
  EXPECT_FALSE(is_audio_extension("mp"));
}

TEST(FileTypes, SupportedMediaExtensions) {
  struct Case {
    const char* extension;
    std::optional<MediaKind> kind;
  } cases[] = {
      {"JPG", MediaKind::Image},  {"jpeg", MediaKind::Image}, {"Af", MediaKind::Image},
      {"pct", MediaKind::Image},  {"MOV", MediaKind::Video},  {"m2ts", MediaKind::Video},
      {"FLAC", MediaKind::Audio}, {"sd2", MediaKind::Audio},  {".mp3", MediaKind::Audio},
      {"jpe", std::nullopt},      {"tmp", std::nullopt},      {"", std::nullopt},
      {"jpg ", std::nullopt},     {"j\xffpg", std::nullopt},  {"\xc4\xb0PG", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_kind_of_extension(c.extension), c.kind) << c.extension;
    EXPECT_EQ(is_supported_media_extension(c.extension), c.kind.has_value()) << c.extension;
  }
  // Counts the table as a whole: 15 + 12 + 10 = 37. An extension entered twice would leave the set
  // of distinct names smaller than that sum.
  std::map<MediaKind, int> per_kind;
  std::set<std::string_view> distinct;
  for (const auto& entry : media_extensions()) {
    ++per_kind[entry.kind];
    distinct.insert(entry.extension);
    EXPECT_EQ(media_kind_of_extension(entry.extension), entry.kind) << entry.extension;
  }
  EXPECT_EQ(distinct.size(), 37u);
  EXPECT_EQ(per_kind[MediaKind::Image], 15);
  EXPECT_EQ(per_kind[MediaKind::Audio], 12);
  EXPECT_EQ(per_kind[MediaKind::Video], 10);
}

TEST(FileTypes, SqlListKeepsTheTextOfExistingCatalogueIndexes) {
  // Catalogue files carry partial indexes over this list, and SQLite uses one only for a query
  // whose condition has the same text.
  EXPECT_EQ(extension_sql_list(MediaKind::Audio),
            "('mp3','m4a','aac','wav','aif','aiff','flac','ogg','opus','wma','alac','sd2')");
  // Order counts as much as membership, since moving one entry changes the text of the condition.
  EXPECT_EQ(extension_sql_list(MediaKind::Video),
            "('mp4','m4v','mov','avi','mkv','webm','mpg','mpeg','mts','m2ts')");
}

// Lower-casing touches ASCII letters only: "ÖL" becomes "Öl". A dot in a directory name is
// ignored, and an extension that is not valid UTF-8 gives an empty result.
TEST(FileTypes, ExtensionFromName) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {{"Photo.JPG", "jpg"}, {"archive.tar.GZ", "gz"}, {"README", ""},     {".bashrc", ""},
               {"name.", ""},        {"a/b.d/file", ""},       {"dir/Ä.ÖL", "Öl"}, {"x.\xff", ""}};
  for (const auto& c : cases) EXPECT_EQ(extension_from_name(c.name), c.ext) << c.name;
}

TEST(FileTypes, MimeTypesOfTheFrontEndAndMedia) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-abc.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/index-abc.css"), "text/css");
  EXPECT_EQ(mime_type_for("/assets/app-icon-x.PNG"), "image/png");
  EXPECT_EQ(mime_type_for("/Movies/clip.MOV"), "video/quicktime");
  EXPECT_EQ(mime_type_for("/Musik/track.m4a"), "audio/mp4");
  EXPECT_EQ(mime_type_for("/no-extension"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/odd.xyz"), "application/octet-stream");
}

TEST(NewUuidString, RandomVersionFour) {
  std::set<std::string> seen;
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 100; ++i) {
    std::string id = new_uuid_string();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  // A version 4 identifier carries 122 random bits, so a repeat among 100 points to the generator
  // and not to chance.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace lumora
