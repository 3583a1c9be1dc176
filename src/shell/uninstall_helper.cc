/*
 * Hands a confirmed uninstall plan from the running application to a detached copy of its
 * executable, which does the moving once the application has ended. execute_uninstall runs in the
 * application: under the plan slot's lock it compares the token, writes the copy and plan.json
 * into a fresh folder, starts the copy and asks the application to quit. run_uninstall_helper runs
 * in the copy: prepare reads the plan back and waits for the old pid, then the targets go to the
 * Trash, the listed keyring items are deleted, and a text report is written beside the plan file.
 */
#include "shell/uninstall_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>

#include "core/utf8.h"
#include "core/uuid.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "platform/secrets.h"
#include "platform/trash.h"
#include "platform/user_dirs.h"
#include "shell/uninstall.h"

namespace lumora::uninstall {
namespace {

// Written by execute_uninstall as the first argument and compared in run_uninstall_helper. Both
// ends run the same binary, so this one constant keeps them matched.
constexpr std::string_view kHelperFlag = "--internal-uninstall";

// Without `replace`, O_EXCL turns an existing file into an error; with it, the old content is cut
// to nothing first. O_NOFOLLOW refuses a symbolic link as the last part of the path. `mode` counts
// only when the file is created here.
Status write_new_file(const std::string& path, std::string_view bytes, mode_t mode, bool replace) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
  platform::Fd fd(::open(path.c_str(), flags, mode));
  if (!fd) return Error(platform::system_error_text(errno));
  // write may take fewer bytes than offered, so what it took is dropped and the rest offered
  // again: 10 bytes with 4 accepted leave 6 for the next round. An interrupted call is repeated
  // with nothing dropped. Empty `bytes` skip the loop and leave an empty file, which
  // copy_executable relies on.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(platform::system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // close can still report a failed write, so its result counts. release() gives up ownership
  // first, otherwise the Fd would close the same descriptor again.
  if (::close(fd.release()) != 0) return Error(platform::system_error_text(errno));
  return success();
}

// A copy of the executable with its permission bits.
Status copy_executable(const std::string& source, const std::string& target) {
  auto st = platform::file_status(source);
  if (!st) return Error(platform::system_error_text(errno));
  // The target is created exclusively and for the owner alone before any content goes in; the
  // source's permission bits follow once the bytes are complete.
  if (auto created = write_new_file(target, {}, 0700, false); !created) return created;
  if (auto copied = platform::copy_file_contents(source, target); !copied) return copied;
  if (!platform::set_permissions(target, st->permissions())) return Error(platform::system_error_text(errno));
  return success();
}

// The first job found running refuses the uninstall; the jobs after it are not looked at.
Status refuse_while_jobs_run(CatalogState& state) {
  for (const JobProgress* job :
       {&state.import_progress, &state.thumbnail_progress, &state.analysis_progress, &state.location_progress,
        &state.party_silence_progress, &state.loudness_progress}) {
    if (job->running()) {
      return Error("Bitte laufende Hintergrundaufträge vor der Deinstallation abschließen oder abbrechen.");
    }
  }
  return success();
}

// "+"? digits, no more than fits in 32 bits.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  // Drops one plus sign at most, because from_chars accepts none: "+123" gives 123, while "++5"
  // leaves "+5" and is refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12a" stops at the letter and is refused. 4294967296 is one
  // too large for 32 bits and sets `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (text.front() < '0' || text.front() > '9') return std::nullopt;
  return value;
}

// What became of one target. `reason` is filled only for Failed; `path` keeps its raw bytes until
// report_text turns it into valid UTF-8.
struct MoveOutcome {
  enum class Kind { Gone, Trashed, Failed } kind;
  std::string path;
  std::string reason;
};

// Failure comes back as an outcome and not as an error, so the caller carries on with the next
// target. A target that is already absent is Gone and does not add to the failures.
MoveOutcome move_one(const std::string& path) {
  if (!platform::exists(path)) return {MoveOutcome::Kind::Gone, path, {}};
  if (path.find('\0') != std::string::npos) {
    return {MoveOutcome::Kind::Failed, path, "Der Pfad enthält ein Nullzeichen."};
  }
  auto moved = platform::move_path_to_user_trash(path);
  if (moved) return {MoveOutcome::Kind::Trashed, path, {}};
  std::string reason = to_utf8_lossy(moved.error_message());
  if (reason.empty())
    reason = "Der Pfad konnte nicht in den Papierkorb verschoben werden und bleibt erhalten.";
  return {MoveOutcome::Kind::Failed, path, reason};
}

std::string kept_secrets_text(std::size_t kept) {
  return std::to_string(kept) + " Schlüsselbundeinträge konnten nicht gelöscht werden.";
}

// What became of one keyring item. `label` is what the report shows and holds the name again where
// no label could be read or it was blank; `reason` is filled only for Failed.
struct KeyringOutcome {
  enum class Kind { Gone, Deleted, Failed } kind;
  std::string name;
  std::string label;
  std::string reason;
};

