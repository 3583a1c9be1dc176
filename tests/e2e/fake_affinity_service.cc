// The fake photo-editor service as a process of its own, for the end-to-end scenarios and the
// benchmarks: prints "PORT <n>" first, then reads actions from standard input, one a line:
//   edit <path> | save <path> | close <path> | current <path> | other <path> | launch <path> | stop
// and watches the launch queue named by its one argument: the scenario's affinity.desktop appends
// each path it is started with, and the fake opens it as the editor would.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "testing/fake_affinity.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_affinity_service LAUNCH-QUEUE-FILE\n");
    return 2;
  }
  if (VIPS_INIT(argv[0])) return 1;
  lumora::testing::FakeAffinity fake;
  if (!fake.available()) {
    std::fprintf(stderr, "no IPv6 loopback here\n");
    return 77;
  }
  std::cout << "PORT " << fake.port() << std::endl;
  std::string queue = argv[1];
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    std::size_t seen = 0;
    while (!done) {
      std::ifstream in(queue);
      std::string line;
      std::size_t n = 0;
      while (std::getline(in, line)) {
        if (n++ >= seen && !line.empty()) fake.launch(line);
      }
      seen = std::max(seen, n);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    auto blank = line.find(' ');
    std::string action = line.substr(0, blank);
    std::string path = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (action == "stop") break;
    if (action == "edit") fake.edit(path);
    if (action == "save") fake.save(path);
    if (action == "close") fake.close_document(path);
    if (action == "current") fake.make_current(path);
    if (action == "other") fake.open_other(path);
    if (action == "launch") fake.launch(path);
    std::cout << "OK " << action << std::endl;
  }
  done = true;
  watcher.join();
  fake.stop();
  return 0;
}
