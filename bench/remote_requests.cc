// File-server requests against a real sshd on loopback (run through tests/remote/with-sshd, which the
// generated bench_remote does), each against a floor doing the same mandatory work: the same ssh
// with the same arguments, fed the identical script bytes, its standard output read to the end by a
// plain loop. Runs alternate; the medians of 7 are compared.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/uuid.h"
#include "remote/server_check.h"
#include "remote/shell_quote.h"
#include "remote/ssh_transport.h"
#include "remote/worker_request.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::remote;
using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) {
    std::fprintf(stderr, "bench_remote: %s missing; run it through tests/remote/with-sshd\n", name);
    std::exit(2);
  }
  return value;
}

// The floor: the program with the arguments, the script written whole, standard output read to its
// end by a plain loop; the number of bytes read.
std::size_t floor_run(const platform::Command& command, const std::string& script) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> argv = command.argv();
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < script.size()) {
      ssize_t n = ::write(in[1], script.data() + done, script.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  std::size_t total = 0;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(out[0]);
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return total;
}

double seconds(const std::function<void()>& work) {
  const auto began = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - began).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Alternating runs of ours and the floor, medians of 7; the ratio ours / floor.
double compare(const char* what, const std::function<void()>& ours, const std::function<void()>& floor) {
  ours();  // warm: the first connection pays for the key exchange cache and page faults
  floor();
  std::vector<double> a, b;
  for (int i = 0; i < 7; ++i) {
    a.push_back(seconds(ours));
    b.push_back(seconds(floor));
  }
  const double ratio = median(a) / median(b);
  std::printf("%-44s ours %8.1f ms  floor %8.1f ms  ratio %.3f\n", what, median(a) * 1e3, median(b) * 1e3,
              ratio);
  return ratio;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void parallel(int count, const std::function<void()>& work) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(work);
  for (auto& t : threads) t.join();
}

}  // namespace

int main() {
  const std::string port = env("LUMORA_SSHD_PORT");
  const std::string user = env("LUMORA_SSHD_USER");
  const fs::path share = env("LUMORA_SSHD_FOLDER");
  const std::string config = env("LUMORA_SSH_TEST_CONFIG");

  // Both sides reach the server through the same one-line exec of /usr/bin/ssh with the bench's client
  // configuration.
  const fs::path ssh = share.parent_path() / "bench-ssh";
  std::ofstream(ssh) << "#!/bin/sh\nexec /usr/bin/ssh -F '" << config << "' \"$@\"\n";
  fs::permissions(ssh, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  set_ssh_program_for_testing(ssh.string());

  remote_video_export::Server server;
  server.id = "bench";
  server.name = "Bench";
  server.enabled = true;
  server.host = "127.0.0.1";
  server.port = static_cast<std::uint16_t>(std::stoi(port));
  server.user = user;
  server.analysis_root = (share / "jobs").string();
  server.mappings.push_back({share.string(), share.string()});
  const platform::Command command = ssh_command(server.host, server.user, server.port);

  // A worker check, and the identical shell program for the floor.
  const Json check = {{"action", "check"}, {"root", server.analysis_root}};
  const std::string check_program =
      remote_editor::shell_program(shell_quote(remote_editor::launcher_text()), base64_encode(check.dump()));
  std::printf("load average: ");
  std::fflush(stdout);
  std::system("cut -d' ' -f1-3 /proc/loadavg");
  const double request_ratio = compare(
      "worker check request",
      [&] {
        (void)remote_editor::request(server, Json{{"action", "check"}}).value();
      },
      [&] { floor_run(command, check_program); });
  compare(
      "  (for information) vs bare ssh host true",
      [&] {
        (void)remote_editor::request(server, Json{{"action", "check"}}).value();
      },
      [&] { floor_run(command, "true\n"); });

  // A reply of 30,000,000 bytes.
  const fs::path big = share / "reply.bin";
  {
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, 'x');
    for (std::size_t left = kRequestReplyCap; left > 0; left -= std::min(left, block.size()))
      out.write(block.data(), static_cast<std::streamsize>(std::min(left, block.size())));
  }
  ::chmod(big.c_str(), 0644);
  const std::string cat = "cat " + shell_quote(big.string()) + "\n";
  const long rss_before = rss_kib();
  long rss_growth = 0;
  const double reply_ratio = compare(
      "30,000,000-byte reply",
      [&] {
        auto reply = run_ssh_script(command, cat, kRequestTimeLimit, kRequestReplyCap);
        if (!reply || reply->size() != kRequestReplyCap) std::abort();
        rss_growth = std::max(rss_growth, rss_kib() - rss_before);
      },
      [&] { floor_run(command, cat); });
  std::printf("  client RSS growth while holding the reply: %.1f MB\n", rss_growth / 1024.0);
  fs::remove(big);

  const double parallel_ratio = compare(
      "16 parallel worker checks",
      [&] { parallel(16, [&] {
              (void)remote_editor::request(server, Json{{"action", "check"}}).value();
            }); },
      [&] { parallel(16, [&] { floor_run(command, check_program); }); });

  // The server check with 4 mappings; the floor runs the same script over probes of its own.
  remote_video_export::Server four = server;
  four.mappings.clear();
  for (int i = 0; i < 4; ++i) {
    const fs::path folder = share / ("m" + std::to_string(i));
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    four.mappings.push_back({folder.string(), folder.string()});
  }
  const auto floor_check = [&] {
    std::vector<remote_video_export::ProbeBlock> blocks;
    std::vector<fs::path> probes;
    for (const auto& m : four.mappings) {
      const std::string nonce = new_uuid_string();
      probes.push_back(fs::path(m.local_root) / (".lumora-pruefung-" + nonce));
      std::ofstream(probes.back()) << nonce;
      ::chmod(probes.back().c_str(), 0666);
      blocks.push_back({probes.back().string(), nonce});
    }
    floor_run(command, remote_video_export::check_script("", "", blocks));
    for (const auto& p : probes) {
      fs::remove(p);
      fs::remove(p.string() + ".checked");
    }
  };
  const double check_ratio = compare(
      "server check, 4 mappings",
      [&] {
        auto result = remote_video_export::check_server(four);
        if (!result) std::abort();
      },
      floor_check);

  const bool ok = request_ratio <= 1.05 && reply_ratio <= 1.05 && rss_growth <= 35 * 1024 &&
                  parallel_ratio <= 1.1 && check_ratio <= 1.1;
  std::printf("%s\n",
              ok ? "within bounds" : "OUT OF BOUNDS (1.05 request and reply, 35 MB, 1.1 parallel and check)");
  return 0;
}
