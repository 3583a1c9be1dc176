// The server check script's reply: refused with a reason, or read with exactly one entry per
// mapping and a host name without surrounding white space.
#include "fuzz.h"
#include "remote/check_reply.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {"LMSERVERCHECK1\nbmFzCg==\nL3Vzci9iaW4vZmZtcGVn\nL3Vzci9iaW4vZmZwcm9iZQ==\nOK\nOK\n",
          "LMSERVERCHECK1\r\nbmFz\r\n\r\n\r\nOK\r\nOrdnerzuordnung stimmt nicht \xc3\xbc"
          "berein\r\n",
          "LMSERVERCHECK1\nbmFz!\n",
          "LMSERVERCHECK1\n/w==\n\n\nOK\n",
          "LMSERVERCHECK2\n",
          "LMSERVERCHECK1",
          "\xff"};
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  if (size == 0) return 0;
  // The first byte picks how many mappings the check had.
  const std::size_t mappings = data[0] % 4;
  auto check = remote::remote_video_export::read_check_reply(fuzz::text_of(data + 1, size - 1), mappings);
  if (!check) {
    if (check.error_message().empty()) fuzz::fail("a refusal without a reason");
    return 0;
  }
  if (check->mappings.size() != mappings) fuzz::fail("a mapping count other than the check's");
  if (!check->hostname.empty() && (check->hostname.front() == ' ' || check->hostname.back() == '\n'))
    fuzz::fail("a host name with white space around it");
  (void)Json(*check).dump();
  return 0;
}
