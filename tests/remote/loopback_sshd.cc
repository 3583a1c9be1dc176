/*
 * Runs one sshd per test process on demand and takes it down after the last test. get() builds the
 * server under a mutex and publishes it only once start() has returned, so no caller sees a
 * half-started one. start() makes the folder, picks the login account, generates both key pairs,
 * then tries ports in a loop: it writes the configurations, forks sshd and polls until a
 * connection succeeds. Destruction runs the other way: stop() ends and reaps the child before the
 * folder is deleted. Two environment variables set along the way carry the paths of the client
 * configuration and the client log.
 */
#include "loopback_sshd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kTestAccount = "lumora-ssh-test";

// A file that cannot be opened reads as an empty string, so an error message can include a log
// that was never created.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs a program to its end with its output into `log`; throws unless it exits with 0.
void run(const std::vector<std::string>& argv, const fs::path& log) {
  // The argument array is built before the fork, which leaves the child only system calls to make.
  // execv does not write to the strings, so the const_cast is harmless.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  // dup2 clears close-on-exec on the copies, so the program keeps its output while the original
  // descriptor closes. If execv fails, _exit(127) skips the parent's exit handlers and the check
  // below throws.
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed: " + read_text(log));
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The port is
// released again on return, so it is only likely to be free when sshd binds it.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// A completed TCP connect shows that something listens on the port; no SSH handshake is tried.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Function-local statics are built on first use, so they do not depend on the initialisation order
// of namespace-scope objects such as kEnvironment.
std::mutex& instance_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::unique_ptr<LoopbackSshd>& instance() {
  static std::unique_ptr<LoopbackSshd> server;
  return server;
}

class SshdEnvironment : public ::testing::Environment {
 public:
  // GoogleTest calls this after the last test. If no test asked for the server the pointer is null
  // and the reset does nothing.
  void TearDown() override {
    std::lock_guard lock(instance_mutex());
    instance().reset();
  }
};
// Registration happens during static initialisation, before the tests run. GoogleTest owns the
// environment and deletes it.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

}  // namespace

LoopbackSshd* LoopbackSshd::get(std::string* why) {
  std::lock_guard lock(instance_mutex());
  if (instance()) return instance().get();
  if (::access(kSshd, X_OK) != 0) {
    *why = "no sshd at /usr/sbin/sshd (scripts/install-deps installs openssh-server)";
    return nullptr;
  }
  // The constructor is private, so make_unique cannot be used. If start() throws, this local
  // pointer destroys the partial server and instance() stays empty, so the next call tries again.
  std::unique_ptr<LoopbackSshd> server(new LoopbackSshd());
  server->start();
  instance() = std::move(server);
  return instance().get();
}