// Deletes the keyring item `name` of the plan; its label is read first for the report.
KeyringOutcome delete_secret(const std::string& name, bool service) {
  // Without a reachable keyring nothing is looked up, and the item counts as kept, since it may
  // still be there.
  if (!service) return {KeyringOutcome::Kind::Failed, name, name, "Kein Schlüsselbund erreichbar."};
  // The answer has three levels: an error, no value when there is no such item, and the label
  // itself, which may be empty. Reading it has to come before secret_clear, because afterwards
  // there is no item left to read it from.
  auto label = platform::secret_label(name);
  if (!label) return {KeyringOutcome::Kind::Failed, name, name, label.error_message()};
  if (!*label) return {KeyringOutcome::Kind::Gone, name, name, {}};
  std::string shown = (*label)->empty() ? name : **label;
  if (auto cleared = platform::secret_clear(name); !cleared)
    return {KeyringOutcome::Kind::Failed, name, shown, cleared.error_message()};
  return {KeyringOutcome::Kind::Deleted, name, shown, {}};
}

// Counts the failures in the same pass that writes their lines, so the totals in the report and in
// the helper's last message agree with the list. Both counters are reset first; what the caller
// had in them is lost.
std::string report_text(const std::vector<MoveOutcome>& outcomes, const std::vector<KeyringOutcome>& secrets,
                        const Plan& plan, std::size_t& failed, std::size_t& kept_secrets) {
  std::string out = "Lumora – Deinstallation\n\n";
  failed = 0;
  kept_secrets = 0;
  for (const auto& o : outcomes) {
    std::string path = to_utf8_lossy(o.path);
    switch (o.kind) {
      case MoveOutcome::Kind::Gone:
        out += "Bereits nicht mehr vorhanden: " + path + "\n";
        break;
      case MoveOutcome::Kind::Trashed:
        out += "Im Papierkorb: " + path + "\n";
        break;
      case MoveOutcome::Kind::Failed:
        ++failed;
        out += "VERBLIEBEN: " + path + " – " + o.reason + "\n";
        break;
    }
  }
  for (const auto& k : secrets) {
    switch (k.kind) {
      case KeyringOutcome::Kind::Gone:
        out += "Bereits nicht mehr im Schlüsselbund: " + k.name + "\n";
        break;
      case KeyringOutcome::Kind::Deleted:
        out += "Aus dem Schlüsselbund gelöscht: " + k.label + "\n";
        break;
      case KeyringOutcome::Kind::Failed:
        ++kept_secrets;
        // The keyring's error text is made valid UTF-8 here, whereas the reasons of failed moves
        // were already converted in move_one.
        out += "IM SCHLÜSSELBUND VERBLIEBEN: " + k.label + " – " + to_utf8_lossy(k.reason) + "\n";
        break;
    }
  }
  out += "\n" + std::to_string(failed) + " Pfade konnten nicht verschoben werden.\n";
  // The keyring total appears only when something was kept; the path total above is printed even
  // when it is 0.
  if (kept_secrets > 0) out += kept_secrets_text(kept_secrets) + "\n";
  out +=
      "Der Papierkorb wurde nicht geleert. Endgültig löschen können Sie die Dateien selbst durch Leeren des "
      "Papierkorbs.\n";
  out += "\nBewusst behalten:\n";
  for (const auto& path : plan.retained) out += to_utf8_lossy(path) + "\n";
  for (const auto& note : plan.notes) out += "\n" + note + "\n";
  return out;
}

// Steps before anything is moved; an error here leaves every target where it is.
Result<Plan> prepare(const std::vector<std::string>& args) {
  // Expected order: program, helper flag, path of the plan file, pid of the application. It must
  // match what execute_uninstall passes.
  if (args.size() < 3) return Error("Deinstallationsplan fehlt");
  if (args.size() < 4 || !is_valid_utf8(args[3])) return Error("Prozesskennung fehlt");
  auto pid = parse_pid(args[3]);
  if (!pid) return Error("Prozesskennung ungültig");
  auto text = platform::read_regular_file(args[2], platform::kSettingsFileLimit);
  if (!text) return text.error();
  auto plan = parse_plan_file(*text);
  if (!plan) return plan;
  // Comes last, so a damaged plan or pid is reported at once and not after the wait. The timeout
  // also ends up as an error, which keeps the helper from moving files under a running
  // application.
  if (auto gone = wait_for_process_exit(static_cast<pid_t>(*pid)); !gone) return gone.error();
  return plan;
}

}  // namespace

