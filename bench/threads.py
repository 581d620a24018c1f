"""Threaded kernel calls against serial ones, on an idle and on a busy machine.

For the state-vector gates h, rx and controlled x (complex128, n = 10 14 16 20
24), the density-matrix operations h, a depolarizing channel and cx (complex128,
n = 6 8 10 12) and the packed executor on a layered circuit (n = 12 20), it
prints the median time of one call (per gate for the executor):

- serial: runopenmp=False (state vector, executor) or one OpenMP thread
  (density matrix, which has no such flag);
- threads: all OpenMP threads;
- busy serial, busy threads: the same while the bench keeps every core busy
  with spinning child processes of its own, started here and each ending by
  itself after at most --busy-seconds.

Then, at n = 24 and 26, the threaded gate against a threaded read-and-write
pass made here, numpy.multiply(a, 1, out=a) on T slices from T Python threads,
and the speed-up of two threads over the serial call; and at n = 26 gates on
the two highest qubits, whose partners lie 2**28 bytes or more apart, against
the same gate on the middle qubit.

Targets: on an idle machine a threaded call within 1.1x of the serial one at
every size; on the busy machine at most 3x the serial one; one-qubit gates and
controlled x within 1.0x of the threaded pass; at n = 24 two threads at least
1.6x faster than one. The machine's core count and load are printed with the
figures: on a machine that is never idle the "idle" columns carry other
people's load too.

    python bench/threads.py              # everything, about a minute
    python bench/threads.py --no-large   # without n = 24 and 26
    python bench/threads.py --large-only # only n = 24 and 26
"""

import argparse
import ctypes
import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

# NumPy's BLAS threads would otherwise spin next to the OpenMP team.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from zelvane.backend.cgates import svkern  # noqa: E402
from zelvane.backend.density_kernels import dmkern  # noqa: E402

from dmkern_bench import gate, kraus  # noqa: E402
from timing import median_of  # noqa: E402

DTYPE = np.complex128


