// The mount table of /proc/self/mountinfo, whose mount points carry the names users give their
// volumes: every line is read or passed over, and an entry the kernel writes back with its octal
// escapes reads as the same entry.
#include <cstdio>

#include "fuzz.h"
#include "platform/volumes.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "40 22 8:17 / /media/u/USB\\040Stick rw,nosuid shared:2 master:1 - vfat /dev/sdb1 rw\n",
      "41 22 0:50 / /run/media/u/a\\134b\\011c rw - fuse.sshfs u@h:/ rw\n",
      "42 22 0:51 / /mnt/x rw -\n43 22 0:52 / /mnt/y rw\n44 22\n",
      "45 22 0:53 / /mnt/\\777\\08\\0 rw - cifs //s/x rw\r\n",
  };
}

namespace {

// A field as the kernel writes it: blank, tab, line feed and backslash in octal.
std::string escaped(const std::string& field) {
  std::string out;
  for (char c : field) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      char code[5];
      std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace
}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  for (const auto& entry : platform::parse_mount_table(fuzz::text_of(data, size))) {
    if (entry.fstype.empty()) fuzz::fail("an entry without its file system type");
    // The kernel never writes an empty field or a NUL; such an entry cannot come back.
    if (entry.point.empty() || entry.point.find('\0') != std::string::npos ||
        entry.fstype.find_first_of(std::string(" \t\n\\\0", 5)) != std::string::npos)
      continue;
    auto again = platform::parse_mount_table("1 2 3:4 / " + fuzz::escaped(entry.point) + " rw - " +
                                             entry.fstype + " none rw\n");
    if (again.size() != 1 || again[0].point != entry.point || again[0].fstype != entry.fstype)
      fuzz::fail("an entry that reads differently when written again");
  }
  return 0;
}
