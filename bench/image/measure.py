#!/usr/bin/env python3
"""Runs one command and prints its wall time and peak memory.

The peak is the largest resident set of the command or any process it
started and waited for (wait4's rusage), so a shell loop over many
converter processes reports its largest converter. Standard output of the
command is discarded; a failing command makes this fail too.

Usage: measure.py COMMAND [ARG...]
Prints: <wall seconds> <peak MiB>
"""
import os
import subprocess
import sys
import time


def main():
    start = time.monotonic()
    process = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{sys.argv[1]} exited with {process.returncode}")
    print(f"{wall:.3f} {usage.ru_maxrss / 1024:.1f}")


if __name__ == "__main__":
    main()