def openmp_runtime():
    """The OpenMP runtime the modules use (whatever file it was loaded from)."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if "libgomp" in path:
                return ctypes.CDLL(path)
    raise RuntimeError("the OpenMP runtime is not loaded")


class Busy:
    """Spinning child processes, one per core; each stops by itself after
    `seconds` even if this process dies, and all are stopped on exit."""

    def __init__(self, count, seconds):
        code = f"import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end: pass\n"
        self.children = [subprocess.Popen([sys.executable, "-c", code]) for _ in range(count)]
        time.sleep(0.2)  # let them reach their loops

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for child in self.children:
            child.kill()
        for child in self.children:
            child.wait()


def state_vector_cases(sizes):
    for n in sizes:
        state = np.zeros(2**n, DTYPE)
        state[0] = 1
        mid = n // 2
        yield f"h_little n={n}", lambda r, s=state, n=n, q=mid: svkern.h_little(n, s, [], [], q, r), 1
        yield f"rx_little n={n}", lambda r, s=state, n=n, q=mid: svkern.rx_little(n, s, [], [], q, 0.3, r), 1
        yield f"cx_little n={n}", lambda r, s=state, n=n, q=mid: svkern.x_little(n, s, [0], [1], q, r), 1


def density_cases(sizes):
    p = 0.2
    i2, x, y, z = np.eye(2), np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1, -1])
    depolarizing = [np.sqrt(1 - 3 * p / 4) * i2] + [np.sqrt(p / 4) * m for m in (x, y, z)]
    for n in sizes:
        dim = 2**n
        rho = np.full((dim, dim), 1.0 / dim, DTYPE)
        mid = n // 2
        for label, op in (
            ("h", gate("h", [mid])),
            ("depolarizing", kraus([mid], depolarizing, "depolarizing")),
            ("cx", gate("cx", [mid], [0])),
        ):
            yield f"dm {label} n={n}", lambda r, rho=rho, n=n, op=op: dmkern.run_density_operations(rho, n, [op]), 1


def layered_circuit(n, layers=2):
    store = svkern.GateChainPackedNative()
    for layer in range(layers):
        for q in range(n):
            store.append_fields("h", (q,), None, None, None, None, None, None, None)
            store.append_fields("rz", (q,), None, None, (0.1 * (q + layer),), None, None, None, None)
        for q in range(n):
            store.append_fields("cx", ((q + 1) % n,), (q,), None, None, None, None, None, None)
    return store, 3 * n * layers


def executor_cases(sizes):
    for n in sizes:
        store, count = layered_circuit(n)
        state = np.zeros(2**n, DTYPE)
        state[0] = 1

        def run(r, n=n, s=state, store=store):
            svkern.execute_gate_sequence_packed(n, s, store, None, r)

        yield f"executor n={n} (per gate)", run, count


def measure(cases, gomp, threads):
    """Median seconds per call of each case: serial, then threaded."""
    rows = {}
    for label, call, per in cases:  # per: gates in one call
        call(False)  # first touch
        gomp.omp_set_num_threads(1)
        serial = median_of(lambda: call(False)) / per
        gomp.omp_set_num_threads(threads)
        threaded = median_of(lambda: call(True)) / per
        rows[label] = (serial, threaded)
    return rows


def threaded_pass(a, pool, threads):
    bounds = np.linspace(0, a.size, threads + 1).astype(int)
    parts = [a[bounds[k]:bounds[k + 1]] for k in range(threads)]
    list(pool.map(lambda part: np.multiply(part, 1, out=part), parts))


def large(sizes, gomp, threads):
    print(f"\nthreaded gate against a threaded read-and-write pass ({threads} threads, complex128, medians)")
    print(f"{'case':<16} {'pass ms':>9} {'gate ms':>9} {'gate/pass':>10} {'serial ms':>10} {'2 thr x':>8}")
    with ThreadPoolExecutor(threads) as pool:
        for n in sizes:
            a = np.zeros(2**n, DTYPE)
            a[0] = 1
            threaded_pass(a, pool, threads)
            pass_time = median_of(lambda: threaded_pass(a, pool, threads), budget=0.5, least=3)
            # what two threads gain on this machine for a pass that only streams
            one = median_of(lambda: threaded_pass(a, pool, 1), budget=0.5, least=3)
            two = median_of(lambda: threaded_pass(a, pool, 2), budget=0.5, least=3)
            print(f"{f'pass n={n}':<16} {pass_time * 1e3:>9.2f} {'':>9} {'':>10} {one * 1e3:>10.2f} {one / two:>8.2f}")
            mid = n // 2
            for label, call in (
                ("h", lambda r: svkern.h_little(n, a, [], [], mid, r)),
                ("x", lambda r: svkern.x_little(n, a, [], [], mid, r)),
                ("rz", lambda r: svkern.rz_little(n, a, [], [], mid, 0.3, r)),
                ("cx", lambda r: svkern.x_little(n, a, [0], [1], mid, r)),
            ):
                gomp.omp_set_num_threads(threads)
                gate_time = median_of(lambda: call(True), budget=0.5, least=3)
                serial = median_of(lambda: call(False), budget=0.5, least=3)
                gomp.omp_set_num_threads(2)
                two = median_of(lambda: call(True), budget=0.5, least=3)
                gomp.omp_set_num_threads(threads)
                print(f"{label + f' n={n}':<16} {pass_time * 1e3:>9.2f} {gate_time * 1e3:>9.2f} "
                      f"{gate_time / pass_time:>10.2f} {serial * 1e3:>10.2f} {serial / two:>8.2f}")
            del a


ROTATION = np.array([[0.6, 0.8], [0.8, -0.6]], DTYPE)


def far_targets(n, gomp, threads):
    """Partners 2**28 bytes or more apart (complex128 from qubit 24 on) against
    the middle qubit: on AMD Zen 3 a loop that alternates between them runs
    about three times slower, so far pairs are taken in groups."""
    print(f"\nfar targets: gate on qubit q against qubit {n // 2} (n = {n}, complex128, medians)")
    print(f"{'case':<16} {'serial ms':>10} {'x mid':>7} {'thr ms':>9} {'x mid':>7}")
    a = np.zeros(2**n, DTYPE)
    a[0] = 1
    for label, call in (
        ("x", lambda q, r: svkern.x_little(n, a, [], [], q, r)),
        ("h", lambda q, r: svkern.h_little(n, a, [], [], q, r)),
        ("rz", lambda q, r: svkern.rz_little(n, a, [], [], q, 0.3, r)),
        ("cx", lambda q, r: svkern.x_little(n, a, [0], [1], q, r)),
        ("swap 6", lambda q, r: svkern.swap_little(n, a, [], [], [q, 6], r)),
        ("unitary", lambda q, r: svkern.unitary_little(n, a, [], [], [q], ROTATION, r)),
    ):
        rows = {}
        for q in (n // 2, n - 2, n - 1):
            gomp.omp_set_num_threads(threads)
            serial = median_of(lambda: call(q, False), budget=0.5, least=3)
            threaded = median_of(lambda: call(q, True), budget=0.5, least=3)
            rows[q] = (serial, threaded)
        mid_serial, mid_threaded = rows[n // 2]
        for q, (serial, threaded) in rows.items():
            print(f"{label + f' q={q}':<16} {serial * 1e3:>10.2f} {serial / mid_serial:>7.2f} "
                  f"{threaded * 1e3:>9.2f} {threaded / mid_threaded:>7.2f}")
    del a


def load():
    return "load average " + " ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--no-large", action="store_true", help="leave out n = 24 and 26")
    parser.add_argument("--large-only", action="store_true", help="only n = 24 and 26")
    parser.add_argument("--busy-seconds", type=float, default=90.0)
    args = parser.parse_args()

    gomp = openmp_runtime()
    cores = len(os.sched_getaffinity(0))
    threads = svkern.max_threads()
    policy = os.environ.get("OMP_WAIT_POLICY", "unset")
    print(f"cores {cores}, OpenMP threads {threads}, OMP_WAIT_POLICY {policy}, {load()}")
    if cores <= 2:
        print(f"only {cores} cores: the threaded figures say little about larger machines")

    def cases():
        yield from state_vector_cases([10, 14, 16, 20] + ([] if args.no_large else [24]))
        yield from density_cases([6, 8, 10, 12])
        yield from executor_cases([12, 20])

    if args.large_only:
        large([24, 26], gomp, threads)
        far_targets(26, gomp, threads)
        print(f"\n{load()}")
        return

    idle = measure(cases(), gomp, threads)
    print(f"measured without our spinners, {load()}")
    with Busy(cores, args.busy_seconds):
        busy = measure(cases(), gomp, threads)
        print(f"measured with {cores} spinning processes of our own, {load()}")

    print(f"\nmedian ms per call; ratios threaded/serial")
    print(f"{'case':<26} {'serial':>9} {'threads':>9} {'ratio':>6} {'busy ser':>9} {'busy thr':>9} {'ratio':>6}")
    for label, (serial, threaded) in idle.items():
        busy_serial, busy_threaded = busy[label]
        print(f"{label:<26} {serial * 1e3:>9.3f} {threaded * 1e3:>9.3f} {threaded / serial:>6.2f} "
              f"{busy_serial * 1e3:>9.3f} {busy_threaded * 1e3:>9.3f} {busy_threaded / busy_serial:>6.2f}")

    if not args.no_large:
        large([24, 26], gomp, threads)
        far_targets(26, gomp, threads)
    print(f"\n{load()}")


if __name__ == "__main__":
    main()