// Without LUMORA_SOURCE_DIR the path is relative, so the tests must then run from the source root.
std::string LoopbackSshd::client() const {
  const char* source = std::getenv("LUMORA_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/remote/ssh-client";
}

std::string LoopbackSshd::client_log() const { return read_text(folder_ / "ssh-client.log"); }

remote::remote_video_export::Server LoopbackSshd::server(
    const std::vector<std::pair<std::string, std::string>>& mappings) const {
  remote::remote_video_export::Server s;
  s.id = "loopback";
  s.name = "Loopback";
  s.enabled = true;
  s.host = "127.0.0.1";
  s.port = static_cast<std::uint16_t>(port_);
  s.user = user_;
  for (const auto& [local, remote] : mappings) s.mappings.push_back({local, remote});
  s.analysis_root = (folder_ / "analysis").string();
  return s;
}

void LoopbackSshd::hand_over(const fs::path& path) const {
  // Without root the files already belong to the login account. The chown below covers `path`
  // alone, not what lies inside it.
  if (!other_account_) return;
  if (::chown(path.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed: " + path.string());
}

void LoopbackSshd::start() {
  // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer. It creates the folder
  // with mode 0700, and the chmod below lets the other account in.
  std::string pattern = (fs::temp_directory_path() / "lumora-sshd-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  ::chmod(folder_.c_str(), 0755);

  if (::geteuid() == 0) {
    // getpwnam returns storage that a later lookup may overwrite, so the fields are copied at
    // once.
    const passwd* account = ::getpwnam(kTestAccount);
    if (!account)
      throw std::runtime_error("the account lumora-ssh-test is missing (scripts/install-deps makes it)");
    user_ = kTestAccount;
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
    other_account_ = true;
  } else {
    const passwd* me = ::getpwuid(::geteuid());
    if (!me) throw std::runtime_error("the running account has no name");
    user_ = me->pw_name;
  }
  // This has to follow the account choice, because hand_over does nothing until other_account_ is
  // set.
  hand_over(folder_);

  const fs::path log = folder_ / "setup.log";
  // The empty -N means no passphrase, so nothing prompts during a test run.
  run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (folder_ / "host_key").string()}, log);
  run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (folder_ / "client_key").string()}, log);
  write_text(folder_ / "authorized_keys", read_text(folder_ / "client_key.pub"));
  // sshd runs as the login account and must read its private host key. client_key stays with the
  // running account, which is the one that starts ssh.
  hand_over(folder_ / "host_key");
  hand_over(folder_ / "authorized_keys");
  write_text(folder_ / "ssh-client.log", "");
  ::chmod((folder_ / "ssh-client.log").c_str(), 0666);

  // A public key file holds type, key and comment. The two extractions drop the comment, which the
  // known_hosts line does not need.
  std::istringstream host_key(read_text(folder_ / "host_key.pub"));
  std::string key_type, key_text;
  host_key >> key_type >> key_text;

  // sshd may lose the port to another process between our probe and its bind: then another port.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Each attempt has a new port, so the files that name it are written again.
    port_ = free_loopback_port();
    const std::string config =
        "ListenAddress 127.0.0.1\n"
        "Port " +
        std::to_string(port_) +
        "\n"
        "HostKey " +
        (folder_ / "host_key").string() +
        "\n"
        "AuthorizedKeysFile " +
        (folder_ / "authorized_keys").string() +
        "\n"
        "PubkeyAuthentication yes\n"
        "PasswordAuthentication no\n"
        "KbdInteractiveAuthentication no\n"
        "PermitRootLogin no\n"
        "AllowUsers " +
        user_ +
        "\n"
        "UsePAM no\n"
        "StrictModes no\n"
        "PermitTTY no\n"
        "AllowAgentForwarding no\n"
        "AllowTcpForwarding no\n"
        "X11Forwarding no\n"
        "PidFile " +
        (folder_ / "sshd.pid").string() +
        "\n"
        "MaxStartups 64:30:128\n";
    write_text(folder_ / "sshd_config", config);
    write_text(folder_ / "known_hosts",
               "[127.0.0.1]:" + std::to_string(port_) + " " + key_type + " " + key_text + "\n");
    write_text(folder_ / "client_config",
               "Host *\n  IdentityFile " + (folder_ / "client_key").string() +
                   "\n  IdentitiesOnly yes\n  IdentityAgent none\n  UserKnownHostsFile " +
                   (folder_ / "known_hosts").string() +
                   "\n  GlobalKnownHostsFile /dev/null\n  UpdateHostKeys no\n");
    ::setenv("LUMORA_SSH_TEST_CONFIG", (folder_ / "client_config").c_str(), 1);
    ::setenv("LUMORA_SSH_TEST_LOG", (folder_ / "ssh-client.log").c_str(), 1);

    std::vector<std::string> argv;
    // setpriv gives up root and then becomes sshd under the same pid. The death signal is
    // requested again here because Linux clears the one set in the child when the credentials
    // change.
    if (other_account_) {
      argv = {"/usr/bin/setpriv",
              std::string("--reuid=") + kTestAccount,
              std::string("--regid=") + kTestAccount,
              "--init-groups",
              "--pdeathsig",
              "KILL"};
    }
    // -D keeps sshd in the foreground, so the forked pid is the server that stop() must signal. -e
    // sends its messages to stderr and so into sshd.log.
    for (const char* a : {kSshd, "-D", "-e", "-f"}) argv.emplace_back(a);
    argv.push_back((folder_ / "sshd_config").string());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string sshd_log = (folder_ / "sshd.log").string();
    const int out = ::open(sshd_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    // PR_SET_PDEATHSIG ends sshd even if the test process crashes. Linux ties it to the forking
    // thread, so the first get() must come from a thread that outlives the tests.
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(null);
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // An early exit, such as after losing the port, is reaped here. Setting pid_ to -1 keeps
      // stop() from signalling a pid that may be reused.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (accepts(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // This matters after the ten-second timeout, when sshd still runs but does not accept; after
    // an early exit it does nothing.
    stop();
  }
  throw std::runtime_error("sshd did not start: " + read_text(folder_ / "sshd.log"));
}

LoopbackSshd::~LoopbackSshd() {
  stop();
  // A destructor must not throw, so removal errors are dropped. folder_ is empty if mkdtemp
  // failed.
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

void LoopbackSshd::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // waitpid returns 0 while the child runs. After three seconds SIGKILL follows, and the
    // blocking wait then leaves no zombie.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
}

}  // namespace lumora::testing
