"""Serial and OpenMP loops of the little-endian gates, and the choice between them."""

import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from zelvane.backend.cgates import svkern

needs_threads = pytest.mark.skipif(svkern.max_threads() < 2, reason="needs two OpenMP threads")

ONE_TARGET = {
    "x_little": (),
    "y_little": (),
    "z_little": (),
    "h_little": (),
    "s_little": (),
    "sdag_little": (),
    "sqrtx_little": (),
    "sqrtxdag_little": (),
    "sqrty_little": (),
    "sqrtydag_little": (),
    "phase_little": (0.4,),
    "rx_little": (1.2,),
    "ry_little": (-0.8,),
    "rz_little": (2.1,),
    "u_little": ([0.3, -1.7, 2.4],),
}


def random_state(n, dtype, seed=11):
    rng = np.random.default_rng(seed)
    return (rng.normal(size=2**n) + 1j * rng.normal(size=2**n)).astype(dtype)


def both_paths(call, n, dtype):
    serial = random_state(n, dtype)
    parallel = serial.copy()
    call(serial, False)
    call(parallel, True)
    return serial, parallel


# Each case sits just above its gate's parallel limit: 2**(n - controls - 1)
# pairs above 8192 for one-target gates, above 4096 for swap, 2**(n - targets)
# groups above 2048 for unitary.
CASES = [(name, n, controls) for name in ONE_TARGET for n, controls in [(15, ([], [])), (16, ([3], [0]))]]


@needs_threads
@pytest.mark.parametrize("dtype", [np.complex64, np.complex128])
@pytest.mark.parametrize("name, n, controls", CASES)
def test_one_target_paths_agree(name, n, controls, dtype):
    def call(state, runopenmp):
        getattr(svkern, name)(n, state, *controls, 5, *ONE_TARGET[name], runopenmp)

    serial, parallel = both_paths(call, n, dtype)
    # random amplitudes have no zero parts, so even sqrty and sqrtydag agree bit for bit
    assert serial.tobytes() == parallel.tobytes()


@needs_threads
@pytest.mark.parametrize("dtype", [np.complex64, np.complex128])
@pytest.mark.parametrize(
    "n, targets, controls",
    [(13, [4, 0], ([], [])), (13, [2], (list(range(3, 13)), [1, 0] * 5)), (14, [6, 1, 9], ([2], [1]))],
)
def test_unitary_paths_agree(n, targets, controls, dtype):
    rng = np.random.default_rng(5)
    dim = 2 ** len(targets)
    matrix = rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))

    def call(state, runopenmp):
        svkern.unitary_little(n, state, *controls, targets, matrix, runopenmp)

    serial, parallel = both_paths(call, n, dtype)
    assert serial.tobytes() == parallel.tobytes()


@needs_threads
@pytest.mark.parametrize("n, controls", [(14, ([], [])), (16, ([0, 9], [0, 1]))])
def test_swap_paths_agree(n, controls):
    def call(state, runopenmp):
        svkern.swap_little(n, state, *controls, [3, 12], runopenmp)

    serial, parallel = both_paths(call, n, np.complex128)
    assert serial.tobytes() == parallel.tobytes()


# sqrty forms its new a1 differently on the two loops; on a pair of zeros with
# a negative real zero in a0 the two forms differ in the sign of a zero, which
# shows which loop ran.
ZERO_PAIR = (complex(-0.0, 0.0), complex(0.0, 0.0))


def sqrty_signature(pair):
    a0, a1 = pair
    p, m = complex(0.5, 0.5), complex(-0.5, -0.5)
    serial = p * a0 - m * a1
    parallel = p * a0 + p * a1
    assert np.signbit(serial.real) != np.signbit(parallel.real) or np.signbit(serial.imag) != np.signbit(
        parallel.imag
    )
    return serial, parallel


