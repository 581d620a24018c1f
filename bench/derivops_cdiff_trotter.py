"""Cost of the sparse and Trotter forms of the derivative operators.

CDiff: time per grid point from 2**10 to 2**20 points, the ratio to
scipy.sparse.diags building the same scaled bands in CSC form, and the traced
peak over the bytes of the result. TDiff: construction and both circuit
builders with the platform stand-ins at 10, 20 and 30 qubits (nothing the
size of the grid may be formed). Trotter algebra: time per term from 10**3 to
10**5 terms, against the same operations written in plain Python.
"""

import os
import tracemalloc

import numpy as np
import scipy.sparse as sp

from timing import best_of
from zelvane.library.equation.differential_operator.derivops import CDiff, TDiff, TrotterOperator
from zelvane.library.equation.differential_operator.trotter_circuits import fnElement

BANDS = {0: {0: 1}, 1: {-1: -1, 1: 1}, 2: {-1: 1, 0: -2, 1: 1}, 3: {-2: -1, -1: 2, 1: -2, 2: 1},
         4: {-2: 1, -1: -4, 0: 6, 1: -4, 2: 1}}
SCALE = {0: 1.0, 1: 2 * 0.1, 2: 0.1**2, 3: 2 * 0.1**3, 4: 0.1**4}


def nbytes(m):
    return m.data.nbytes + m.indices.nbytes + m.indptr.nbytes


def traced_peak(fn):
    tracemalloc.start()
    tracemalloc.reset_peak()
    result = fn()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return result, peak


def bench_cdiff():
    print("CDiff: us per point, ratio to sp.diags(format='csc'), traced peak / result bytes")
    worst = {"ratio": 0.0, "growth": 0.0, "peak": 0.0}
    # The allocator hands out fresh pages for the first large arrays of the
    # process (every one of them page-faults); one large build first lets
    # every configuration meet it in the same state.
    CDiff(1 << 20, 0.1, order=4)
    for order in range(5):
        for boundary in ("dirichlet", "periodic", "neumann"):
            per_point = {}
            for p in (10, 14, 17, 20):
                n = 1 << p
                repeats = 9 if p < 17 else 5
                t = best_of(repeats, lambda: CDiff(n, 0.1, order=order, boundary=boundary))
                offsets = list(BANDS[order])
                values = [v / SCALE[order] for v in BANDS[order].values()]
                ref = best_of(repeats, lambda: sp.diags(values, offsets, shape=(n, n), format="csc"))
                result, peak = traced_peak(lambda: CDiff(n, 0.1, order=order, boundary=boundary).matrix)
                per_point[p] = t / n
                ratio, over = t / ref, peak / nbytes(result)
                worst["ratio"] = max(worst["ratio"], ratio)
                worst["peak"] = max(worst["peak"], over)
                print(f"  order {order} {boundary:9s} N=2^{p:2d}: {t / n * 1e6:7.4f} us/pt"
                      f"  ratio {ratio:5.2f}  peak {over:4.2f}x")
            worst["growth"] = max(worst["growth"], per_point[20] / per_point[14])
    print(f"  worst: ratio to diags {worst['ratio']:.2f} (target <= 2), per-point 2^20 / 2^14 "
          f"{worst['growth']:.2f} (<= 1.5), peak {worst['peak']:.2f}x (<= 3)")


def bench_tdiff():
    print("TDiff with the stand-in factories: construction and both builders")
    times = {}
    for n in (10, 20, 30):
        def build():
            op = TDiff(n, 0.01, order=4, boundary="neumann")
            h1, h2 = op.data()
            return h1(0.5), h2(0.5)

        t = best_of(20, build)
        _, peak = traced_peak(build)
        times[n] = t
        print(f"  n={n}: {t * 1e6:8.1f} us  traced peak {peak / 1024:7.1f} KiB")
    print(f"  n=30 / n=10: {times[30] / times[10]:.2f} (target <= 3), peak target < 1024 KiB")


