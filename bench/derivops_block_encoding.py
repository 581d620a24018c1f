"""Cost of the block-encoding operators.

BDiff of each order and boundary, the sum of the four orders and its
to_lcu(), and append_to into a larger circuit, with the platform stand-ins at
10, 20 and 30 qubits (nothing the size of the grid may be formed). Then
construction, +, -, 2 * A, A * 2, dagger() and to_lcu() on operators of
10**3 to 10**5 terms, in ns per term, against the same operations written in
plain Python, with circuit doubles whose append and dagger cost nothing.
"""

import os
import tracemalloc

import numpy as np

from timing import best_of
from zelvane.core import Circuit
from zelvane.library.equation.differential_operator import derivops
from zelvane.library.equation.differential_operator.derivops import BDiff, BlockEncodingOperator


def traced_peak(fn):
    tracemalloc.start()
    fn()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak


def bench_builders():
    print("BDiff with the stand-ins: us per call, traced peak KiB")
    base = {}
    for n in (10, 20, 30):
        cells = []
        for order in range(5):
            for boundary in ("dirichlet", "periodic", "neumann"):
                if order == 0 and boundary != "dirichlet":
                    continue
                t = best_of(20, lambda: BDiff(n, 0.01, order=order, boundary=boundary))
                cells.append(t)
        total = lambda: sum((BDiff(n, 0.01, order=k) for k in range(1, 5)), BDiff(n, 0.01, order=0))  # noqa: E731
        combined = lambda: total().to_lcu()  # noqa: E731

        def placed():
            outer = Circuit(2 * n + 4)
            BDiff(n, 0.01, order=2).append_to(outer, target=range(n, 2 * n), ancilla_target=[2 * n + 1],
                                              control=[0], control_state="0")

        t_sum, t_lcu, t_place = best_of(20, total), best_of(20, combined), best_of(20, placed)
        peak = max(traced_peak(fn) for fn in (total, combined, placed))
        base[n] = (max(cells), t_lcu)
        print(f"  n={n}: BDiff worst {max(cells) * 1e6:6.1f}  sum of orders {t_sum * 1e6:6.1f}  "
              f"to_lcu {t_lcu * 1e6:6.1f}  append_to {t_place * 1e6:6.1f}  peak {peak / 1024:6.1f} KiB")
    print(f"  n=30 / n=10: BDiff {base[30][0] / base[10][0]:.2f}, to_lcu {base[30][1] / base[10][1]:.2f} "
          f"(target <= 3), peak target < 1024 KiB")


class Cheap:
    """A circuit double: append and dagger cost nothing."""

    def __init__(self, n=0, name=None):
        pass

    def append(self, *args, **kwargs):
        pass

    def dagger(self):
        return self


def cheap_auxiliary(c, transpose):
    return max(1, (len(c) - 1).bit_length()), Cheap(), float(np.abs(c).sum())


