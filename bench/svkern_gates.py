"""Times the gate functions against the memory-bandwidth floor.

For each n and precision it prints the time of one gate call, serially
(runopenmp=False) and with all OpenMP threads, as a ratio to one in-place
read-and-write pass over the same array, numpy.multiply(state, 1, out=state).
The big-endian functions (names without the _little suffix) exist for
complex64 only and appear in those rows.

    python bench/svkern_gates.py                    # n = 20 22 24 26
    python bench/svkern_gates.py --n 20 22 --reps 3 # a quicker run

Targets: an uncontrolled one-target gate within 1.5x of the floor serially; a
gate with c controls about 2**-c of the uncontrolled one; OpenMP faster than
serial from n = 20 up.
"""

import argparse
import os

# NumPy's BLAS threads would otherwise spin next to the OpenMP team.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from zelvane.backend.cgates import svkern  # noqa: E402

from timing import best_of, load_average  # noqa: E402


def best_time(call, reps):
    call()  # first touch and warm caches
    return best_of(reps, call)


def gate_calls(n, state, matrix):
    mid = n // 2
    flip = np.array([[0, 1], [1, 0]], dtype=matrix.dtype)
    matrix8 = np.kron(matrix, flip)
    return {
        "h": lambda r: svkern.h_little(n, state, [], [], mid, r),
        "x": lambda r: svkern.x_little(n, state, [], [], mid, r),
        "rz": lambda r: svkern.rz_little(n, state, [], [], mid, 0.3, r),
        "unitary 2q": lambda r: svkern.unitary_little(n, state, [], [], [mid, 1], matrix, r),
        "unitary 1q": lambda r: svkern.unitary_little(n, state, [], [], [mid], flip, r),
        "unitary 3q": lambda r: svkern.unitary_little(n, state, [], [], [mid, 2, 1], matrix8, r),
        # the top qubit: partners 2^(n-1) amplitudes apart, "far" from n = 26 (complex64) or 25 on
        "unitary 2q top": lambda r: svkern.unitary_little(n, state, [], [], [n - 1, 1], matrix, r),
        "unitary 3q top": lambda r: svkern.unitary_little(n, state, [], [], [n - 1, mid, 1], matrix8, r),
        # controls on high qubits: the selected pairs lie in 1/8 of the cache lines
        "x 3 controls": lambda r: svkern.x_little(n, state, [n - 1, n - 2, n - 3], [1, 0, 1], mid, r),
        # low qubits: pairs of neighbours, runs shorter than a vector
        "h q0": lambda r: svkern.h_little(n, state, [], [], 0, r),
        "h q1": lambda r: svkern.h_little(n, state, [], [], 1, r),
        "h q2": lambda r: svkern.h_little(n, state, [], [], 2, r),
        "h ctl q0": lambda r: svkern.h_little(n, state, [0], [1], mid, r),
    }


def big_endian_calls(n, state):
    mid = n // 2
    return {
        "big h": lambda r: svkern.h(n, state, [], [], mid, r),
        "big x": lambda r: svkern.x(n, state, [], [], mid, r),
        "big rz": lambda r: svkern.rz(n, state, [], [], mid, 0.3, r),
        "big u": lambda r: svkern.u(n, state, [], [], mid, (0.3, 0.2, 0.1), r),
        "big swap": lambda r: svkern.swap(n, state, [], [], [mid, 1], r),
        "test": lambda r: svkern.test(n, state, [], [], [mid, 1], r),
        "big x 3 ctl": lambda r: svkern.x(n, state, [0, 2, n - 1], [1, 0, 1], mid, r),
    }


def main():
    print(load_average())
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, nargs="+", default=[20, 22, 24, 26])
    parser.add_argument("--reps", type=int, default=5)
    args = parser.parse_args()

    threads = svkern.max_threads()
    print(f"OpenMP threads: {threads}; best of {args.reps} runs; ratios to one numpy.multiply pass")
    print(f"{'n':>3} {'dtype':>10} {'floor ms':>9} {'gate':>13} {'serial':>8} {'threads':>8} {'speed-up':>9}")
    for n in args.n:
        for dtype in (np.complex64, np.complex128):
            state = np.zeros(2**n, dtype=dtype)
            state[0] = 1
            matrix = np.array([[0, 1, 0, 0], [1, 0, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]], dtype=dtype)
            floor = best_time(lambda: np.multiply(state, 1, out=state), args.reps)
            calls = gate_calls(n, state, matrix)
            if dtype == np.complex64:
                calls.update(big_endian_calls(n, state))
            for name, call in calls.items():
                serial = best_time(lambda: call(False), args.reps)
                parallel = best_time(lambda: call(True), args.reps)
                print(
                    f"{n:>3} {np.dtype(dtype).name:>10} {floor * 1e3:>9.2f} {name:>13} "
                    f"{serial / floor:>8.2f} {parallel / floor:>8.2f} {serial / parallel:>9.2f}"
                )
            del state


if __name__ == "__main__":
    main()