Status execute_uninstall(CatalogState* state, const std::string& token, const ExecuteEnvironment& env) {
  if (state) {
    if (auto idle = refuse_while_jobs_run(*state); !idle) return idle;
  }
  auto& slot = last_uninstall_plan();
  // Held until the function returns, so two calls with the same token cannot both start a helper:
  // after a success the second finds the slot empty. A failure before the reset leaves the plan in
  // place, and the same token can be tried again.
  std::lock_guard lock(slot.mutex);
  if (!slot.plan || slot.plan->token != token)
    return Error("Die Vorschau ist veraltet. Bitte erneut öffnen.");

  // A new uuid for each attempt keeps the folder of an earlier, failed attempt from getting in the
  // way of the exclusive file creation below.
  std::string folder = env.temp_base + "/lumora-uninstall-" + new_uuid_string();
  if (!platform::make_directory(folder, 0700)) return Error(platform::system_error_text(errno));
  if (!env.executable) return env.executable.error();
  std::string helper = folder + "/uninstall-helper";
  if (auto copied = copy_executable(env.executable.value(), helper); !copied) return copied;
  auto text = plan_file_text(*slot.plan);
  if (!text) return text.error();
  std::string plan_path = folder + "/plan.json";
  if (auto written = write_new_file(plan_path, *text, 0600, false); !written) return written;

  platform::Command command(helper);
  // prepare reads the plan path from args[2] and the pid from args[3], so the order here is fixed.
  command.add_args({kHelperFlag, plan_path, std::to_string(env.own_pid)});
  auto started = platform::spawn_detached(command);
  if (!started) return started.error();
  // The slot is emptied only once the helper has started. quit follows last: the helper waits for
  // this very pid to disappear before it moves anything.
  slot.plan.reset();
  if (env.quit) env.quit();
  return success();
}

Status uninstall_execute(runtime::Runtime& app, const std::string& token) {
  ExecuteEnvironment env;
  env.temp_base = platform::user_temp_base();
  std::error_code ec;
  // A failed link read is carried along as an error in env.executable instead of being returned
  // here, so a running job or an outdated token is still reported first.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  env.executable = ec ? Result<std::string>(Error(ec.message())) : Result<std::string>(exe.string());
  env.own_pid = ::getpid();
  env.quit = [&app] { app.quit(); };
  auto state = app.try_state<CatalogState>();
  return execute_uninstall(state.get(), token, env);
}

Status wait_for_process_exit(pid_t pid, int attempts, std::chrono::milliseconds interval) {
  for (int i = 0; i < attempts; ++i) {
    // Signal 0 delivers nothing and only asks whether the pid exists. Asking before sleeping lets
    // a process that has already ended pass without delay; with the defaults the wait gives up
    // after 300 × 100 ms, about 30 seconds.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return success();
    std::this_thread::sleep_for(interval);
  }
  return Error("Die App wurde nicht beendet. Es wurde nichts verschoben.");
}

bool run_uninstall_helper(const std::vector<std::string>& args, const HelperUi& ui) {
  if (args.size() < 2 || args[1] != kHelperFlag) return false;
  auto stop = [&](const std::string& text) {
    ui.show(runtime::MessageLevel::error, "Deinstallation angehalten", text);
  };
  auto plan = prepare(args);
  if (!plan) {
    stop(plan.error_message());
    return true;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  std::vector<MoveOutcome> outcomes;
  // Goes through the targets in plan order whatever the single outcomes are; failures surface only
  // in the report.
  for (const auto& target : plan->targets) outcomes.push_back(move_one(target));
  // The secrets that stood in for files of the plan: the keyring has no Trash, they are deleted.
  std::vector<KeyringOutcome> secrets;
  // The keyring service is asked once for all names, and not at all when the plan lists none.
  if (!plan->registry_keys.empty()) {
    bool service = platform::secret_service_available();
    for (const auto& name : plan->registry_keys) secrets.push_back(delete_secret(name, service));
  }
  std::size_t failed = 0, kept_secrets = 0;
  std::string report = report_text(outcomes, secrets, *plan, failed, kept_secrets);
  // Lands in the folder that holds plan.json. Since the file is written with `replace`, a report
  // already there is overwritten.
  std::string report_path = platform::parent_folder(args[2]) + "/Ergebnis.txt";
  if (auto written = write_new_file(report_path, report, 0600, true); !written) {
    stop(written.error_message());
    return true;
  }
  // open_report may be left empty, but `show` is called without a check, so a HelperUi must supply
  // it.
  if (ui.open_report) ui.open_report(report_path);
  ui.show(
      runtime::MessageLevel::info, "Deinstallation – Ergebnis",
      std::to_string(failed) + " Pfade konnten nicht verschoben werden. " +
          (kept_secrets > 0 ? kept_secrets_text(kept_secrets) + " " : std::string()) +
          "Das ausführliche Ergebnis wird als Textdatei geöffnet.\n\n"
          "Der Papierkorb wurde nicht geleert. Bitte prüfen Sie das Ergebnis, bevor Sie ihn selbst leeren.");
  return true;
}

}  // namespace lumora::uninstall