class Plain:
    """The block-encoding operator as plain Python, for comparison."""

    def __init__(self, circuit_list=None, factor_list=None, ancilla_list=None, qubit_number_list=None,
                 target_list=None, ancilla_target_list=None):
        self.circuit_list = [] if circuit_list is None else circuit_list
        self.factor_list = [] if factor_list is None else factor_list
        self.ancilla_list = [] if ancilla_list is None else ancilla_list
        self.qubit_number_list = [] if qubit_number_list is None else qubit_number_list
        self.target_list = [list(t) for t in ([] if target_list is None else target_list)]
        self.ancilla_target_list = [list(t) for t in ([] if ancilla_target_list is None else ancilla_target_list)]
        self.__check_lengths__()

    def __check_lengths__(self):
        length = len(self.circuit_list)
        for name in ("factor_list", "ancilla_list", "qubit_number_list", "target_list", "ancilla_target_list"):
            if len(getattr(self, name)) != length:
                raise ValueError(f"{name} should have the same length as circuit_list.")
        for i in range(length):
            t, a = self.target_list[i], self.ancilla_target_list[i]
            if len(t) + len(a) != self.qubit_number_list[i]:
                raise ValueError(f"At index {i}, len(target) + len(ancilla_target) should equal qubit_number.")
            if len(a) != self.ancilla_list[i]:
                raise ValueError(f"At index {i}, len(ancilla_target) should equal ancilla.")
            if set(t) & set(a):
                raise ValueError(f"At index {i}, target and ancilla_target should be disjoint.")

    def __add__(self, other):
        assert isinstance(other, Plain)
        return Plain(self.circuit_list + other.circuit_list, self.factor_list + other.factor_list,
                     self.ancilla_list + other.ancilla_list, self.qubit_number_list + other.qubit_number_list,
                     self.target_list + other.target_list, self.ancilla_target_list + other.ancilla_target_list)

    def __sub__(self, other):
        assert isinstance(other, Plain)
        return self + (-1) * other

    def __mul__(self, other):
        if not np.isscalar(other):
            raise TypeError("BlockEncodingOperator multiplication only supports scalar scaling.")
        return Plain(self.circuit_list, [f * other for f in self.factor_list], self.ancilla_list,
                     self.qubit_number_list, self.target_list, self.ancilla_target_list)

    def __rmul__(self, other):
        if not np.isscalar(other):
            raise TypeError("BlockEncodingOperator multiplication only supports scalar scaling.")
        return Plain(self.circuit_list, [other * f for f in self.factor_list], self.ancilla_list,
                     self.qubit_number_list, self.target_list, self.ancilla_target_list)

    @staticmethod
    def __circuit_dagger__(circuit):
        if circuit is None:
            return None
        if hasattr(circuit, "dagger"):
            return circuit.dagger()
        if hasattr(circuit, "inverse"):
            return circuit.inverse()
        if hasattr(circuit, "adjoint"):
            return circuit.adjoint()
        raise AttributeError("The circuit object does not have dagger(), inverse(), or adjoint().")

    def dagger(self):
        return Plain([self.__circuit_dagger__(c) for c in self.circuit_list],
                     [np.conjugate(f) for f in self.factor_list], self.ancilla_list, self.qubit_number_list,
                     self.target_list, self.ancilla_target_list)

    def __check_lcu_compatible__(self, indices):
        if len(indices) == 0:
            raise ValueError("No terms are selected for LCU.")
        reference = list(self.target_list[indices[0]])
        n_system = len(reference)
        for i in indices:
            if self.circuit_list[i] is None:
                raise ValueError(f"circuit_list[{i}] is None and cannot be used in LCU.")
            if list(self.target_list[i]) != reference:
                raise ValueError("All block-encoding terms should act on the same target qubits for this LCU "
                                 "construction.")
            if self.qubit_number_list[i] != n_system + self.ancilla_list[i]:
                raise ValueError(f"At index {i}, qubit_number should equal len(target) + ancilla.")

    def to_lcu(self):
        if len(self.circuit_list) == 0:
            raise ValueError("Cannot construct LCU block-encoding from an empty operator.")
        if len(self.circuit_list) == 1:
            return self
        selected = [i for i, f in enumerate(self.factor_list) if not np.isclose(f, 0)]
        if not selected:
            raise ValueError("All factors are zero. Cannot construct a nontrivial LCU block-encoding.")
        self.__check_lcu_compatible__(selected)
        reference = list(self.target_list[selected[0]])
        n_system = len(reference)
        max_block_ancilla = max(self.ancilla_list[i] for i in selected)
        coefficients = np.array([self.factor_list[i] for i in selected], dtype=np.complex128)
        m, auxiliary, alpha = cheap_auxiliary(coefficients, False)
        _, auxiliary_t, _ = cheap_auxiliary(coefficients, True)
        total_ancilla = max_block_ancilla + m
        total = n_system + total_ancilla
        system = list(range(n_system))
        block = list(range(n_system, n_system + max_block_ancilla))
        select = list(range(n_system + max_block_ancilla, total))
        controls = select[::-1]
        circuit = Cheap(total, name="LCUBlockEncoding")
        circuit.append(auxiliary, list(select))
        for k, i in enumerate(selected):
            circuit.append(self.circuit_list[i], system + block[:self.ancilla_list[i]], control=controls,
                           control_state=format(k, f"0{m}b"))
        circuit.append(auxiliary_t, list(select))
        start = max(reference) + 1 if reference else 0
        return Plain([circuit], [alpha], [total_ancilla], [total], [reference],
                     [list(range(start, start + total_ancilla))])


def bench_algebra():
    print("Block-encoding algebra: ns per term (native / plain Python)")
    saved = derivops.Circuit, derivops.lcu_auxiliary
    derivops.Circuit, derivops.lcu_auxiliary = Cheap, cheap_auxiliary
    try:
        for terms in (10**3, 10**4, 10**5):
            lists = ([Cheap()] * terms, [0.5] * terms, [1] * terms, [4] * terms, [[0, 1, 2]] * terms,
                     [[3]] * terms)
            cells = []
            reps = max(3, 10**5 // terms)
            make_native = lambda: BlockEncodingOperator(*map(list, lists))  # noqa: E731
            make_plain = lambda: Plain(*map(list, lists))  # noqa: E731
            native, plain = make_native(), make_plain()
            for name, op in (("init", None), ("+", lambda a: a + a), ("-", lambda a: a - a), ("2*", lambda a: 2 * a),
                             ("*2", lambda a: a * 2), ("dagger", lambda a: a.dagger()),
                             ("to_lcu", lambda a: a.to_lcu())):
                if op is None:
                    tn, tp = best_of(reps, make_native) / terms, best_of(reps, make_plain) / terms
                else:
                    tn = best_of(reps, lambda: op(native)) / terms
                    tp = best_of(reps, lambda: op(plain)) / terms
                cells.append(f"{name} {tn * 1e9:6.0f} ({tn / tp:4.2f})")
            print(f"  {terms:>6} terms: " + "  ".join(cells))
    finally:
        derivops.Circuit, derivops.lcu_auxiliary = saved


if __name__ == "__main__":
    print(f"load average {os.getloadavg()}")
    bench_builders()
    bench_algebra()
    print(f"load average {os.getloadavg()}")
