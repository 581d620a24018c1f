"""Kernel speed of two builds of the package, timed in alternation.

Each build is a directory that holds an installed `zelvane` package (say
`pip install --no-deps --target DIR wheel`). For each thread count, one worker
process per build imports its build; the workers then time the same case in
turn, case after case, round after round, so that load from elsewhere on the
machine falls on both alike. Printed per case: the median over the rounds of
the time ratio second/first, and the range of the ratios.

    python bench/compare_builds.py OLD_DIR NEW_DIR
    python bench/compare_builds.py OLD_DIR NEW_DIR --rounds 9 --threads 1 2 --n 20 22
    python bench/compare_builds.py OLD_DIR NEW_DIR --suite objects --threads 1

Cases: the gates of bench/svkern_gates.py (little- and big-endian), the packed
executor on the circuit of bench/packed_exec.py, and the density-matrix
operations of bench/dmkern_bench.py; with one thread a case runs serially,
with more on the OpenMP team. The objects suite times instead the per-call
work of the binding and object modules (bench/object_calls.py), to weigh
their compile options. On a busy machine a single ratio can be off by
tens of percent: read the medians, and the load printed before and after.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))


def cases(n_values):
    """Names of the cases; each worker builds a case from its name."""
    names = []
    for n in n_values:
        for dtype in ("complex64", "complex128"):
            gates = ["h", "x", "rz", "unitary 1q", "unitary 2q", "unitary 3q", "unitary 2q top", "unitary 3q top",
                     "x 3 controls", "h q0", "h q1", "h q2", "h ctl q0"]
            if dtype == "complex64":
                gates += ["big h", "big x", "big rz", "big u", "big swap", "test", "big x 3 ctl"]
            names += [f"svkern {n} {dtype} {gate}" for gate in gates]
        names.append(f"packed {n}")
    for n in (10, 12):
        for dtype in ("complex64", "complex128"):
            names += [f"dmkern {n} {dtype} {label}" for label in
                      ("1-target unitary", "controlled x", "rz", "2-target matrix", "depolarizing",
                       "amplitude_damping", "2-qubit Kraus map")]
    return names


class Worker:
    """Times cases of one build; runs in its own process."""

    def __init__(self, suite):
        self.made = {}
        self.suite = suite
        # Channels take a density matrix towards a fixed point, through
        # subnormal numbers (many times slower) after a few hundred calls in
        # complex64: each round starts from the first matrix again.
        self.resets = {}

    def call_of(self, name):
        if name in self.made:
            return self.made[name]
        import numpy as np

        if self.suite == "objects":
            import object_calls

            self.made[name] = object_calls.make(name)
            return self.made[name]

        kind, n, *rest = name.split(" ", 2)
        n = int(n)
        rest = rest[0] if rest else ""
        if kind == "svkern":
            import svkern_gates

            dtype, gate = rest.split(" ", 1)
            key = ("state", n, dtype)
            if key not in self.made:
                state = np.zeros(2**n, dtype=dtype)
                state[0] = 1
                matrix = np.array([[0, 1, 0, 0], [1, 0, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]], dtype=dtype)
                calls = svkern_gates.gate_calls(n, state, matrix)
                if dtype == "complex64":
                    calls.update(svkern_gates.big_endian_calls(n, state))
                self.made[key] = calls
            call = self.made[key][gate]
            self.made[name] = lambda: call(True)
        elif kind == "packed":
            import packed_exec

            from zelvane.backend.cgates import svkern

            store = packed_exec.as_store(packed_exec.circuit(n, np.random.default_rng(7)))
            psi = np.zeros(1 << n, np.complex128)
            psi[0] = 1
            self.made[name] = lambda: svkern.execute_gate_sequence_packed(n, psi, store)
        else:
            import dmkern_bench

            from zelvane.backend.density_kernels import dmkern

            dtype, label = rest.split(" ", 1)
            op = dict(dmkern_bench.operations(n))[label]
            rho = np.full((2**n, 2**n), 1.0 / 2**n, dtype=dtype)
            first = rho.copy()
            self.resets[name] = lambda: np.copyto(rho, first)
            self.made[name] = lambda: dmkern.run_density_operations(rho, n, [op])
        return self.made[name]

    def serve(self):
        from timing import median_of

        for line in sys.stdin:
            name = line.strip()
            if name == "names":
                import object_calls

                print(json.dumps(object_calls.names()), flush=True)
                continue
            call = self.call_of(name)
            if name in self.resets:
                self.resets[name]()
            call()  # first touch
            print(json.dumps(median_of(call, budget=0.2, least=3, most=25)), flush=True)


def start(build, threads, suite):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([build, BENCH]), OMP_NUM_THREADS=str(threads),
               OPENBLAS_NUM_THREADS="1")
    return subprocess.Popen([sys.executable, __file__, "--worker", suite], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)


def ask(worker, name):
    worker.stdin.write(name + "\n")
    worker.stdin.flush()
    return json.loads(worker.stdout.readline())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--n", type=int, nargs="+", default=[20, 22])
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    parser.add_argument("--suite", choices=("kernels", "objects"), default="kernels")
    args = parser.parse_args()
    if args.suite == "objects":
        lister = start(os.path.abspath(args.first), 1, args.suite)
        every = ask(lister, "names")
        lister.stdin.close()
        lister.wait()
    else:
        every = cases(args.n)
    names = [name for name in every if not args.only or args.only in name]
    print("load average " + " ".join(f"{x:.1f}" for x in os.getloadavg()), flush=True)
    print(f"time ratio {args.second} / {args.first}: median of {args.rounds} rounds [range]")
    for threads in args.threads:
        workers = [start(os.path.abspath(build), threads, args.suite) for build in (args.first, args.second)]
        ratios = {name: [] for name in names}
        for r in range(args.rounds):
            for name in names:
                order = (0, 1) if r % 2 == 0 else (1, 0)
                times = {k: ask(workers[k], name) for k in order}
                ratios[name].append(times[1] / times[0])
        for worker in workers:
            worker.stdin.close()
            worker.wait()
        medians = []
        for name, values in ratios.items():
            median = statistics.median(values)
            medians.append(median)
            print(f"{threads} thr  {name:44} {median:6.3f}  [{min(values):.2f}-{max(values):.2f}]", flush=True)
        print(f"{threads} thr  all cases: median {statistics.median(medians):.3f}, "
              f"geometric mean {statistics.geometric_mean(medians):.3f}")
    print("load average " + " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    if "--worker" in sys.argv:
        sys.path.insert(0, BENCH)
        Worker(sys.argv[sys.argv.index("--worker") + 1]).serve()
    else:
        main()
