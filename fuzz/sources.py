#!/usr/bin/env python3
"""Prints the product's sources the fuzz harnesses reach, one a line: every .cc beside a header that
a harness includes, directly or through other sources, so the fuzz build compiles no more than that.

Usage: sources.py ROOT HARNESS.cc…
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main():
    root = os.path.abspath(sys.argv[1])
    fuzz = os.path.join(root, "fuzz")

    def resolve(name, including):
        for base in (os.path.dirname(including), os.path.join(root, "src"), root):
            path = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(path):
                return path
        return None

    seen, sources, todo = set(), set(), [os.path.abspath(h) for h in sys.argv[2:]]
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        if path.endswith(".cc") and not path.startswith(fuzz + os.sep):
            sources.add(path)
        with open(path, errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if m and (found := resolve(m.group(1), path)):
                    todo.append(found)
        if path.endswith(".h") and os.path.isfile(path[:-2] + ".cc"):
            todo.append(path[:-2] + ".cc")
    print("\n".join(sorted(sources)))


if __name__ == "__main__":
    main()
