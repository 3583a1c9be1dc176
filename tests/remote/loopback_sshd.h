// A real sshd on 127.0.0.1 for the file-server tests, started by the test process itself on first
// use with a throwaway host key and client key in a temporary folder, and stopped when the process
// ends (a GoogleTest environment, so every test process has its own). The client is the real
// /usr/bin/ssh behind tests/remote/ssh-client, which reads only the generated client configuration:
// the developer's keys, agent and known hosts are never used or changed.
//
// Run as root, the login account is the unprivileged "lumora-ssh-test" (made by scripts/install-deps)
// and sshd itself runs as that account, so no sshd runs as root and no root login exists; the
// folders a test shares with the server are handed to it with hand_over.
#pragma once

#include <filesystem>
#include <string>

#include "remote/settings.h"

namespace lumora::testing {

class LoopbackSshd {
 public:
  // The running server, started on first use; nothing (and `why` filled) where sshd is missing.
  // A failed start throws.
  static LoopbackSshd* get(std::string* why);

  const std::string& user() const { return user_; }
  int port() const { return port_; }
  // The wrapper around /usr/bin/ssh that tests give remote::set_ssh_program_for_testing.
  std::string client() const;
  // One line per ssh start of the wrapper: its arguments and the script's size.
  std::string client_log() const;
  // A scratch folder of this server's own that the login account may read and write.
  const std::filesystem::path& folder() const { return folder_; }

  // A valid server record for this sshd with one mapping per pair (local root, server root).
  remote::remote_video_export::Server server(
      const std::vector<std::pair<std::string, std::string>>& mappings) const;

  // Makes the login account the owner of `path` (root runs only; the same file system on both sides).
  void hand_over(const std::filesystem::path& path) const;
  bool runs_as_other_account() const { return other_account_; }

  void stop();
  ~LoopbackSshd();

 private:
  LoopbackSshd() = default;
  void start();

  std::filesystem::path folder_;
  std::string user_;
  bool other_account_ = false;
  unsigned uid_ = 0, gid_ = 0;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace lumora::testing
