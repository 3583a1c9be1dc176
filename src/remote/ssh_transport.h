// Every contact with a file server: one run of /usr/bin/ssh that starts a POSIX shell there and feeds
// it a whole script on standard input, with a time limit and a cap on the reply. ssh runs in batch
// mode with the user's own configuration, keys and known hosts; no password is ever asked for and a
// host key that is not already confirmed is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/process.h"

namespace lumora::remote {

// What each caller allows a run.
inline constexpr std::chrono::seconds kRequestTimeLimit{45};
inline constexpr std::size_t kRequestReplyCap = 30000000;
inline constexpr std::chrono::seconds kCheckTimeLimit{45};
inline constexpr std::size_t kCheckReplyCap = 3000000;
// Standard error is held up to this many bytes, one more than the 32,768 looked at.
inline constexpr std::size_t kStderrKeep = 32769;

// The ssh command line for the server; nothing is started. Host and user are separate arguments
// after "--", never shell text on this computer.
platform::Command ssh_command(std::string_view host, std::string_view user, std::uint16_t port);

// Runs `script` through the command and gives what the remote script wrote to standard output, or a
// German message (ssh's own failures, the script's sentence on standard error, the time limit, a
// reply over `cap` bytes). Blocks until the child has ended and its pipes are drained.
Result<std::string> run_ssh_script(const platform::Command& command, std::string script,
                                   std::chrono::nanoseconds time_limit, std::size_t cap);

// Tests reach a real sshd on loopback through a wrapper of their own; an empty text puts
// /usr/bin/ssh back. Nothing else can replace the program.
void set_ssh_program_for_testing(std::string program);

}  // namespace lumora::remote
