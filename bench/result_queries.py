"""Speed and memory of the density-matrix result queries.

For n = 10 and 12 qubits in both precisions, each query is timed on a fresh
DensityMatrixState after the caches were evicted (the situation of a query
that follows a simulation run which just wrote the state), and compared with
a NumPy pass of the same reach:

- diag: one pass over the diagonal, numpy.diag(rho).real.copy(); the
  reference of marginal_probabilities and probability;
- diag+dict: that pass plus building the 2**n-entry dict from ready keys,
  dict(zip(keys, values.tolist())); the reference of probabilities;
- rw: one read-and-write pass over the whole matrix,
  numpy.multiply(rho, 1, out=rho); the reference of expectation and purity.

An expectation value reads every element its operators reach to know that
none is NaN or inf (the Z row reads the diagonal for the sum, and twice as
many elements for that check); the NaN-state row is one that the check sends
to NumPy's contraction.

Each line prints the best time, its ratio to the reference and, for
expectation and purity, the peak of memory allocated during the query
(tracemalloc) next to 2**n complex128 entries. The 1-minute load average is
printed with the figures, since other work on the machine moves them.

Usage: python bench/result_queries.py [n ...]   (default 10 12)
"""

import os
import sys
import tracemalloc

import numpy as np

from timing import best_of
from zelvane.backend.density_matrix.result import DensityMatrixResult
from zelvane.backend.density_matrix.state import DensityMatrixState

REPEATS = 7
EVICT = np.zeros(64 << 20, dtype=np.uint8)  # larger than any last-level cache here


def evict():
    np.add(EVICT, 1, out=EVICT)


def random_state(n, dtype):
    rng = np.random.default_rng(n)
    dim = 1 << n
    rho = np.empty((dim, dim), dtype=dtype)
    rho.real = rng.standard_normal((dim, dim))
    rho.imag = rng.standard_normal((dim, dim))
    rho += rho.conj().T
    rho[np.diag_indices(dim)] = np.abs(rho.diagonal()) + 1.0
    rho /= np.trace(rho).real
    return rho


def peak_bytes(fn):
    tracemalloc.start()
    fn()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak


def main(sizes):
    load = os.getloadavg()[0]
    print(f"1-minute load average {load:.1f}; best of {REPEATS}, caches evicted before each call")
    print(f"{'n':>3} {'dtype':>10} {'query':<34} {'time ms':>9} {'ref':>10} {'ratio':>6} {'peak KiB':>9}"
          f" {'2^n c128 KiB':>12}")
    for n in sizes:
        for dtype in (np.complex64, np.complex128):
            rho = random_state(n, dtype)
            result = DensityMatrixResult(DensityMatrixState(rho))
            keys = list(result.probabilities)
            refs = {
                "diag": best_of(REPEATS, lambda: np.diag(rho).real.copy(), evict),
                "diag+dict": best_of(REPEATS, lambda: dict(zip(keys, np.diag(rho).real.copy().tolist())), evict),
                "rw": best_of(REPEATS, lambda: np.multiply(rho, 1, out=rho), evict),
            }
            spread6 = [int(q) for q in np.linspace(0, n - 1, 6)]
            pauli_all = "XYZ" * (n // 3) + "XYZ"[: n % 3]
            dense4 = {q: np.array([[0.3, 0.1 - 0.2j], [0.5j, -0.7]]) for q in (0, 3, n // 2, n - 1)}
            # A NaN that only a zero entry of the Pauli string reaches: the
            # value comes from NumPy's contraction instead of the sum.
            rho_nan = rho.copy()
            rho_nan[0, (1 << n) - 1] = np.nan
            result_nan = DensityMatrixResult(DensityMatrixState(rho_nan))
            queries = [
                ("marginal_probabilities 1 qubit", "diag", lambda: result.marginal_probabilities((n // 2,))),
                ("marginal_probabilities 4 qubits", "diag",
                 lambda: result.marginal_probabilities((0, 3, n // 2, n - 1))),
                ("probability", "diag", lambda: result.probability("1011", (0, 3, n // 2, n - 1))),
                ("probabilities", "diag+dict", lambda: result.probabilities),
                ("expectation Z 1 qubit", "diag", lambda: result.expectation("Z", [n // 2])),
                ("expectation Pauli 1 qubit", "rw", lambda: result.expectation("X", [n // 2])),
                ("expectation Pauli 6 qubits", "rw", lambda: result.expectation("XYZZYX", spread6)),
                (f"expectation Pauli {n} qubits", "rw", lambda: result.expectation(pauli_all)),
                ("expectation dense 4 qubits", "rw", lambda: result.expectation(dense4)),
                (f"expectation Pauli {n} q., NaN state", "rw", lambda: result_nan.expectation(pauli_all)),
                ("purity", "rw", lambda: result.purity),
            ]
            for name, ref, fn in queries:
                t = best_of(REPEATS, fn, evict)
                peak = f"{peak_bytes(fn) / 1024:9.1f}" if ref == "rw" else " " * 9
                mem = f"{(16 << n) / 1024:12.1f}" if ref == "rw" else ""
                print(f"{n:>3} {np.dtype(dtype).name:>10} {name:<34} {t * 1e3:9.3f} {ref:>10} "
                      f"{t / refs[ref]:6.2f} {peak} {mem}")
            del rho, result, rho_nan, result_nan
    print(f"1-minute load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [10, 12])