class PlainTrotter:
    """The algebra and builders as plain Python, for comparison."""

    def __init__(self, H1_list=None, H2_list=None, theta_list=None, target_list=None):
        self.H1_list = [] if H1_list is None else H1_list
        self.H2_list = [] if H2_list is None else H2_list
        self.theta_list = [] if theta_list is None else theta_list
        self.target_list = [] if target_list is None else target_list

    def __add__(self, other):
        assert isinstance(other, PlainTrotter)
        return PlainTrotter(self.H1_list + other.H1_list, self.H2_list + other.H2_list,
                            self.theta_list + other.theta_list, self.target_list + other.target_list)

    def __sub__(self, other):
        assert isinstance(other, PlainTrotter)
        return self + other.dagger()

    def __mul__(self, other):
        if np.isscalar(other):
            return PlainTrotter(self.H1_list, self.H2_list, [t * other for t in self.theta_list], self.target_list)
        raise TypeError(f"TrotterOperator multiplication only supports scalar scaling, got {type(other)}")

    def __rmul__(self, other):
        if np.isscalar(other):
            return PlainTrotter(self.H1_list, self.H2_list, [other * t for t in self.theta_list], self.target_list)
        raise TypeError(f"TrotterOperator multiplication only supports scalar scaling, got {type(other)}")

    def dagger(self):
        return PlainTrotter(self.H1_list[::-1], self.H2_list[::-1], [-t for t in self.theta_list[::-1]],
                            self.target_list[::-1])

    def data(self):
        def get_circuit(param, circuit_list, theta_list, target_list):
            n = max(max(t) for t in target_list) + 1
            circuit = NullCircuit(n, name="Differential")
            for factory, theta, targets in zip(circuit_list, theta_list, target_list):
                if factory is None:
                    continue
                circuit.append(factory(param * theta), targets)
            return None if len(circuit.data().data()) == 0 else circuit

        def H1_circuit(param):
            return get_circuit(param, self.H1_list, self.theta_list, self.target_list)

        def H2_circuit(param):
            return get_circuit(param, self.H2_list, self.theta_list, self.target_list)

        return H1_circuit, H2_circuit


class NullCircuit:
    def __init__(self, n, name=None):
        self.count = 0

    def append(self, sub, qubits):
        self.count += 1

    def data(self):
        return self

    def __len__(self):
        return self.count


def bench_algebra():
    print("Trotter algebra: ns per term (native / plain Python)")
    factory = fnElement(3, 1, sign="+", row=0, scale=1)
    for terms in (10**3, 10**4, 10**5):
        lists = ([factory] * terms, [None] * terms, [0.1] * terms, [[0, 1, 2]] * terms)
        native, plain = TrotterOperator(*map(list, lists)), PlainTrotter(*map(list, lists))
        cells = []
        for name, op in (("+", lambda a: a + a), ("-", lambda a: a - a), ("*", lambda a: a * 2.0),
                         ("r*", lambda a: 2.0 * a), ("dagger", lambda a: a.dagger())):
            reps = max(3, 10**5 // terms)
            tn = best_of(reps, lambda: op(native)) / terms
            tp = best_of(reps, lambda: op(plain)) / terms
            cells.append(f"{name} {tn * 1e9:6.1f} ({tn / tp:4.2f})")
        # The allocator's share: one concatenation of two plain lists of this size.
        plain_list = [None] * terms
        floor = best_of(max(3, 10**5 // terms), lambda: plain_list + plain_list) / terms
        print(f"  {terms:>6} terms: " + "  ".join(cells) + f"  | list + list {floor * 1e9:5.1f}")
    print("Trotter builders with a constant-cost circuit and factory: ns per term (native / plain Python)")
    from zelvane.library.equation.differential_operator import derivops

    real = derivops.Circuit
    derivops.Circuit = NullCircuit
    try:
        for terms in (10**3, 10**4, 10**5):
            cheap = lambda a: None  # noqa: E731
            lists = ([cheap] * terms, [None] * terms, [0.1] * terms, [[0, 1, 2]] * terms)
            h1, _ = TrotterOperator(*lists).data()
            p1, _ = PlainTrotter(*lists).data()
            t = best_of(3, lambda: h1(0.5)) / terms
            tp = best_of(3, lambda: p1(0.5)) / terms
            print(f"  {terms:>6} terms: {t * 1e9:7.1f} ({t / tp:4.2f})")
    finally:
        derivops.Circuit = real


if __name__ == "__main__":
    print(f"load average {os.getloadavg()}")
    bench_cdiff()
    bench_tdiff()
    bench_algebra()
    print(f"load average {os.getloadavg()}")
