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
  (density matrix, which has no such flag), in a default worker of its own;
- resume: the threaded calls right after a pause of serial work (50 ms, when
  a waiting thread that does not spin for ever has long gone to sleep), in the
  default and the active worker;
- busy: a default child while this script keeps every core busy with
  spinning child processes of its own, each ending by itself after at most
  --busy-seconds (state vector up to n = 24, executor up to 22: a serial
  call there takes a good share of a second).

Cases: the state-vector gates h on qubit 0 and on the middle qubit, rx on the
middle qubit and controlled x (control the top qubit, target qubit 0) at
n = 14-26, complex128; the density-matrix operations h, a depolarizing channel
and cx at n = 6-12; the packed executor on twelve gates (h, rz, cx on low,
middle and high qubits) at n = 14-26.

The idle table's three workers live through the whole table and make the
same calls. Case by case they take turns, a burst of calls each (about
50 ms), --rounds times, the order reversed every round, so that a burst of
other work on the machine falls on all alike and no figure comes from a
moment of its own; each figure is the median of all its calls. A worker that
is not timing is stopped (SIGSTOP), or the active worker's spinning threads
would take the cores of the one that is. In the busy child the serial and
threaded calls of a case take turns in the same way.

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
    python bench/threads.py --quick  # fewer sizes and rounds, about a minute
    python bench/threads.py --large  # and the pass and far-target sections
"""

import argparse
import ctypes
import itertools
import json
import os
import signal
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
# Untimed calls before a timed burst: the team formed, the state in cache.
WARM_UP = 0.005
# Arrays up to this size are made anew before each burst of the idle table.
RENEW_BYTES = 64 << 20
WAIT_SETTINGS = ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")


def child_env(change=None):
    """This environment without the user's waiting settings, plus `change`."""
    env = {k: v for k, v in os.environ.items() if k not in WAIT_SETTINGS}
    env.update(change or {})
    return env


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


class Fresh:
    """The array of a case, made anew before each burst of the idle table
    (up to RENEW_BYTES): where an array happens to lie in memory changes
    every call on it alike, by up to a tenth here for arrays of 1 MiB, so a
    median over bursts on several arrays compares what the calls cost, not
    where each worker's array fell."""

    def __init__(self, make):
        self.make = make
        self.array = make()

    def renew(self):
        if self.array.nbytes <= RENEW_BYTES:
            self.array = None
            self.array = self.make()


def basis_state(n):
    state = np.zeros(2**n, DTYPE)
    state[0] = 1
    return state


def state_vector_cases(sizes):
    svkern, _ = modules()
    for n in sizes:
        state = Fresh(lambda n=n: basis_state(n))
        mid, top = n // 2, n - 1
        yield f"h q0 n={n}", lambda r, s=state, n=n: svkern.h_little(n, s.array, [], [], 0, r), 1, state
        yield f"h mid n={n}", lambda r, s=state, n=n, q=mid: svkern.h_little(n, s.array, [], [], q, r), 1, state
        yield (f"rx mid n={n}", lambda r, s=state, n=n, q=mid: svkern.rx_little(n, s.array, [], [], q, 0.3, r), 1,
               state)
        yield f"cx top>0 n={n}", lambda r, s=state, n=n, c=top: svkern.x_little(n, s.array, [c], [1], 0, r), 1, state


def density_cases(sizes):
    from dmkern_bench import gate, kraus
    _, dmkern = modules()
    p = 0.2
    i2, x, y, z = np.eye(2), np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1, -1])
    depolarizing = [np.sqrt(1 - 3 * p / 4) * i2] + [np.sqrt(p / 4) * m for m in (x, y, z)]
    for n in sizes:
        dim = 2**n
        # The maximally mixed state, which all three leave as it is: a state
        # that a channel takes towards its fixed point makes subnormal numbers
        # on the way, ten times slower, after a few thousand calls.
        rho = Fresh(lambda dim=dim: np.eye(dim, dtype=DTYPE) / dim)
        mid = n // 2
        for label, op in (
            ("h", gate("h", [mid])),
            ("depolarizing", kraus([mid], depolarizing, "depolarizing")),
            ("cx", gate("cx", [mid], [0])),
        ):
            yield (f"dm {label} n={n}", lambda r, rho=rho, n=n, op=op: dmkern.run_density_operations(rho.array, n, [op]),
                   1, rho)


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
        state = Fresh(lambda n=n: basis_state(n))

        def run(r, n=n, s=state, store=store):
            svkern.execute_gate_sequence_packed(n, s.array, store, None, r)

        yield f"executor n={n}", run, count, state


