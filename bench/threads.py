"""Threaded kernel calls with the package's default waiting, against active
waiting on an idle machine and against serial calls on a busy one.

Every figure is the median time of one call (per gate for the executor),
measured in child processes of this script so that each gets the OpenMP
runtime as it starts for a user:

- default: the environment without OMP_WAIT_POLICY and GOMP_SPINCOUNT, so the
  package chooses how waiting threads behave;
- active: the same calls with OMP_WAIT_POLICY=active, threads spinning while
  they wait (the fastest a threaded call gets on an idle machine);
- serial: runopenmp=False (state vector, executor) or one OpenMP thread
  (density matrix, which has no such flag), in a default child of its own;
- resume: the threaded calls right after a pause of serial work (50 ms, when
  a waiting thread that does not spin for ever has long gone to sleep), in the
  default and the active child;
- busy: the default child again while this script keeps every core busy with
  spinning child processes of its own, each ending by itself after at most
  --busy-seconds (state vector up to n = 24, executor up to 22: a serial
  call there takes a good share of a second).

Cases: the state-vector gates h on qubit 0 and on the middle qubit, rx on the
middle qubit and controlled x (control the top qubit, target qubit 0) at
n = 14-26, complex128; the density-matrix operations h, a depolarizing channel
and cx at n = 6-12; the packed executor on twelve gates (h, rz, cx on low,
middle and high qubits) at n = 14-26. The default and active children make
the same calls and take turns, one size at a time, --rounds times; each
figure is the best of the rounds' medians. In the busy child the serial and
threaded calls of a case take turns, a few calls each, so that a burst of
other work falls on both alike.

Targets: idle, default/active at most 1.15 for every threaded call in a loop
of calls; busy, threaded/serial at most 1.5. The resume column has no target:
it shows what waking sleeping threads costs on this machine. The load average is printed with every table:
where it is not well under the core count, the idle table carries other
people's work.

With --large it adds, at n = 24 and 26, the threaded gate against a threaded
read-and-write pass made here (numpy.multiply(a, 1, out=a) on T slices from
T Python threads) and the speed-up of two threads over the serial call; and
at n = 26 gates on the two highest qubits, whose partners lie 2**28 bytes or
more apart, against the same gate on the middle qubit.

    python bench/threads.py          # the tables, a few minutes
    python bench/threads.py --quick  # fewer sizes, one round, about a minute
    python bench/threads.py --large  # and the pass and far-target sections
"""

import argparse
import ctypes
import itertools
import json
import os
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

# NumPy's BLAS threads would otherwise spin next to the OpenMP team.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from timing import median_of, times_of  # noqa: E402

DTYPE = np.complex128
# The pause of serial work before the resume column's threaded calls, and how
# long those are timed.
RESUME_PAUSE = 0.05
RESUME_BUDGET = 0.01
WAIT_SETTINGS = ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")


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


def modules():
    from zelvane.backend.cgates import svkern
    from zelvane.backend.density_kernels import dmkern
    return svkern, dmkern


def state_vector_cases(sizes):
    svkern, _ = modules()
    for n in sizes:
        state = np.zeros(2**n, DTYPE)
        state[0] = 1
        mid, top = n // 2, n - 1
        yield f"h q0 n={n}", lambda r, s=state, n=n: svkern.h_little(n, s, [], [], 0, r), 1
        yield f"h mid n={n}", lambda r, s=state, n=n, q=mid: svkern.h_little(n, s, [], [], q, r), 1
        yield f"rx mid n={n}", lambda r, s=state, n=n, q=mid: svkern.rx_little(n, s, [], [], q, 0.3, r), 1
        yield f"cx top>0 n={n}", lambda r, s=state, n=n, c=top: svkern.x_little(n, s, [c], [1], 0, r), 1


def density_cases(sizes):
    from dmkern_bench import gate, kraus
    _, dmkern = modules()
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


