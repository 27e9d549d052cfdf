#!/usr/bin/python3
# Debian's Orca, unchanged, with its debug log written line by line (Orca writes it
# through a buffered file, so what it spoke would reach the log only in blocks).
#   orca_logged.py <debug log> [orca options]
import builtins
import os
import runpy
import sys

LOG = sys.argv[1]
_open = builtins.open


def _line_buffered_log(file, mode="r", *args, **kwargs):
    if file == LOG and "w" in mode:
        kwargs["buffering"] = 1
        args = ()
    return _open(file, mode, *args, **kwargs)


builtins.open = _line_buffered_log
# Orca's own package, not the test scripts beside this one.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]
sys.argv = ["/usr/bin/orca", "--debug-file", LOG] + sys.argv[2:]
runpy.run_path("/usr/bin/orca", run_name="__main__")
