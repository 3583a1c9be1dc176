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
  // The number of levels below a base depends on the base: one under /mnt and /Volumes, two under
  // /media and /run/media, where a user's folder comes first. An empty component does not count as
  // a level, so "/media//a.jpg" has no volume.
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
  // Each base is given with its number of levels. With 1, the volume of "leer/a.jpg" is the folder
  // "leer", which exists but is no mount point, whereas /dev/shm is one.
  VolumeCheck check({{dir.path().string(), 1}, {"/dev", 1}});
  EXPECT_FALSE(check.available((dir.path() / "leer" / "a.jpg").string()));
  EXPECT_FALSE(check.available((dir.path() / "fehlt" / "a.jpg").string()));
  EXPECT_TRUE(check.available("/dev/shm/a.jpg"));
  EXPECT_TRUE(check.available("/home/a.jpg"));  // outside every base
  EXPECT_TRUE(read_mount_points().count("/proc"));
}

TEST(Volumes, TheMountTableGivesEachPathItsFileSystem) {
  // The fields before the lone dash vary in number: none, "shared:7" or "shared:7 master:2". The
  // file system type therefore has to be found from the dash and not by a fixed position.
  auto table = parse_mount_table(
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "kaputt\n"
      "40 28 0:50 / /mnt/nas rw shared:7 master:2 - cifs //nas/fotos rw\n"
      "41 28 0:51 / /media/anna/USB\\040Stick rw - vfat /dev/sdb1 rw\n"
      "42 40 0:52 / /mnt/nas/tief rw - fuse.sshfs host: rw\n"
      "43 28 0:53 / /mnt/nas2 rw - fuse.unbekannt x rw\n"
      "44 28 0:54 / /media/anna/Karte\r\v1\\011A rw - exfat /dev/sdc1 rw\n");
  // Seven lines give six entries: the malformed one is skipped without ending the parse and takes
  // up no index.
  ASSERT_EQ(table.size(), 6u);
  // \040 is the octal escape for a blank.
  EXPECT_EQ(table[2].point, "/media/anna/USB Stick");
  // The kernel escapes only blanks, tabs, line feeds and backslashes: other white space is the name's.
  EXPECT_EQ(table[5].point, "/media/anna/Karte\r\v1\tA");
  EXPECT_EQ(table[5].fstype, "exfat");
  // The deepest mount point above the path wins: "/mnt/nas/tief/x/a.jpg" lies below /, /mnt/nas
  // and /mnt/nas/tief, and gets the last. "/mnt/nas2" is not below "/mnt/nas", as whole components
  // are compared.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/a.jpg", "ext4"},
      {"/mnt/nas/a.jpg", "cifs"},
      {"/mnt/nas2/a.jpg", "fuse.unbekannt"},
      {"/mnt/nas/tief/x/a.jpg", "fuse.sshfs"},
      {"/media/anna/USB Stick/a.jpg", "vfat"},
      {"/mnt/nas", "cifs"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mount_entry_for(path, table)->fstype, type) << path;
  // Not even the root entry matches a relative path.
  EXPECT_EQ(mount_entry_for("relative", table), std::nullopt);

  for (const char* type :
       {"nfs", "nfs4", "cifs", "smb3", "smbfs", "davfs", "fuse.sshfs", "fuse.gvfsd-fuse", "afs"})
    EXPECT_EQ(volume_kind(type), VolumeKind::Network) << type;
  for (const char* type : {"ext4", "btrfs", "vfat", "exfat", "fuseblk", "tmpfs"})
    EXPECT_EQ(volume_kind(type), VolumeKind::Local) << type;
  // A type that is not recognised is neither local nor network. Names are case-sensitive, so "NFS"
  // is unknown while "nfs" is a network type.
  for (const char* type : {"fuse", "fuse.mergerfs", "9p", "", "NFS"})
    EXPECT_EQ(volume_kind(type), VolumeKind::Unknown) << type;
}

TEST(Volumes, AMadeUpMountTableStandsInForTheSystemsUntilItEnds) {
  {
    ScopedMountTable table("1 0 0:1 / /srv/x rw - nfs4 h:/ rw\n", {{"/srv", 1}});
    EXPECT_EQ(read_mount_table().size(), 1u);
    EXPECT_EQ(default_mount_bases().size(), 1u);
    // Only /srv/x is mounted, so /srv/y is unavailable. This also shows that the made-up bases are
    // in use: a path outside every base would count as available.
    EXPECT_FALSE(VolumeCheck().available("/srv/y/a.jpg"));
  }
  EXPECT_TRUE(read_mount_points().count("/proc"));
  EXPECT_EQ(default_mount_bases().size(), 4u);
}

}  // namespace
}  // namespace lumora::platform
