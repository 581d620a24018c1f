"""The package's default for the OpenMP runtime: threads that wait spin for a
short while before they sleep, unless the user chose how they wait."""

import os
import subprocess
import sys

import pytest

from zelvane._openmp import SPIN_ROUNDS

# Loads one native module and reports what the runtime settled on (GNU OpenMP
# prints its settings to stderr when OMP_DISPLAY_ENV asks), what the
# environment holds afterwards and what a child process inherits.
REPORT = """
import os, subprocess, sys
import importlib
importlib.import_module(sys.argv[1])
SHOW = "import os; print(os.environ.get('OMP_WAIT_POLICY'), os.environ.get('GOMP_SPINCOUNT'))"
exec(SHOW)
print(subprocess.run([sys.executable, "-c", SHOW], capture_output=True, text=True, check=True).stdout.strip())
"""

MODULES = ["zelvane.backend.cgates.svkern", "zelvane.backend.density_kernels.dmkern"]


def load(module, **settings):
    env = {k: v for k, v in os.environ.items() if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
    env.update(settings, OMP_DISPLAY_ENV="verbose")
    completed = subprocess.run([sys.executable, "-c", REPORT, module], env=env, capture_output=True, text=True)
    assert completed.returncode == 0, completed.stderr
    runtime = dict(
        line.strip().split(" = ", 1) for line in completed.stderr.splitlines() if line.strip().startswith(
            ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT"))
    )
    return runtime, completed.stdout.splitlines()


@pytest.mark.parametrize("module", MODULES)
@pytest.mark.parametrize(
    "settings, policy, spin",
    [
        ({}, "'PASSIVE'", f"'{SPIN_ROUNDS}'"),
        ({"OMP_WAIT_POLICY": "active"}, "'ACTIVE'", None),
        ({"OMP_WAIT_POLICY": "passive"}, "'PASSIVE'", "'0'"),
        ({"GOMP_SPINCOUNT": "1234"}, "'PASSIVE'", "'1234'"),
    ],
    ids=["nothing set", "user active", "user passive", "user spin count"],
)
def test_short_spin_only_where_the_user_chose_nothing(module, settings, policy, spin):
    runtime, (in_process, in_child) = load(module, **settings)
    assert runtime["OMP_WAIT_POLICY"] == policy
    if spin is not None:
        assert runtime["GOMP_SPINCOUNT"] == spin
    # the environment stays the user's own, in this process and its children
    expected = f"{settings.get('OMP_WAIT_POLICY')} {settings.get('GOMP_SPINCOUNT')}"
    assert in_process == in_child == expected