def burst(gomp, threads, call, threaded, budget=0.05):
    """Back-to-back calls, threaded or serial, for about `budget` seconds
    however short a call is (a pause must last, and a burst of short calls
    must not end before a stalled moment does)."""
    gomp.omp_set_num_threads(threads if threaded else 1)
    return times_of(lambda: call(threaded), budget=budget, least=2, most=1_000_000)


def cases_of(plan):
    """The cases of a plan, in order; one state at a time is alive (the
    largest is 1 GiB)."""
    return itertools.chain(state_vector_cases(plan["state_vector"]), density_cases(plan["density"]),
                           executor_cases(plan["executor"]))


def busy_child(plan):
    """Runs in a child process on a busy machine: the median of serial and
    threaded calls of every case, as JSON on stdout. The serial and threaded
    bursts take turns, so that a burst of other work falls on both alike."""
    svkern, _ = modules()
    gomp = openmp_runtime()
    threads = svkern.max_threads()
    rows = {}
    for label, call, per, _ in cases_of(plan):  # per: gates in one call
        call(False)  # first touch
        times = {"serial": [], "threads": []}
        for _ in range(6):
            for mode in times:
                threaded = mode == "threads"
                burst(gomp, threads, call, threaded, budget=WARM_UP)
                times[mode].extend(burst(gomp, threads, call, threaded))
        rows[label] = {mode: statistics.median(taken) / per for mode, taken in times.items()}
    json.dump(rows, sys.stdout)


def worker(plan):
    """Runs in a worker process of the idle table: one command a line on
    stdin, one line of JSON on stdout for each.

    "next": go on to the next case (answers its label, or null after the
    last); "threads", "serial": an untimed burst, then the times of a burst
    of calls; "resume": the threaded
    calls made right after a pause of serial work (RESUME_PAUSE seconds), by
    when waiting threads that do not spin for ever have gone to sleep."""
    svkern, _ = modules()
    gomp = openmp_runtime()
    threads = svkern.max_threads()
    from zelvane._openmp import SPIN_ROUNDS
    cases = cases_of(plan)
    current = None

    def reply(value):
        sys.stdout.write(json.dumps(value) + "\n")
        sys.stdout.flush()

    reply({"threads": threads, "spin": SPIN_ROUNDS})
    for line in sys.stdin:
        command = line.strip()
        if command == "next":
            current = None  # let the last case's state go before the next is made
            current = next(cases, None)
            if current is not None:
                current[1](False)  # first touch
            reply(current and current[0])
            continue
        _, call, per, fresh = current
        fresh.renew()
        if command == "resume":
            burst(gomp, threads, call, False, budget=RESUME_PAUSE)
            taken = burst(gomp, threads, call, True, budget=RESUME_BUDGET)
        else:
            threaded = command == "threads"
            burst(gomp, threads, call, threaded, budget=WARM_UP)
            taken = burst(gomp, threads, call, threaded)
        reply([t / per for t in taken])


class Worker:
    """A worker process, stopped (SIGSTOP) whenever it is not the one timing:
    threads that spin while they wait, as with active waiting, would
    otherwise take the cores from the worker that is."""

    def __init__(self, plan, env_change):
        self.process = subprocess.Popen([sys.executable, __file__, "--worker", json.dumps(plan)],
                                        env=child_env(env_change),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        cwd=os.path.dirname(os.path.abspath(__file__)))
        self.info = self._answer()
        self.process.send_signal(signal.SIGSTOP)

    def _answer(self):
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"a worker ended with exit status {self.process.wait()}")
        return json.loads(line)

    def ask(self, command):
        self.process.send_signal(signal.SIGCONT)
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        answer = self._answer()
        self.process.send_signal(signal.SIGSTOP)
        return answer

    def close(self):
        self.process.send_signal(signal.SIGCONT)
        self.process.stdin.close()
        self.process.wait()


