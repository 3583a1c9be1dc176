"""The test command's own check: scripts/run-tests on a made-up project (fixture/) whose ctest, Vitest
and end-to-end runners each have a test that fails once and then passes, and a ctest test that always
fails. The run fails, its summary times every label, and it names each test that needed its second run
with the last line of its first failure, but not the one that failed twice.

Usage: check_second_runs.py SOURCE_DIR NODE
"""
import os
import shutil
import subprocess
import sys
import tempfile

source, node = sys.argv[1], sys.argv[2]
fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture")
problems = []

with tempfile.TemporaryDirectory() as tmp:
    # A copy, since Vitest keeps a cache below the folder it runs in.
    project = os.path.join(tmp, "project")
    shutil.copytree(fixture, project)
    marks = os.path.join(tmp, "marks")
    os.mkdir(marks)
    build = os.path.join(tmp, "build")
    env = {k: v for k, v in os.environ.items() if k not in ("LUMORA_TIMINGS", "LUMORA_RETRIED_FILE")}
    env["LUMORA_FLAKY_DIR"] = marks
    subprocess.run(
        ["cmake", "-S", project, "-B", build,
         f"-DVITEST={source}/ui/node_modules/.bin/vitest",
         f"-DREPORTER={source}/ui/tools/second-run-reporter.mjs",
         f"-DNODE={node}", f"-DRUNNER={source}/tests/e2e/run.mjs"],
        check=True, env=env, stdout=subprocess.DEVNULL)
    run = subprocess.run([f"{source}/scripts/run-tests", build], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    out = run.stdout
    lines = out.splitlines()

    if run.returncode != 1:
        problems.append(f"exit status {run.returncode}, expected 1 (a test failed twice)")
    expected = [
        "second run: flaky_unit — first failure: Erwartet: 3, erhalten: 4",
        "second run: flaky_gtest — first failure: ../a_test.cc:12: Expected equality of these values: f() "
        "Which is: 3 4",
        "second run: ui flaky.test.js > passes on the second try — first failure: "
        "expected 'erster' to be 'zweiter' // Object.is equality",
        "second run: e2e flaky.test.mjs — first failure: the window answers: Fenster antwortet nicht",
    ]
    for line in expected:
        if line not in lines:
            problems.append(f"missing line: {line}")
    if "== passed only on the second run: 4" not in lines:
        problems.append("the count of second runs is not 4")
    for name in ("broken_unit", "steady_unit", "passes at once", "steady.test.mjs"):
        if any(l.startswith("second run:") and name in l for l in lines):
            problems.append(f"listed as a second run: {name}")
    for step in ("tests unit", "tests ui", "tests e2e"):
        if not any(l.startswith(f"time {step} ") and " wall " in l and " cpu " in l for l in lines):
            problems.append(f"no timing line for {step}")
    # The summary closes the output, with the counts of every ctest run last (the e2e and ui runners are
    # one ctest test each; the broken one is the one failure).
    tail = [l for l in lines if l.strip()][-6:]
    if not all(l.startswith("second run:") or l.startswith("== passed only") for l in tail[:-1]):
        problems.append("the summary is not the end of the output")
    if tail[-1] != "ctest: 5 passed, 1 failed":
        problems.append(f"last line: {tail[-1]}")

if problems:
    print(out)
    for p in problems:
        print("FAILED:", p)
    sys.exit(1)
print("the runner names every test that needed its second run")
