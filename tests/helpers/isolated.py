"""Running code in a fresh interpreter, for faults that kill or hang a process."""

import os
import subprocess
import sys
import textwrap

import pytest

# For a child that imports the test helpers: sys.path.insert(0, TESTS_DIR).
TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_python(code, *args, timeout=120, env=None):
    """Runs the dedented code with `python -c` and returns the finished process.

    A child still running after `timeout` seconds is killed and the test fails
    with whatever it printed so far."""
    try:
        return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                              capture_output=True, text=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired as exc:
        pytest.fail(f"child hung for {timeout} s; output so far: {exc.stdout!r} {exc.stderr!r}")


def skip_without_address_space_limits():
    """Skips a test whose child caps its address space: under tools/sanitize,
    AddressSanitizer maps its shadow memory up front and cannot live under
    such a limit."""
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("an address-space limit cannot be set under AddressSanitizer")
