// Which folder names a removable volume, and whether it is mounted now.
#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace lumora::platform {
namespace {

TEST(Volumes, TheVolumeFolderOfAPath) {
  const auto& bases = default_mount_bases();
  struct Case {
    const char* path;
    std::optional<std::string> volume;
  };
  const Case cases[] = {
      {"/media/anna/USB Stick/Fotos/a.jpg", "/media/anna/USB Stick"},
      {"/run/media/anna/Platte/a.jpg", "/run/media/anna/Platte"},
      {"/media/anna", std::nullopt},  // a user's folder, not yet a volume
      {"/mnt/nas/a.jpg", "/mnt/nas"},
      {"/mnt/nas", "/mnt/nas"},
      {"/Volumes/Karte/DCIM", "/Volumes/Karte"},
      {"/mnt", std::nullopt},
      {"/mntx/a.jpg", std::nullopt},  // whole components only
      {"/home/anna/mnt/a.jpg", std::nullopt},
      {"/media//a.jpg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_folder_of(c.path, bases), c.volume) << c.path;
}

TEST(Volumes, AFolderLeftBehindIsNotAVolumeButAMountPointIs) {
  lumora::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "leer");
  VolumeCheck check({{dir.path().string(), 1}, {"/dev", 1}});
  EXPECT_FALSE(check.available((dir.path() / "leer" / "a.jpg").string()));
  EXPECT_FALSE(check.available((dir.path() / "fehlt" / "a.jpg").string()));
  EXPECT_TRUE(check.available("/dev/shm/a.jpg"));
  EXPECT_TRUE(check.available("/home/a.jpg"));  // outside every base
  EXPECT_TRUE(read_mount_points().count("/proc"));
}

}  // namespace
}  // namespace lumora::platform
