"""The package's default for the OpenMP runtime its native modules share.

GNU OpenMP reads its settings from the environment once, when the runtime is
loaded. By default a thread that waits (for the next parallel region, or at a
region's closing barrier) spins for some milliseconds before it sleeps. On a
machine whose cores are all busy those spinning threads compete with the one
thread the region is still waiting for, and every threaded call then costs
whole scheduler time slices. A thread that sleeps at once is no better on an
idle machine: waking it means waking its CPU, which on a virtual machine
costs some tens of microseconds, several times over for every call.

So the package asks for a bounded spin, longer than a region of the sizes
where threads start to pay takes (on an 8-vCPU virtual machine a spin round
took about 14 ns, so 30,000 rounds are some 0.4 ms; a futex wake-up took
2-3 us where the sleeper's CPU was still awake and 20-30 us where it had gone
idle). With the 2,000 rounds tried first (about one wake-up), teams of six
and more at n = 19-23 fell back to sleeping between back-to-back calls and
ran 3-5x slower than spinning ones; from 10,000 rounds on they matched.
Back-to-back calls find their threads awake, and a thread that has nothing to
do sleeps within a millisecond. On a busy machine the teams themselves shrink
to the CPUs left free (native/common/thread_team.hpp), so the spin does not
take CPU time from other programs' work for long.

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
SPIN_ROUNDS = "30000"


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