def path_taken(n, controls, runopenmp):
    state = np.empty(2**n, dtype=np.complex128)
    state[0::2], state[1::2] = ZERO_PAIR
    svkern.sqrty_little(n, state, *controls, 0, runopenmp)
    upper = state[(1 << n) - 1]  # every control bit set: value 1 everywhere matches
    serial, parallel = sqrty_signature(ZERO_PAIR)
    signs = (np.signbit(upper.real), np.signbit(upper.imag))
    assert signs in {(np.signbit(serial.real), np.signbit(serial.imag)),
                     (np.signbit(parallel.real), np.signbit(parallel.imag))}
    return "serial" if signs == (np.signbit(serial.real), np.signbit(serial.imag)) else "parallel"


@needs_threads
@pytest.mark.parametrize(
    "n, num_controls, runopenmp, path",
    [
        (15, 0, True, "parallel"),
        (14, 0, True, "serial"),
        (16, 1, True, "parallel"),
        (15, 1, True, "serial"),
        (17, 2, True, "parallel"),
        (17, 0, False, "serial"),
    ],
)
def test_thread_decision_follows_pair_count(n, num_controls, runopenmp, path):
    controls = (list(range(1, num_controls + 1)), [1] * num_controls)
    assert path_taken(n, controls, runopenmp) == path


def run_with_threads(threads, code):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    out = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True, check=True
    )
    return out.stdout.split()


def test_thread_settings_are_read_from_the_runtime():
    code = """
        import ctypes
        import numpy as np
        from zelvane.backend.cgates import svkern
        state = np.empty(2**16, dtype=np.complex128)
        state[0::2], state[1::2] = complex(-0.0, 0.0), complex(0.0, 0.0)
        svkern.sqrty_little(16, state, [], [], 0, True)
        print(svkern.openmp_enabled(), svkern.max_threads(), np.signbit(state[-1].real), np.signbit(state[-1].imag))
        ctypes.CDLL("libgomp.so.1").omp_set_num_threads(3)
        print(svkern.max_threads())
    """
    serial, parallel = sqrty_signature(ZERO_PAIR)
    one = run_with_threads(1, code)
    assert one == ["True", "1", str(np.signbit(serial.real)), str(np.signbit(serial.imag)), "3"]
    four = run_with_threads(4, code)
    assert four == ["True", "4", str(np.signbit(parallel.real)), str(np.signbit(parallel.imag)), "3"]


# Every little-endian kernel serially and on the parallel loop, in a fresh
# process with three threads, at sizes on both sides of the team grain (a
# thread gets at least a MiB of state: 2**16 complex128 or 2**17 complex64
# amplitudes, fewer for a unitary, which does more work per amplitude). The
# teams run from one thread to all three, which cut the work unevenly.
ACROSS_TEAMS = """
import json, sys
import numpy as np
from zelvane.backend.cgates import svkern

assert svkern.max_threads() == 3
one_target = json.loads(sys.argv[1])
rng = np.random.default_rng(3)
failures = []
for dtype in (np.complex64, np.complex128):
    for n, controls, values in [(16, [], []), (17, [], []), (18, [], []), (19, [], []), (19, [2], [0])]:
        original = (rng.normal(size=2**n) + 1j * rng.normal(size=2**n)).astype(dtype)
        calls = {name: [5, *extra] for name, extra in one_target.items()}
        calls["swap_little"] = [[5, 0]]
        for targets in ([7], [1, 9], [0, 4, 11]):
            dim = 2 ** len(targets)
            calls[f"unitary_little {targets}"] = [targets, rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))]
        for name, rest in calls.items():
            serial, threaded = original.copy(), original.copy()
            function = getattr(svkern, name.split()[0])
            function(n, serial, controls, values, *rest, False)
            function(n, threaded, controls, values, *rest, True)
            if serial.tobytes() != threaded.tobytes():
                failures.append(f"{name} n={n} {np.dtype(dtype).name} controls={controls}")
print("\\n".join(failures))
"""


def test_every_team_size_gives_the_serial_result():
    env = dict(os.environ, OMP_NUM_THREADS="3")
    completed = subprocess.run(
        [sys.executable, "-c", ACROSS_TEAMS, json.dumps(ONE_TARGET)], env=env, capture_output=True, text=True
    )
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.strip() == ""