def spread_circuit(n):
    """h, rz and cx on low, middle and high qubits: twelve gates whose pairs
    lie near and far, as in a circuit."""
    svkern, _ = modules()
    store = svkern.GateChainPackedNative()
    qubits = (0, 1, n // 2, n - 1)
    for k, q in enumerate(qubits):
        store.append_fields("h", (q,), None, None, None, None, None, None, None)
        store.append_fields("rz", (q,), None, None, (0.1 * (k + 1),), None, None, None, None)
    for k, q in enumerate(qubits):
        store.append_fields("cx", (qubits[k - 1],), (q,), None, None, None, None, None, None)
    return store, 3 * len(qubits)


def executor_cases(sizes):
    svkern, _ = modules()
    for n in sizes:
        store, count = spread_circuit(n)
        state = np.zeros(2**n, DTYPE)
        state[0] = 1

        def run(r, n=n, s=state, store=store):
            svkern.execute_gate_sequence_packed(n, s, store, None, r)

        yield f"executor n={n}", run, count


def child(plan):
    """Runs in a child process: the median of every case in the modes asked
    for, as JSON on stdout.

    threads, serial: bursts of back-to-back calls, six of each. With
    "interleave" the serial and threaded bursts take turns (the busy table,
    where a burst of other work should fall on both alike); without it all
    threaded bursts come first, with nothing between them, as in a loop of
    calls. resume: the threaded calls made right after a pause of serial work
    (RESUME_PAUSE seconds), by when waiting threads have gone to sleep.
    """
    svkern, _ = modules()
    gomp = openmp_runtime()
    threads = svkern.max_threads()
    # one state at a time: the largest is 1 GiB
    cases = itertools.chain(state_vector_cases(plan["state_vector"]), density_cases(plan["density"]),
                            executor_cases(plan["executor"]))

    def burst(call, threaded, budget=0.05):
        gomp.omp_set_num_threads(threads if threaded else 1)
        return times_of(lambda: call(threaded), budget=budget, least=2)

    rows = {}
    for label, call, per in cases:  # per: gates in one call
        call(False)  # first touch
        times = {mode: [] for mode in plan["modes"]}
        bursts = [mode for mode in ("serial", "threads") if mode in times]
        order = [bursts] * 6 if plan.get("interleave") else [[mode] * 6 for mode in bursts]
        for modes in order:
            for mode in modes:
                threaded = mode == "threads"
                burst(call, threaded, budget=0.0)  # untimed: the team formed, the state in cache
                times[mode].extend(burst(call, threaded))
        if "resume" in times:
            for _ in range(6):
                burst(call, False, budget=RESUME_PAUSE)
                times["resume"].extend(burst(call, True, budget=RESUME_BUDGET))
        rows[label] = {mode: statistics.median(taken) / per for mode, taken in times.items()}
    from zelvane._openmp import SPIN_ROUNDS
    json.dump({"rows": rows, "threads": threads, "spin": SPIN_ROUNDS}, sys.stdout)


def run_child(plan, env_change):
    env = {k: v for k, v in os.environ.items() if k not in WAIT_SETTINGS}
    env.update(env_change)
    completed = subprocess.run([sys.executable, __file__, "--child", json.dumps(plan)],
                               env=env, capture_output=True, text=True,
                               cwd=os.path.dirname(os.path.abspath(__file__)))
    if completed.returncode != 0:
        raise RuntimeError(completed.stderr)
    return json.loads(completed.stdout)


def best(runs):
    """Per case and mode, the best of the runs' medians."""
    out = {}
    for run in runs:
        for label, row in run["rows"].items():
            merged = out.setdefault(label, {})
            for mode, value in row.items():
                merged[mode] = min(value, merged.get(mode, value))
    return out


def threaded_pass(a, pool, threads):
    bounds = np.linspace(0, a.size, threads + 1).astype(int)
    parts = [a[bounds[k]:bounds[k + 1]] for k in range(threads)]
    list(pool.map(lambda part: np.multiply(part, 1, out=part), parts))


def large(sizes, gomp, threads):
    svkern, _ = modules()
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
    svkern, _ = modules()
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


def ms(seconds):
    return f"{seconds * 1e3:.3f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer sizes, one round")
    parser.add_argument("--rounds", type=int, default=None, help="default and active children in turn (3)")
    parser.add_argument("--large", action="store_true", help="add the pass and far-target sections")
    parser.add_argument("--busy-seconds", type=float, default=120.0)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(json.loads(args.child))
        return

    if args.quick:
        sizes = {"state_vector": [14, 17, 18, 20, 22, 26], "density": [8, 10, 12], "executor": [16, 18, 20, 24]}
        busy_sizes = {"state_vector": [14, 18, 20, 22], "density": [8, 10, 12], "executor": [16, 20]}
    else:
        sizes = {"state_vector": list(range(14, 27)), "density": [6, 8, 9, 10, 11, 12],
                 "executor": list(range(14, 27, 2))}
        busy_sizes = {"state_vector": list(range(14, 25)), "density": [6, 8, 9, 10, 11, 12],
                      "executor": list(range(14, 23, 2))}
    rounds = args.rounds or (1 if args.quick else 3)
    cores = len(os.sched_getaffinity(0))
    user = {k: os.environ[k] for k in WAIT_SETTINGS if k in os.environ}
    print(f"cores {cores}, {load()}" + (f" (the user's {user} is left out of every child)" if user else ""))
    if cores <= 2:
        print(f"only {cores} cores: the threaded figures say little about larger machines")

    # Default and active children take turns size by size, the first of each
    # pair alternating between rounds, so that a burst of other work on the
    # machine falls on both alike. Both make the same calls; serial calls have
    # a child of their own.
    default_runs, active_runs, serial_runs = [], [], []
    chunks = [{**{family: [] for family in sizes}, family: [n]} for family, ns in sizes.items() for n in ns]
    for round_number in range(rounds):
        for chunk in chunks:
            plan = {**chunk, "modes": ["threads", "resume"]}
            pair = [(default_runs, {}), (active_runs, {"OMP_WAIT_POLICY": "active"})]
            for runs, env_change in pair[::-1] if round_number % 2 else pair:
                runs.append(run_child(plan, env_change))
    serial_runs.append(run_child({**sizes, "modes": ["serial"]}, {}))
    threads = default_runs[0]["threads"]
    idle_load = load()
    with Busy(cores, args.busy_seconds):
        busy = best([run_child({**busy_sizes, "modes": ["serial", "threads"], "interleave": True}, {})])
        busy_load = load()
    default, active, serial = best(default_runs), best(active_runs), best(serial_runs)

    print(f"\nidle: median ms per call, {threads} OpenMP threads, best of {rounds} round(s); "
          f"default GOMP_SPINCOUNT={default_runs[0]['spin']}; {idle_load}")
    print(f"resume: the threaded calls right after {RESUME_PAUSE * 1e3:.0f} ms of serial work")
    print(f"{'case':<22} {'serial':>9} {'default':>9} {'active':>9} {'def/act':>8} {'def/ser':>8} "
          f"{'resume d':>9} {'resume a':>9} {'d/a':>6}")
    worst = worst_resume = 0.0
    for label, row in default.items():
        ratio = row["threads"] / active[label]["threads"]
        resume_ratio = row["resume"] / active[label]["resume"]
        worst = max(worst, ratio)
        worst_resume = max(worst_resume, resume_ratio)
        print(f"{label:<22} {ms(serial[label]['serial']):>9} {ms(row['threads']):>9} "
              f"{ms(active[label]['threads']):>9} {ratio:>8.2f} {row['threads'] / serial[label]['serial']:>8.2f} "
              f"{ms(row['resume']):>9} {ms(active[label]['resume']):>9} {resume_ratio:>6.2f}")
    print(f"largest default/active {worst:.2f} (target 1.15); after a pause {worst_resume:.2f}")

    print(f"\nbusy ({cores} spinning processes of our own): median ms per call; {busy_load}")
    print(f"{'case':<22} {'serial':>9} {'threads':>9} {'thr/ser':>8}")
    worst = 0.0
    for label, row in busy.items():
        ratio = row["threads"] / row["serial"]
        worst = max(worst, ratio)
        print(f"{label:<22} {ms(row['serial']):>9} {ms(row['threads']):>9} {ratio:>8.2f}")
    print(f"largest threaded/serial {worst:.2f} (target 1.5)")

    if args.large:
        svkern, _ = modules()
        gomp = openmp_runtime()
        large([24, 26], gomp, svkern.max_threads())
        far_targets(26, gomp, svkern.max_threads())
    print(f"\n{load()}")


if __name__ == "__main__":
    main()
