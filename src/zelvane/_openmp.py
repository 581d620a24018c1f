"""The package's default for the OpenMP runtime its native modules share.

GNU OpenMP reads its settings from the environment once, when the runtime is
loaded. By default a thread that waits (for the next parallel region, or at a
region's closing barrier) spins for some milliseconds before it sleeps. On a
machine whose cores are all busy those spinning threads compete with the one
thread the region is still waiting for, and every threaded call then costs
whole scheduler time slices. A waiting thread that sleeps at once costs a few
microseconds to wake instead, so the package asks for the passive policy -
but only where the user has chosen nothing: with OMP_WAIT_POLICY or
GOMP_SPINCOUNT set, the runtime is loaded as the user asked.
"""

import contextlib
import os

# Any of these set means the user has chosen how waiting threads behave.
_WAIT_SETTINGS = ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")


@contextlib.contextmanager
def runtime_defaults():
    """Import a native module inside this block: if it is the first to load
    the OpenMP runtime and the user set no wait policy, the runtime starts
    with the passive one. The environment is left as it was, so child
    processes see only what the user set."""
    if any(name in os.environ for name in _WAIT_SETTINGS):
        yield
        return
    os.environ["OMP_WAIT_POLICY"] = "passive"
    try:
        yield
    finally:
        os.environ.pop("OMP_WAIT_POLICY", None)
