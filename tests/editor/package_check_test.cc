// Package completeness: the check of a set of package files, built byte by byte here, and which
// catalogued videos a package root answers as available.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/sqlite.h"
#include "editor/package_check.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "editor/waveform_files.h"
#include "media/media_test_support.h"
#include "platform/fs_watch.h"
#include "shell/dispatch_support.h"

namespace lumora::editor {
namespace {

namespace fs = std::filesystem;
using media::testing_support::LazyMedia;

// Shared by all tests of the program through the static. The 192x108 picture has the shape of the
// 320x180 video in info(); the 320x240 one serves as the frame with refused dimensions.
LazyMedia& pictures() {
  static LazyMedia media({
      {"frame.jpg", {"-f", "lavfi", "-i", "testsrc2=size=192x108", "-frames:v", "1"}},
      {"big.jpg", {"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1"}},
  });
  return media;
}

// A file that cannot be opened yields an empty string, not an error.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The eight characters of the mark, then each time as the eight bytes of a double in the machine's
// own order. Three times make 8 + 3 * 8 = 32 bytes.
std::string cutpoints(const std::vector<double>& values) {
  std::string out = "LMCUTS01";
  for (double v : values) out.append(reinterpret_cast<const char*>(&v), 8);
  return out;
}

// A waveform whose peaks are all the same; a peak above 1 or a duration that differs from the
// record's makes a damaged one.
std::string wave(double duration, float peak = 0.5f) {
  return editor_data::encode_wave({std::vector<float>(editor_data::kWavePeaks, peak), duration});
}

// The record is filled by position, so a change to the order of the fields in VideoEditInfo has to
// be followed here.
VideoEditInfo info(double duration = 30.0, bool has_audio = true) {
  return {duration, 25.0, 320, 180, has_audio, false, 0.0, std::nullopt, std::nullopt};
}

// A complete package of a 30 s video with sound.
PackageFiles video_package(const VideoEditInfo& record = info()) {
  PackageFiles files;
  files["video-info.json"] = video_info_json(record);
  // The parts take their duration from the record, so the package agrees with itself for any
  // record passed in. One without sound gets no waveform.
  if (record.has_audio) files["waveform.bin"] = wave(record.duration);
  files["cutpoints.bin"] = cutpoints({0.0, 10.0, record.duration});
  std::string frame = file_bytes(pictures().file("frame.jpg"));
  // File names come from the frame times, which depend on the duration. The same picture serves
  // for every frame.
  for (std::size_t i = 0; i < kFilmstripFrames; ++i)
    files[editor_data::Store::frame_name(filmstrip_frame_time(record.duration, i))] = frame;
  return files;
}

// The frame at index 7, counted from 0. The name is worked out for 30 s, so it fits packages built
// from the default record.
std::string frame_7() { return editor_data::Store::frame_name(filmstrip_frame_time(30.0, 7)); }

TEST(ValidateEditorPackage, EachFaultInTheOrderOfTheChecks) {
  // The untouched package has to pass first; otherwise the faults below would prove nothing.
  ASSERT_TRUE(validate_editor_package(video_package(), true));
  // Holds the record by value because the returned function runs later, when the caller's record
  // is gone.
  auto with_info = [](VideoEditInfo record) {
    return [record](PackageFiles& f) { f["video-info.json"] = video_info_json(record); };
  };
  // Changes one field of an otherwise good record, so the error can only come from that field.
  auto bad_info = [&](std::function<void(VideoEditInfo&)> change) {
    VideoEditInfo record = info();
    change(record);
    return with_info(record);
  };
  // `change` damages a complete package in place, and `error` is the exact message expected for
  // it.
  struct Case {
    const char* what;
    std::function<void(PackageFiles&)> change;
    std::string error;  // empty: the package passes
  };
  // Many cases sit right beside a limit. Spaces after the record keep it valid JSON, so its size
  // is the fault. A waveform 0.9 ms off passes and one 2 ms off does not. A last picture at -0.0
  // passes because it compares equal to 0. The oversized frame is no picture either, yet the size
  // error is expected, so size is checked before decoding.
  const std::vector<Case> cases = {
      {"no record", [](PackageFiles& f) { f.erase("video-info.json"); }, "Videoangaben fehlen"},
      {"record too large", [](PackageFiles& f) { f["video-info.json"] += std::string(65'537, ' '); },
       "Videoangaben zu groß"},
      {"record no JSON", [](PackageFiles& f) { f["video-info.json"] = "{"; },
       read_video_info("{").error_message()},
      {"duration 0", bad_info([](VideoEditInfo& r) { r.duration = 0; }), "Ungültige Videoangaben"},
      {"fps negative", bad_info([](VideoEditInfo& r) { r.fps = -25; }), "Ungültige Videoangaben"},
      {"height 0", bad_info([](VideoEditInfo& r) { r.height = 0; }), "Ungültige Videoangaben"},
      {"last picture at the end", bad_info([](VideoEditInfo& r) { r.last_frame_time = 30.0; }),
       "Ungültige Videoangaben"},
      {"last picture negative", bad_info([](VideoEditInfo& r) { r.last_frame_time = -0.1; }),
       "Ungültige Videoangaben"},
      {"last picture at -0", bad_info([](VideoEditInfo& r) { r.last_frame_time = -0.0; }), ""},
      {"no waveform", [](PackageFiles& f) { f.erase("waveform.bin"); }, "Wellenform fehlt"},
      {"silent video without waveform",
       [](PackageFiles& f) {
         // Both changes are needed: the missing waveform is accepted because the record says that
         // there is no sound.
         f.erase("waveform.bin");
         f["video-info.json"] = video_info_json(info(30.0, false));
       },
       ""},
      {"waveform short", [](PackageFiles& f) { f["waveform.bin"].pop_back(); }, "Ungültige Wellenform"},
      {"waveform magic", [](PackageFiles& f) { f["waveform.bin"][7] = '2'; }, "Ungültige Wellenform"},
      {"waveform 2 ms off", [](PackageFiles& f) { f["waveform.bin"] = wave(30.002); },
       "Ungültige Wellenformwerte"},
      {"waveform 1 ms off", [](PackageFiles& f) { f["waveform.bin"] = wave(30.0009); }, ""},
      {"peak above 1", [](PackageFiles& f) { f["waveform.bin"] = wave(30.0, 1.5f); },
       "Ungültige Wellenformwerte"},
      {"no cut points", [](PackageFiles& f) { f.erase("cutpoints.bin"); }, "Schnittpunkte fehlen"},
      {"cut points short",
       [](PackageFiles& f) {
         // Two times make 8 + 2 * 8 = 24 bytes; cutting to 20 leaves half of the second one.
         f["cutpoints.bin"] = cutpoints({0.0, 30.0}).substr(0, 20);
       },
       "Ungültige Schnittpunkte"},
      {"cut points ragged", [](PackageFiles& f) { f["cutpoints.bin"] += "x"; }, "Ungültige Schnittpunkte"},
      {"one cut point", [](PackageFiles& f) { f["cutpoints.bin"] = cutpoints({0.0}); },
       "Ungültige Schnittpunkte"},
      {"cuts not from 0",
       [](PackageFiles& f) {
         f["cutpoints.bin"] = cutpoints({0.5, 30.0});
       },
       "Ungültige Schnittpunktwerte"},
      {"cuts not to the end",
       [](PackageFiles& f) {
         f["cutpoints.bin"] = cutpoints({0.0, 29.0});
       },
       "Ungültige Schnittpunktwerte"},
      {"cuts not rising",
       [](PackageFiles& f) {
         // Equal neighbours are refused, so the times have to rise strictly.
         f["cutpoints.bin"] = cutpoints({0.0, 10.0, 10.0, 30.0});
       },
       "Ungültige Schnittpunktwerte"},
      {"cut beyond the end",
       [](PackageFiles& f) {
         // First and last value are right here. The fault sits in the middle, so checking the two
         // ends is not enough.
         f["cutpoints.bin"] = cutpoints({0.0, 31.0, 30.0});
       },
       "Ungültige Schnittpunktwerte"},
      {"14 frames", [](PackageFiles& f) { f.erase(frame_7()); }, "Filmstreifen unvollständig"},
      {"frame too large", [](PackageFiles& f) { f[frame_7()] = std::string(512'001, 'x'); },
       "Vorschaubild zu groß"},
      {"frame too wide", [](PackageFiles& f) { f[frame_7()] = file_bytes(pictures().file("big.jpg")); },
       "Ungültige Vorschaumaße"},
  };
  for (const Case& c : cases) {
    // A fresh package for each case, so that faults do not add up.
    PackageFiles files = video_package();
    c.change(files);
    auto checked = validate_editor_package(files, true);
    // A pass is turned into the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error_message(), c.error) << c.what;
  }
  // A frame that is no JPEG: the decoder's own text.
  PackageFiles broken = video_package();
  // The start and end marks of a JPEG are in place, so the fault comes to light in decoding. The
  // decoder words the message, hence the test asks just for some text.
  broken[frame_7()] = "\xFF\xD8 not a picture \xFF\xD9";
  auto checked = validate_editor_package(broken, true);
  ASSERT_FALSE(checked);
  EXPECT_FALSE(checked.error_message().empty());

  // Sound files need only their waveform, of any duration.
  EXPECT_EQ(validate_editor_package({}, false).error_message(), "Wellenform fehlt");
  EXPECT_TRUE(validate_editor_package({{"waveform.bin", wave(200.0)}}, false));
  EXPECT_EQ(validate_editor_package({{"waveform.bin", wave(-1.0)}}, false).error_message(),
            "Ungültige Wellenformwerte");
}

// Paths are compared part by part, not as text: "/a/b" is no match for "/a/bc", and a relative
// path does not equal the absolute one.
TEST(PathComponents, RepeatedAndTrailingSeparatorsDoNotCount) {
  EXPECT_TRUE(same_path_components("/a//b/", "/a/b"));
  EXPECT_TRUE(same_path_components("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path_components("a/b", "/a/b"));
  EXPECT_FALSE(same_path_components("/a/b", "/a/bc"));
}

// A catalogue on a fresh app-data folder and package files written for real source files.
class Availability : public ::testing::Test {
 protected:
  // The app's data goes into a folder of its own below the temporary one, apart from the source
  // files. With the full command table the tests can ask through the command itself.
  Availability()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {}
  void SetUp() override {
    // Remembered verdicts belong to the program, not to the fixture, and would otherwise carry
    // over from the test before.
    editor_data::clear_completeness_memory();
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    // The catalogue's state is fetched after initialize_app has succeeded, and the package root is
    // derived from it.
    state = app.try_state<CatalogState>();
    root = editor_data::root(*state);
  }

  // A source file with this modification time.
  std::string source(const std::string& name, std::int64_t seconds, long nanoseconds = 0,
                     const std::string& content = "bytes") {
    std::string path = dir.write(name, content);
    // The first entry is the access time, the second the modification time. Calling source() again
    // with the same name puts the same file into a new state.
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }
  void write_package(const std::string& path, const PackageFiles& files) {
    // The store belongs to the file's state at this moment, so a test sets content and time
    // through source() before it writes the package.
    auto store = std::move(editor_data::Store::make(root, path)).value();
    for (const auto& [name, bytes] : files) ASSERT_TRUE(store.write(name, bytes)) << name;
  }
  // Size and time come as JSON so that a test can store values of the wrong kind, such as a text
  // for the size.
  std::int64_t add_asset(const std::string& path, Json size, Json modified) {
    auto db = std::move(open_database(state->db_path)).value();
    db::Statement insert(db,
                         "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                         "VALUES(?1, 'x', 'mp4', ?2, ?3, 0)");
    insert.bind(1, path);
    auto bind = [&](int index, const Json& value) {
      // The JSON type picks the column type: 1.5 is stored as a real number and 5 as an integer.
      if (value.is_string())
        insert.bind(index, value.get<std::string>());
      else if (value.is_number_float())
        insert.bind(index, value.get<double>());
      else
        insert.bind(index, value.get<std::int64_t>());
    };
    bind(2, size);
    bind(3, modified);
    insert.run();
    // Has to be asked on the connection that did the insert, since the last row id is kept per
    // connection.
    return db.last_insert_rowid();
  }
  std::int64_t add_asset(const std::string& path, std::int64_t seconds) {
    // Takes the size from the disk, so the file must exist and still be in the state to be
    // catalogued. The time is passed separately and may differ on purpose.
    return add_asset(path, static_cast<std::int64_t>(fs::file_size(path)), seconds);
  }
  lumora::testing::Answer available(const Json& ids) {
    return lumora::testing::call(dispatcher, app, "editor_data_availability", {{"assetIds", ids}});
  }

  // Declared first because the app's paths are made from it; it is also destroyed last, after
  // everything that uses the folder.
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
  fs::path root;
};

TEST_F(Availability, OnlyVideosWithACompletePackageOfTheirCataloguedState) {
  auto complete = source("complete.mp4", 1'700'000'000);
  write_package(complete, video_package());
  auto silent = source("silent.mp4", 1'700'000'000);
  write_package(silent, video_package(info(30.0, false)));
  auto partial = source("partial.mp4", 1'700'000'000);
  PackageFiles fourteen = video_package();
  fourteen.erase(frame_7());
  write_package(partial, fourteen);
  auto unfinished = source("unfinished.mp4", 1'700'000'000);
  PackageFiles cut = video_package();
  // The frame is still there under its name, so counting files would not find the fault.
  cut[frame_7()].pop_back();  // no FF D9 at the end
  write_package(unfinished, cut);
  auto song = source("song.mp3", 1'700'000'000);
  write_package(song, {{"waveform.bin", wave(30.0)}});
  // In the last nanosecond of its second.
  auto late = source("late.mp4", 1'700'000'000, 999'999'999);
  write_package(late, video_package());

  auto a = add_asset(complete, 1'700'000'000);
  auto s = add_asset(silent, 1'700'000'000);
  auto p = add_asset(partial, 1'700'000'000);
  auto u = add_asset(unfinished, 1'700'000'000);
  auto m = add_asset(song, 1'700'000'000);
  // The catalogue holds whole seconds. The match works because the fraction of 0.999999999 s is
  // dropped; rounding would give 1'700'000'001.
  auto l = add_asset(late, 1'700'000'000);
  // The same file spelled with a doubled separator, catalogued with another second.
  auto other_second =
      add_asset(dir.path().string() + "//complete.mp4", fs::file_size(complete), 1'700'000'001);
  // An unknown id and a repeated one are mixed in on purpose.
  auto answer = available({a, s, p, u, m, l, 424242, other_second, a});
  ASSERT_TRUE(answer.ok) << answer.error();
  // The answer keeps the order of the request and repeats an id asked twice. The others are left
  // out without an error, among them the sound file, although its package is complete for a sound
  // file.
  EXPECT_EQ(answer.value, Json({a, s, l, a}));
  EXPECT_EQ(available(Json::array()).value, Json::array());

  // The remembered verdict follows the files: a frame removed, then written back.
  auto store = std::move(editor_data::Store::make(root, complete)).value();
  // The verdict on this package was positive a moment ago, so a remembered answer that is not
  // checked against the folder would show up here.
  fs::remove(store.folder() / frame_7());
  EXPECT_EQ(available({a}).value, Json::array());
  write_package(complete, video_package());
  EXPECT_EQ(available({a}).value, Json({a}));
}

TEST_F(Availability, OfTwoStatesOfAFileOnlyTheCataloguedOneCounts) {
  auto path = source("clip.mp4", 1'600'000'000, 0, "old");
  write_package(path, video_package());
  // Catalogued before the file changes, because the size is read from the disk: 3 bytes now, 5
  // after the next write.
  auto old_id = add_asset(path, 1'600'000'000);
  // The file changes; its new state has a package with only the record.
  path = source("clip.mp4", 1'600'000'500, 0, "newer");
  write_package(path, {{"video-info.json", video_info_json(info())}});
  auto new_id = add_asset(dir.path().string() + "//clip.mp4", fs::file_size(path), 1'600'000'500);
  // The file on disk is already in its new state, yet the old entry is the one that counts: the
  // catalogued size and time choose the package, not the present file.
  EXPECT_EQ(available({new_id, old_id}).value, Json({old_id}));
  write_package(path, video_package());
  // The second package does not replace the first; both states now have a complete one.
  EXPECT_EQ(available({new_id, old_id}).value, Json({new_id, old_id}));
}

TEST_F(Availability, ARecordRewrittenInPlaceIsReadAgain) {
  // Both files have the same size and time, so the path alone tells them apart.
  auto first = source("first.mp4", 1'700'000'000);
  auto second = source("second.mp4", 1'700'000'000);
  write_package(first, video_package());
  auto a = add_asset(first, 1'700'000'000);
  auto b = add_asset(second, 1'700'000'000);
  EXPECT_EQ(available({a, b}).value, Json({a}));
  // The same package now claims the other file (of the same size and second).
  auto store = std::move(editor_data::Store::make(root, first)).value();
  // The fingerprint stays that of the first file while the source names the second. The package
  // must then count for the second, so the path in the record decides.
  Json record = {{"fingerprint", store.fingerprint()}, {"format", 1}, {"source", second}};
  // Opening with trunc rewrites the same file instead of replacing it. The stream is a temporary
  // and closes at the end of the statement, so the next poll finds the full text. The spaces are
  // still valid JSON.
  std::ofstream(store.folder() / "source.json", std::ios::trunc) << record.dump() << "   ";
  EXPECT_EQ(available({a, b}).value, Json({b}));
  // With a record that cannot be parsed the package belongs to neither file, and the poll still
  // succeeds.
  std::ofstream(store.folder() / "source.json", std::ios::trunc) << "{";
  EXPECT_EQ(available({a, b}).value, Json::array());
}

// Every way a package can change between two polls, once with the root watched (the change must
// come from the watch's events) and once with no watches to spare (each poll looks at every record).
TEST_F(Availability, EveryChangeBetweenPollsIsSeenWithOrWithoutTheWatch) {
  // In the same temporary folder, so files can be renamed between here and the root, but beside
  // the app's data.
  const fs::path outside_root = dir.path() / "outside";
  fs::path outside;
  // Works the folder out from the source file as it is now, so it holds as long as the source is
  // left alone.
  auto folder_of = [&](const std::string& path) {
    return std::move(editor_data::Store::make(root, path)).value().folder();
  };
  // Writes the edited bytes back into the same file. A rename would put a new file in its place,
  // which is a case of its own below.
  auto rewrite = [](const fs::path& file, const std::function<void(std::string&)>& edit) {
    std::string bytes = file_bytes(file.string());
    edit(bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  // Zeroes the two end bytes of the picture and keeps its length, so the size gives nothing away.
  auto damage = [](std::string& jpeg) { jpeg[jpeg.size() - 2] = jpeg[jpeg.size() - 1] = 0; };
  // `before` and `after` say whether the video is answered as available on either side of the
  // change.
  struct Case {
    const char* what;
    std::function<void(const std::string& source)> make;  // nothing: a complete package
    std::function<void(const std::string& source)> change;
    bool before, after;
  };
  // The functions refer to `outside` and `root` by reference, so one table serves both rounds
  // although `outside` changes in between.
  const std::vector<Case> cases = {
      {"a frame rewritten in place, its size and modification time kept", nullptr,
       [&](const std::string& source) {
         const fs::path frame = folder_of(source) / frame_7();
         // Read before the rewrite and set back after it, since writing moves the time forward.
         // Size and modification time then look untouched.
         const auto modified = fs::last_write_time(frame);
         rewrite(frame, damage);
         fs::last_write_time(frame, modified);
       },
       true, false},
      {"a frame replaced by a damaged one", nullptr,
       [&](const std::string& source) {
         const fs::path frame = folder_of(source) / frame_7();
         // The damage is done outside the package, so inside it there is just a rename over the
         // old frame and no write.
         fs::copy_file(frame, outside / "damaged.jpg", fs::copy_options::overwrite_existing);
         rewrite(outside / "damaged.jpg", damage);
         fs::rename(outside / "damaged.jpg", frame);
       },
       true, false},
      {"the missing frame written",
       [&](const std::string& source) {
         PackageFiles fourteen = video_package();
         fourteen.erase(frame_7());
         write_package(source, fourteen);
       },
       [&](const std::string& source) { write_package(source, video_package()); }, false, true},
      {"a package made for the file", [](const std::string&) {},
       [&](const std::string& source) { write_package(source, video_package()); }, false, true},
      {"the record rewritten in place to name another file", nullptr,
       [&](const std::string& source) {
         // The new ending is as long as the old one, so the record keeps its size. It now names a
         // file that is not in the catalogue.
         rewrite(folder_of(source) / "source.json",
                 [&](std::string& record) { record.replace(record.rfind(".mp4"), 4, ".mov"); });
       },
       true, false},
      {"the record removed", nullptr,
       [&](const std::string& source) { fs::remove(folder_of(source) / "source.json"); }, true, false},
      {"the package folder removed", nullptr,
       [&](const std::string& source) { fs::remove_all(folder_of(source)); }, true, false},
      {"the package folder renamed in the root", nullptr,
       [&](const std::string& source) { fs::rename(folder_of(source), root / "renamed"); }, true, true},
      {"the package folder moved out of the root", nullptr,
       [&](const std::string& source) { fs::rename(folder_of(source), outside / "moved"); }, true, false},
      {"a frame with a second name elsewhere, written through that name",
       [&](const std::string& source) {
         write_package(source, video_package());
         fs::remove(outside / "linked.jpg");
         // Both names lead to the same file. The write below goes through the outer one, so the
         // frame's content changes while no name in the package folder is touched.
         fs::create_hard_link(folder_of(source) / frame_7(), outside / "linked.jpg");
       },
       [&](const std::string&) {
         // Opened for reading and writing so that the file is not emptied; then the last byte is
         // overwritten with 0.
         std::fstream(outside / "linked.jpg", std::ios::binary | std::ios::in | std::ios::out)
             .seekp(-1, std::ios::end)
             .put('\0');
       },
       true, false},
      {"a record that is a link, its target rewritten",
       [&](const std::string& source) {
         write_package(source, video_package());
         const fs::path record = folder_of(source) / "source.json";
         // The record itself moves out and a link takes its place. Rewriting the target later
         // changes nothing in the package folder.
         fs::rename(record, outside / "record.json");
         fs::create_symlink(outside / "record.json", record);
       },
       [&](const std::string&) { std::ofstream(outside / "record.json", std::ios::trunc) << "{}"; }, true,
       false},
      {"lost events (the kernel's queue ran over), then a frame rewritten",
       [&](const std::string& source) {
         write_package(source, video_package());
         fs::create_directories(root / "busy");
       },
       [&](const std::string& source) {
         // Two names in turn produce a flood of events without filling the folder. The frame is
         // changed after the flood, so its own event may be among the lost ones.
         for (int i = 0; i < 20'000; ++i) std::ofstream(root / "busy" / ("f" + std::to_string(i % 2)));
         rewrite(folder_of(source) / frame_7(), [](std::string& jpeg) { jpeg.pop_back(); });
       },
       true, false},
      {"the folder above the root replaced, the catalogue moved along", nullptr,
       [&](const std::string&) {
         // The parent of the root moves away with the packages in it. A new empty root is made at
         // the old path and everything beside the old root is moved back, so the catalogue still
         // opens but has no packages.
         const fs::path above = root.parent_path(), old = outside / "old-data";
         fs::rename(above, old);
         fs::create_directories(root);
         for (const auto& entry : fs::directory_iterator(old))
           if (entry.path().filename() != root.filename())
             fs::rename(entry.path(), above / entry.path().filename());
       },
       true, false},
      {"the root replaced by another folder", nullptr,
       [&](const std::string&) {
         // The path exists again right away, now as an empty folder, so looking at whether the
         // root is there would not reveal the change.
         fs::rename(root, outside / "old-root");
         fs::create_directories(root);
       },
       true, false},
  };
  for (bool watched : {true, false}) {
    // No value means the default budget; 0 leaves no watch to use and forces the round without
    // them.
    editor_data::set_package_watch_budget(watched ? std::nullopt : std::optional<std::size_t>(0));
    // A folder for each round, since what the first round moved out would be in the way of the
    // second.
    outside = outside_root / (watched ? "watched" : "not-watched");
    fs::create_directories(outside);
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (watched ? ", watched" : ", not watched"));
      editor_data::clear_completeness_memory();
      // The name differs by case and by round, because catalogue entries stay in the database from
      // one case to the next.
      const std::string path =
          source("case" + std::to_string(n++) + (watched ? "w" : "u") + ".mp4", 1'700'000'000);
      if (c.make)
        c.make(path);
      else
        write_package(path, video_package());
      const auto id = add_asset(path, 1'700'000'000);
      const Json before = c.before ? Json({id}) : Json::array();
      EXPECT_EQ(available({id}).value, before);
      // The change has to come after the watches are in place, or the watched round would not test
      // their events. The poll that follows checks that the verdict still stands then.
      ASSERT_TRUE(editor_data::wait_for_package_watches(std::chrono::seconds(30)));
      // Only a local file system reports every change; elsewhere both rounds look at every record.
      EXPECT_EQ(editor_data::watching_packages(root),
                watched && platform::reports_every_change(root.string()));
      EXPECT_EQ(available({id}).value, before);
      c.change(path);
      // Asked straight after the change with no pause, so the very next poll has to see it.
      EXPECT_EQ(available({id}).value, c.after ? Json({id}) : Json::array());
      // Clears what the lost-events case left behind; for the other cases there is nothing to
      // remove.
      fs::remove_all(root / "busy");
    }
  }
  // The budget is shared by the whole program, so the default is put back for later tests.
  editor_data::set_package_watch_budget(std::nullopt);
}

TEST_F(Availability, TheFirstThousandIdsAndDatabaseFaults) {
  auto path = source("clip.mp4", 1'700'000'000);
  write_package(path, video_package());
  auto id = add_asset(path, 1'700'000'000);
  Json ids = Json::array();
  // The filler ids are not in the catalogue. The real id is number 1001 and is not looked at; with
  // one filler erased it is number 1000 and counts.
  for (int i = 0; i < 1000; ++i) ids.push_back(999'999);
  ids.push_back(id);
  EXPECT_EQ(available(ids).value, Json::array());
  ids.erase(ids.begin());
  EXPECT_EQ(available(ids).value, Json({id}));

  // None of these files exists, which is why size and time are passed in directly. The faults are
  // a text as size, a negative size and a time with a fraction.
  auto text_size = add_asset(path + ".a", "five", 1'700'000'000);
  auto negative = add_asset(path + ".b", -5, 1'700'000'000);
  auto real_time = add_asset(path + ".c", 5, 1.5);
  for (auto broken : {text_size, negative, real_time}) {
    // The good id is in the request too, but one broken row fails the whole answer instead of
    // being skipped.
    auto answer = available({id, broken});
    EXPECT_FALSE(answer.ok) << broken;
    EXPECT_FALSE(answer.error().empty());
  }
}

}  // namespace
}  // namespace lumora::editor