def idle_table(plan, rounds):
    """Per case, the median call of the default, active and serial workers
    and of the two resume columns. The workers time the same case in turn,
    a burst each, the order reversed every round, so that other work on the
    machine falls on all alike; serial bursts come every third round."""
    workers = {"default": Worker(plan, {}), "active": Worker(plan, {"OMP_WAIT_POLICY": "active"}),
               "serial": Worker(plan, {})}
    rows = {}
    try:
        while True:
            labels = {name: worker.ask("next") for name, worker in workers.items()}
            label = labels["default"]
            if label is None:
                break
            assert set(labels.values()) == {label}, labels
            times = {"default": [], "active": [], "serial": [], "resume default": [], "resume active": []}
            for number in range(rounds):
                turns = [("default", "threads"), ("active", "threads")]
                if number % 3 == 0:
                    turns.append(("serial", "serial"))
                for name, command in turns[::-1] if number % 2 else turns:
                    times[name] += workers[name].ask(command)
            for number in range(6):
                turns = [("default", "resume"), ("active", "resume")]
                for name, command in turns[::-1] if number % 2 else turns:
                    times[f"resume {name}"] += workers[name].ask(command)
            rows[label] = {column: statistics.median(taken) for column, taken in times.items()}
    finally:
        for worker in workers.values():
            worker.close()
    return rows, workers["default"].info


def run_busy_child(plan):
    completed = subprocess.run([sys.executable, __file__, "--child", json.dumps(plan)],
                               env=child_env(), capture_output=True, text=True,
                               cwd=os.path.dirname(os.path.abspath(__file__)))
    if completed.returncode != 0:
        raise RuntimeError(completed.stderr)
    return json.loads(completed.stdout)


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
    parser.add_argument("--rounds", type=int, default=None, help="bursts of each idle worker in turn (12)")
    parser.add_argument("--large", action="store_true", help="add the pass and far-target sections")
    parser.add_argument("--busy-seconds", type=float, default=120.0)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        busy_child(json.loads(args.child))
        return
    if args.worker:
        worker(json.loads(args.worker))
        return

    if args.quick:
        sizes = {"state_vector": [14, 17, 18, 20, 22, 26], "density": [8, 10, 12], "executor": [16, 18, 20, 24]}
        busy_sizes = {"state_vector": [14, 18, 20, 22], "density": [8, 10, 12], "executor": [16, 20]}
    else:
        sizes = {"state_vector": list(range(14, 27)), "density": [6, 8, 9, 10, 11, 12],
                 "executor": list(range(14, 27, 2))}
        busy_sizes = {"state_vector": list(range(14, 25)), "density": [6, 8, 9, 10, 11, 12],
                      "executor": list(range(14, 23, 2))}
    rounds = args.rounds or (4 if args.quick else 12)
    cores = len(os.sched_getaffinity(0))
    user = {k: os.environ[k] for k in WAIT_SETTINGS if k in os.environ}
    print(f"cores {cores}, {load()}" + (f" (the user's {user} is left out of every child)" if user else ""))
    if cores <= 2:
        print(f"only {cores} cores: the threaded figures say little about larger machines")

    rows, info = idle_table(sizes, rounds)
    idle_load = load()
    with Busy(cores, args.busy_seconds):
        busy = run_busy_child(busy_sizes)
        busy_load = load()

    print(f"\nidle: median ms per call, {info['threads']} OpenMP threads, {rounds} bursts each in turn; "
          f"default GOMP_SPINCOUNT={info['spin']}; {idle_load}")
    print(f"resume: the threaded calls right after {RESUME_PAUSE * 1e3:.0f} ms of serial work")
    print(f"{'case':<22} {'serial':>9} {'default':>9} {'active':>9} {'def/act':>8} {'def/ser':>8} "
          f"{'resume d':>9} {'resume a':>9} {'d/a':>6}")
    worst = worst_resume = 0.0
    for label, row in rows.items():
        ratio = row["default"] / row["active"]
        resume_ratio = row["resume default"] / row["resume active"]
        worst = max(worst, ratio)
        worst_resume = max(worst_resume, resume_ratio)
        print(f"{label:<22} {ms(row['serial']):>9} {ms(row['default']):>9} {ms(row['active']):>9} "
              f"{ratio:>8.2f} {row['default'] / row['serial']:>8.2f} {ms(row['resume default']):>9} "
              f"{ms(row['resume active']):>9} {resume_ratio:>6.2f}")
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
