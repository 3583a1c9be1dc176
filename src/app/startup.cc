#include "app/startup.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "app/assembly.h"
#include "bridge/heic_sdr.h"
#include "editor/media_server.h"
#include "framework/gtk/gtk_app.h"
#include "imaging/image_turn.h"
#include "media/child_processes.h"
#include "platform/allocator.h"
#include "platform/media_scope.h"
#include "platform/process.h"

namespace lumora::app {

namespace {

constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;

// The HEIC child: exactly "<exe> --internal-heic-sdr <input> <output> <size>".
int run_heic_child(const std::vector<std::string>& args) {
  if (args.size() != 5) {
    std::cerr << bridge::heic_sdr_bad_arguments_message << "\n";
    return 1;
  }
  auto size = bridge::check_heic_sdr_arguments(args[4]);
  if (!size) {
    std::cerr << bridge::heic_sdr_bad_size_message << "\n";
    return 1;
  }
  bridge::limit_heic_child_resources();
  if (auto message = bridge::run_heic_sdr_child_mode(args[2], args[3], *size)) {
    std::cerr << *message << "\n";
    return 1;
  }
  return 0;
}

struct ConfigJob {
  std::optional<framework::AppConfig> config;
  bool failed = false;
};

// The configuration is large and built once; it gets a thread with a generous stack of its own.
std::optional<framework::AppConfig> build_config_on_big_stack() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kConfigStackSize);
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          auto* j = static_cast<ConfigJob*>(data);
          try {
            j->config = generated_app_config();
          } catch (...) {
            j->failed = true;
          }
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "failed to spawn a thread with an 8 MiB stack for the generated configuration\n";
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.config) {
    std::cerr << "the generated application configuration failed during its creation\n";
    std::exit(101);
  }
  return std::move(job.config);
}

}  // namespace

void enter_fullscreen_after_start(runtime::Runtime& app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  app.post_to_main([&app] {
    // A missing window or a refused switch leaves the window as it is.
    (void)app.set_fullscreen("main", true);
  });
}

Status setup_app(runtime::Runtime& app) {
  try {
    std::thread([&app] { enter_fullscreen_after_start(app); }).detach();
  } catch (const std::system_error&) {
    return Status(Error("failed to spawn thread"));
  }
  const std::string& folder = app.paths().app_config_dir;
  if (folder.empty()) return Status(Error("could not resolve the app config folder"));
  load_media_tools_setting(folder + "/media-tools.json");
  // Present from the start: the asset protocol asks it before any catalogue is open.
  platform::app_media_scope(app);
  return success();
}

int run(int argc, char** argv) {
  if (run_uninstall_helper_role(argc, argv)) return 0;

  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args[1] == "--internal-heic-sdr") return run_heic_child(args);
  if (args.size() >= 2 && args[1] == imaging::kRotateChildFlag) return imaging::run_rotate_child(args);
  args.clear();  // the application form ignores its arguments
  // Quitting by a signal (a logout, kill, Ctrl-C in a terminal) takes the running tools with it.
  platform::kill_children_on_termination();
  platform::keep_freed_memory_for_reuse();

  framework::AppBuilder builder;
  assemble(builder);

  auto config = build_config_on_big_stack();
  auto app = framework::gtk::GtkApp::build(std::move(builder), std::move(*config),
                                           runtime::AppPaths::from_environment(resource_folder(argv[0])));
  if (!app) {
    std::cerr << "Fehler beim Starten der Lumora: " << app.error_message() << "\n";
    return 101;
  }
  // The runtime is left alive when the loop ends: commands still running on other threads may answer
  // or emit until the process is gone, and the process ends right after this.
  framework::gtk::GtkApp* running = app.value().release();
  running->run();
  // The background preparation must not leave its tool running while the process winds down.
  media::stop_preparation_for_exit();
  return 0;
}

}  // namespace lumora::app
