// Finding a running editor by the application it was started from, for the edit watch that follows
// it while it runs.
#pragma once

extern "C" {
// The process id of a running, not exited process of the application at `app_path` (a .desktop
// file, or an executable; symbolic links resolved on both sides), 0 when none runs. A process counts
// when /proc/<pid>/exe is the application's executable, or, for a script (a file beginning with
// "#!"), when it is the script's interpreter and the script is among the first three words of its
// command line. With several, the lowest pid. Allocates nothing the caller must release.
int lm_editor_pid(const char* app_path);
}
