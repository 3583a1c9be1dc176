// What the web engine itself costs to hand an answer to a page, with none of this app around it: a
// bare WebKitGTK view, the answer texts named on the command line each wrapped as the app wraps its
// answers (one call of a property path with the answer as its argument), evaluated in turns with a
// tiny answer of the same form. Prints, per file, the median time from the evaluation's start to its
// completion and the median of the tiny one; their difference is the least any page of this engine
// pays for carrying that many bytes as a script. Needs a display (the benches run under Xvfb).
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Probe {
  WebKitWebView* view = nullptr;
  std::vector<std::string> scripts;  // index 0: the tiny answer
  std::vector<std::vector<double>> times;
  int rounds = 0;
  int step = 0;
  gint64 started = 0;
  int current = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void evaluate_next(Probe* p);

void evaluated(GObject*, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(p->view, result, &error);
  if (!value) {
    std::fprintf(stderr, "script failed: %s\n", error ? error->message : "?");
    std::exit(1);
  }
  g_object_unref(value);
  p->times[static_cast<std::size_t>(p->current)].push_back(
      static_cast<double>(g_get_monotonic_time() - p->started) / 1000.0);
  evaluate_next(p);
}

// Tiny and large answers alternate, so both meet the same machine load.
void evaluate_next(Probe* p) {
  const int kinds = static_cast<int>(p->scripts.size());
  if (p->step >= p->rounds * 2 * (kinds - 1)) {
    const double tiny = median(p->times[0]);
    for (int k = 1; k < kinds; ++k) {
      const double large = median(p->times[static_cast<std::size_t>(k)]);
      std::printf("%zu bytes: %.3f ms, tiny answer %.3f ms, engine floor %.3f ms\n",
                  p->scripts[static_cast<std::size_t>(k)].size(), large, tiny, large - tiny);
    }
    std::fflush(stdout);
    gtk_main_quit();
    return;
  }
  const int pair = p->step / 2;
  p->current = p->step % 2 == 0 ? 0 : 1 + pair % (kinds - 1);
  ++p->step;
  const std::string& s = p->scripts[static_cast<std::size_t>(p->current)];
  p->started = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(p->view, s.c_str(), static_cast<gssize>(s.size()), nullptr, nullptr,
                                      nullptr, evaluated, p);
}

std::string answer_script(const std::string& answer) { return "window.__answer([7," + answer + "]);"; }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: script_floor ANSWER.json… (rounds from SCRIPT_FLOOR_ROUNDS, default 100)\n");
    return 2;
  }
  Probe p;
  const char* rounds = g_getenv("SCRIPT_FLOOR_ROUNDS");
  p.rounds = rounds ? std::max(1, std::atoi(rounds)) : 100;
  p.scripts.push_back(answer_script(R"({"ok":true,"value":null})"));
  for (int i = 1; i < argc; ++i) {
    gchar* text = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(argv[i], &text, &size, nullptr)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    p.scripts.push_back(answer_script(std::string(text, size)));
    g_free(text);
  }
  p.times.resize(p.scripts.size());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  p.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(p.view));
  g_signal_connect(p.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) evaluate_next(static_cast<Probe*>(data));
                   }),
                   &p);
  webkit_web_view_load_html(p.view, "<script>window.__answer = (a) => { window.__last = a; };</script>",
                            "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
