"""The package's default for the OpenMP runtime its native modules share.

GNU OpenMP reads its settings from the environment once, when the runtime is
loaded. By default a thread that waits (for the next parallel region, or at a
region's closing barrier) spins for some milliseconds before it sleeps. On a
machine whose cores are all busy those spinning threads compete with the one
thread the region is still waiting for, and every threaded call then costs
whole scheduler time slices. A thread that sleeps at once is no better on an
idle machine: waking it means waking its CPU, which on a virtual machine
costs some tens of microseconds, several times over for every call.

So the package asks for a bounded spin of 300,000 rounds, a few milliseconds
(a spin round took 13-15 ns on the 8-vCPU virtual machines measured; it is
also the runtime's usual default, set here so that it does not depend on the
runtime's version). Shorter spins were tried: with 2,000 rounds, teams of six
and more at n = 19-23 slept between back-to-back calls and ran 3-5x slower
than spinning ones; with 30,000 (0.4 ms) a loop of calls still ran up to 1.5x
slower than with spinning threads on a virtual machine. A thread that has
slept comes back slowly there: for some tens of calls after a pause the calls
took 1.5-6x as long as with threads that never sleep (bench/threads.py, the
resume column), and any stall of a team's slowest thread longer than the spin
sends the others to sleep. With 300,000 rounds, in three runs, 74-78 of the
78 threaded cases in a loop were within 1.15x of spinning threads (the rest
up to 1.44x, different cases in each run).

Spinning threads compete with the thread a region waits for once other
programs keep the cores busy. There the teams shrink to the CPUs left free,
keeping only threads with 64 MiB of work or more each
(native/common/thread_team.hpp), so that threaded calls stayed within 1.4x of
serial ones among spinning programs.

The first kernel module to start leaves a record of the last thread team
here, as `_team_record` (native/common/shared_team_state.hpp): the runtime's
pool of threads is one for the process, so every module's load look must know
about the teams of the others.

All of this only where the user has chosen nothing: with OMP_WAIT_POLICY or
GOMP_SPINCOUNT set, the runtime is loaded as the user asked.
"""

import contextlib
import os

# Any of these set means the user has chosen how waiting threads behave.
_WAIT_SETTINGS = ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")

# Spin rounds before a waiting thread sleeps.
SPIN_ROUNDS = "300000"


@contextlib.contextmanager
def runtime_defaults():
    """Import a native module inside this block: if it is the first to load
    the OpenMP runtime and the user set no wait policy, the runtime starts
    with the package's short spin. The environment is left as it was, so
    child processes see only what the user set."""
    if any(name in os.environ for name in _WAIT_SETTINGS):
        yield
        return
    os.environ["GOMP_SPINCOUNT"] = SPIN_ROUNDS
    try:
        yield
    finally:
        os.environ.pop("GOMP_SPINCOUNT", None)
