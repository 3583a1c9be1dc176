#!/usr/bin/env python3
"""The layer check finds exactly the forbidden includes of a small tree made to break the rule."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
checker, fixture = sys.argv[1], os.path.join(here, "fixture")
run = subprocess.run([sys.executable, checker, fixture], capture_output=True, text=True)
with open(os.path.join(fixture, "expected.txt"), encoding="utf-8") as f:
    expected = f.read().splitlines()
reported = [line for line in run.stdout.splitlines() if not line.endswith("forbidden include(s)")]
if run.returncode != 1 or reported != expected:
    print("exit status", run.returncode)
    print("reported:\n" + "\n".join(reported))
    print("expected:\n" + "\n".join(expected))
    sys.exit(1)
print(f"{len(expected)} forbidden includes found, as expected")
