// The part of every harness that is not its reader: the seed writer and the scratch folder.
//
// With LUMORA_FUZZ_SEEDS=DIR in its environment a harness writes its seeds() into DIR (seed-1,
// seed-2, …) and exits before fuzzing; the build makes each harness's seed corpus that way.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "fuzz.h"

namespace lumora::fuzz {
namespace {

struct Scratch {
  std::string path;
  Scratch() {
    std::error_code error;
    std::string base = std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
    if (const char* tmp = std::getenv("LUMORA_FUZZ_SCRATCH")) base = tmp;
    std::string pattern = base + "/lumora-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void write_seeds(const std::string& folder) {
  std::filesystem::create_directories(folder);
  int n = 0;
  for (const auto& seed : seeds()) {
    std::ofstream out(folder + "/seed-" + std::to_string(++n), std::ios::binary | std::ios::trunc);
    out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write seed %d into %s\n", n, folder.c_str());
      std::exit(1);
    }
  }
  std::printf("%d seeds in %s\n", n, folder.c_str());
}

}  // namespace

const std::string& scratch_folder() {
  static Scratch scratch;
  return scratch.path;
}

std::string write_scratch_file(std::string_view name, std::string_view bytes) {
  std::string path = scratch_folder() + "/" + std::string(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return path;
}

void fail(std::string_view what) {
  std::fprintf(stderr, "harness check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Harnesses without a set-up of their own get this one.
__attribute__((weak)) void setup() {}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("LUMORA_FUZZ_SEEDS")) {
    lumora::fuzz::write_seeds(folder);
    std::exit(0);
  }
  lumora::fuzz::setup();
  return 0;
}
