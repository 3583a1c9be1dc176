#!/usr/bin/env python3
"""Runs a front-end check on a fixture made to break it and finds what the fixture breaks.

Usage: check_fixture.py [--exact] EXPECTED -- COMMAND...

The command must fail. With --exact its report (every line but the closing count) is exactly the
lines of EXPECTED; otherwise each line of EXPECTED appears somewhere in what it printed.
"""
import re
import subprocess
import sys

args = sys.argv[1:]
exact = args[0] == "--exact"
if exact:
    args = args[1:]
expected_file, command = args[0], args[args.index("--") + 1:]
with open(expected_file, encoding="utf-8") as f:
    expected = [line for line in f.read().splitlines() if line]
run = subprocess.run(command, capture_output=True, text=True)
output = re.sub(r"\x1b\[[0-9;]*m", "", run.stdout + run.stderr)
lines = output.splitlines()
if exact:
    ok = lines[:-1] == expected
else:
    ok = all(any(want in line for line in lines) for want in expected)
if run.returncode == 0 or not ok:
    print("exit status", run.returncode)
    print("reported:\n" + output)
    print("expected:\n" + "\n".join(expected))
    sys.exit(1)
print(f"{len(expected)} expected findings reported")
