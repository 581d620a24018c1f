"""H on the lowest qubits against H on higher ones, per amplitude.

On qubit 0 both amplitudes of a pair lie in one vector, on qubit 1 they lie
in neighbouring halves of one; from qubit 2 on (complex64; qubit 1 for
complex128) each vector holds amplitudes of one side only. At these sizes the
state sits in the last-level cache, so the figure is the kernel's own work,
not memory bandwidth. For each thread count a worker process runs with
OMP_NUM_THREADS set; the gates of one row are timed in turn, round after
round, and each keeps its best time.

    python bench/svkern_low_targets.py                         # n = 18 20 22, 1 and 2 threads
    python bench/svkern_low_targets.py --n 20 --threads 1 --rounds 21

Printed: nanoseconds per amplitude for each target, and the ratios of qubit 0
and qubit 1 to qubit 2 and to the middle qubit. Target: qubit 0 within a few
per cent of qubit 2.
"""

import argparse
import os
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))


def targets(n):
    return {"q0": 0, "q1": 1, "q2": 2, "mid": n // 2}


def worker(n_values, rounds):
    import numpy as np

    from zelvane.backend.cgates import svkern

    for n in n_values:
        for dtype in (np.complex64, np.complex128):
            state = np.zeros(2**n, dtype=dtype)
            state[0] = 1
            calls = {name: (lambda q: lambda: svkern.h_little(n, state, [], [], q, True))(q)
                     for name, q in targets(n).items()}
            best = dict.fromkeys(calls, float("inf"))
            for call in calls.values():
                call()  # first touch
            for _ in range(rounds):
                for name, call in calls.items():
                    start = time.perf_counter()
                    call()
                    best[name] = min(best[name], time.perf_counter() - start)
            per_amplitude = {name: t / 2**n * 1e9 for name, t in best.items()}
            row = " ".join(f"{per_amplitude[name]:>7.3f}" for name in calls)
            ratios = (per_amplitude["q0"] / per_amplitude["q2"], per_amplitude["q0"] / per_amplitude["mid"],
                      per_amplitude["q1"] / per_amplitude["q2"])
            print(f"{os.environ['OMP_NUM_THREADS']:>3} {n:>3} {np.dtype(dtype).name:>10} {row} "
                  + " ".join(f"{r:>7.3f}" for r in ratios), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, nargs="+", default=[18, 20, 22])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    print("load average " + " ".join(f"{x:.1f}" for x in os.getloadavg()), flush=True)
    print("ns per amplitude (best of the rounds); ratios q0/q2, q0/mid, q1/q2")
    print(f"{'thr':>3} {'n':>3} {'dtype':>10} {'q0':>7} {'q1':>7} {'q2':>7} {'mid':>7} "
          f"{'q0/q2':>7} {'q0/mid':>7} {'q1/q2':>7}")
    for threads in args.threads:
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS="1")
        command = [sys.executable, __file__, "--worker", str(args.rounds), *map(str, args.n)]
        subprocess.run(command, env=env, check=True)
    print("load average " + " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--worker"]:
        worker([int(n) for n in sys.argv[3:]], int(sys.argv[2]))
    else:
        main()
