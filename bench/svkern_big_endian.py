"""Times the big-endian complex64 gate functions and `test` against one
read-and-write pass over the same state (an in-place negation by NumPy).

Usage: python bench/svkern_big_endian.py [n ...]   (default: 20 24)
Prints, per gate, the best time of a few runs serially and with threads, and
its ratio to the pass.
"""

import sys
import time

import numpy as np

from zelvane.backend.cgates import svkern

GATES = [
    ("h", ()), ("x", ()), ("y", ()), ("z", ()), ("s", ()), ("sdag", ()),
    ("phase", (0.3,)), ("rx", (0.3,)), ("ry", (0.3,)), ("rz", (0.3,)), ("u", ((0.3, 0.2, 0.1),)),
]


def best_of(run, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def main(sizes):
    print(f"threads available: {svkern.max_threads()}")
    for n in sizes:
        rng = np.random.default_rng(n)
        state = (rng.normal(size=2**n) + 1j * rng.normal(size=2**n)) / np.sqrt(2**(n + 1))
        state = state.astype(np.complex64)
        base = best_of(lambda: np.negative(state, out=state))
        print(f"\nn = {n}: one read-and-write pass {base * 1e3:.2f} ms")
        print(f"{'gate':<12}{'target':>7}{'serial ms':>11}{'ratio':>7}{'threads ms':>12}{'ratio':>7}")
        for name, extra in GATES:
            for target in (0, n - 1):
                args = (n, state, [], [], target) + extra
                function = getattr(svkern, name)
                serial = best_of(lambda: function(*args, runopenmp=False))
                threaded = best_of(lambda: function(*args, runopenmp=True))
                print(f"{name:<12}{target:>7}{serial * 1e3:>11.2f}{serial / base:>7.2f}"
                      f"{threaded * 1e3:>12.2f}{threaded / base:>7.2f}")
        for name, targets in (("swap", [0, n - 1]), ("test", [0, n - 1])):
            function = getattr(svkern, name)
            serial = best_of(lambda: function(n, state, [], [], targets, False))
            threaded = best_of(lambda: function(n, state, [], [], targets, True))
            print(f"{name:<12}{'0,n-1':>7}{serial * 1e3:>11.2f}{serial / base:>7.2f}"
                  f"{threaded * 1e3:>12.2f}{threaded / base:>7.2f}")


if __name__ == "__main__":
    main([int(arg) for arg in sys.argv[1:]] or [20, 24])
