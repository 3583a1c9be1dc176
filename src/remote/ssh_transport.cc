/*
 * Builds the ssh command line for a server and runs a script through it. A caller passes the
 * result of ssh_command to run_ssh_script, which spawns the child, feeds the script and collects
 * both outputs while a loop watches for the exit and the time limit. The exit status then decides
 * between the reply and a German message made from standard error. The program path is shared
 * between threads, so it is read and replaced under one mutex.
 */
#include "remote/ssh_transport.h"

#include <mutex>

#include "core/utf8.h"

namespace lumora::remote {
namespace {

constexpr std::string_view kSshProgram = "/usr/bin/ssh";
constexpr auto kPoll = std::chrono::milliseconds(50);

std::mutex& program_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& program_slot() {
  static std::string program(kSshProgram);
  return program;
}

std::string trim_ascii_space(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// What a failed ssh or script said, in the user's words.
std::string failure_message(std::string_view err) {
  const std::string text = to_utf8_lossy(err);
  if (text.find("Host key verification failed") != std::string::npos)
    return "SSH-Hostschlüssel noch nicht bestätigt oder geändert. Bitte den Zugang zuerst im Terminal "
           "prüfen; der "
           "bestätigte Hostschlüssel muss in der SSH-Konfiguration dieses Rechners vorliegen.";
  // The bracket stays open so that a longer list such as "(publickey,password)" matches too.
  if (text.find("Permission denied (publickey") != std::string::npos)
    return "SSH-Anmeldung fehlgeschlagen. Bitte Benutzername und eingerichteten Schlüsselzugang prüfen. In "
           "der App "
           "wird kein Passwort abgefragt.";
  return "Dateiserver: " + trim_ascii_space(text);
}

}  // namespace

void set_ssh_program_for_testing(std::string program) {
  std::lock_guard lock(program_mutex());
  program_slot() = program.empty() ? std::string(kSshProgram) : std::move(program);
}

platform::Command ssh_command(std::string_view host, std::string_view user, std::uint16_t port) {
  std::string program;
  {
    // Copied under the lock, so a replacement from another thread cannot change the text while it
    // is read.
    std::lock_guard lock(program_mutex());
    program = program_slot();
  }
  platform::Command command(std::move(program));
  // The list ends in "-p", so the port must be the very next argument.
  command.add_args({"-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=8",
                    "-o", "ServerAliveInterval=10", "-o", "ServerAliveCountMax=3", "-p"});
  command.arg(std::to_string(port));
  command.arg("-l");
  command.arg(std::string(user));
  // Ends the options, so a host that begins with a dash is not read as one.
  command.arg("--");
  command.arg(std::string(host));
  command.arg("/bin/sh -s");
  return command;
}

Result<std::string> run_ssh_script(const platform::Command& command, std::string script,
                                   std::chrono::nanoseconds time_limit, std::size_t cap) {
  platform::Command piped = command;
  piped.stdin_mode = platform::Stdio::Pipe;
  piped.stdout_mode = platform::Stdio::Pipe;
  piped.stderr_mode = platform::Stdio::Pipe;
  auto started = platform::spawn(piped);
  if (!started)
    return Error("Serverexport konnte nicht gestartet werden: " + std::string(started.error().message()));
  platform::ChildProcess child = std::move(*started);
  const auto began = std::chrono::steady_clock::now();

  // All three pipes get their feeder or reader before the wait begins; a child stuck on a full
  // pipe would otherwise not end until the time limit.
  platform::StdinFeeder writer = platform::stdin_feeder(child.take_stdin(), std::move(script));
  // Set aside at once, so a reply near the cap is held once, not grown by doubling.
  platform::PipeReader out = platform::draining_pipe_reader(child.take_stdout(), cap + 1, cap + 1);
  platform::PipeReader err = platform::draining_pipe_reader(child.take_stderr(), kStderrKeep);

  std::optional<platform::ExitStatus> status;
  std::optional<std::string> failure;
  for (;;) {
    // Measured before each wait, so the remainder passed to wait_for is positive: at 44.98 s of a
    // 45 s limit the wait lasts at most 20 ms instead of 50.
    const auto elapsed = std::chrono::steady_clock::now() - began;
    if (elapsed >= time_limit) {
      failure = "Serverexport hat das Zeitlimit überschritten";
      break;
    }
    // The pidfd wakes the wait the moment the child ends; the bound only paces the time check.
    auto ended = child.wait_for(std::min<std::chrono::nanoseconds>(kPoll, time_limit - elapsed));
    if (!ended) {
      failure = ended.error().message();
      break;
    }
    if (*ended) {
      status = **ended;
      break;
    }
  }
  if (failure) {
    // The whole group goes, so a grandchild cannot hold the pipes open.
    child.kill();
    (void)child.wait();
  }

  Status written = success();
  try {
    written = writer.join();
  } catch (const std::exception&) {
    return Error("Serverübertragung abgebrochen");
  }
  const auto joined = [](platform::PipeReader& reader) {
    try {
      auto bytes = reader.join();
      return bytes ? std::move(*bytes) : std::string();
    } catch (const std::exception&) {
      return std::string();
    }
  };
  std::string reply = joined(out);
  std::string errors = joined(err);
  // Must come before the status is read: the loop leaves either with a failure or with a status,
  // so past this line the status is set.
  if (failure) return Error(*failure);
  if (status->success()) {
    // A write error counts only after a successful exit; a script that failed may have stopped
    // reading early, and its own message explains more.
    if (!written) return written.error();
    // The reader was given room for one byte beyond the cap, so a reply of exactly cap bytes
    // passes and a longer one is noticed.
    if (reply.size() > cap)
      return Error("Serverantwort ist zu groß; fertige Datei ggf. über Ordneraktualisierung einlesen");
    return reply;
  }
  return Error(failure_message(errors));
}

}  // namespace lumora::remote
