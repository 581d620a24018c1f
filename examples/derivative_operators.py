"""Derivative operators on a grid of 8 points in three forms.

Run it as `python examples/derivative_operators.py`.

The grid holds f(x) at x = 0, 0.25, ..., 1.75 with periodic ends, and the
second derivative is built three ways:

- `CDiff`: the central-difference matrix itself, in sparse CSC form. Applied
  to samples of sin(pi x) it returns about -pi**2 sin(pi x).
- `TDiff`: the same operator as circuit factories on 3 qubits (one qubit per
  bit of the grid index). `data()` gives builders that turn a time step into
  a circuit; the one printed applies exp(-i t A) term by term.
- `BDiff`: block encodings, which can be summed and scaled; `to_lcu()` merges
  a sum into one circuit with ancilla qubits, whose block with every ancilla
  in 0, times the returned factor, is the summed matrix. The circuit is run
  here with the packed executor on every basis state to read that block.
"""

import numpy as np

from zelvane.backend.cgates import svkern
from zelvane.library.equation.differential_operator.derivops import BDiff, CDiff, TDiff


def matrix_of(circuit):
    """The circuit's matrix, column by column, with the packed executor."""
    n = circuit.get_num_qubits()
    store = svkern.GateChainPackedNative()
    for gate in circuit.gate_sequence.data():
        store.append_gate(gate)
    columns = []
    for col in range(1 << n):
        state = np.zeros(1 << n, dtype=np.complex128)
        state[col] = 1.0
        columns.append(svkern.execute_gate_sequence_packed(n, state, store)[0])
    return np.array(columns).T


n, dx = 3, 0.25
x = np.arange(2**n) * dx

second = CDiff(2**n, dx, order=2, boundary="periodic")
print(f"CDiff: {second.matrix.format} matrix, {second.matrix.nnz} stored entries, row 0 = "
      f"{second.matrix[[0], :].toarray()[0].tolist()}")
f = np.sin(np.pi * x)
ratio = (second.matrix @ f)[2] / f[2]
print(f"(A f)(x) / f(x) at x = 0.5: {ratio:.4f} (the exact value is -pi**2 = {-np.pi**2:.4f})")

trotter = TDiff(n, dx, order=2, boundary="periodic")
hermitian, _ = trotter.data()
step = matrix_of(hermitian(0.001))
w, v = np.linalg.eigh(second.matrix.toarray())
exact = (v * np.exp(-1j * 0.001 * w)) @ v.T
print(f"TDiff: {len(trotter.H1_list)} terms; one step of t = 0.001 differs from exp(-i t A) by "
      f"{np.abs(step - exact).max():.1e}")

combined = (BDiff(n, dx, order=2, boundary="periodic") - 3 * BDiff(n, dx, order=0)).to_lcu()
block = combined.factor * matrix_of(combined.circuit)[:2**n, :2**n]
wanted = second.matrix.toarray() - 3 * np.eye(2**n)
print(f"BDiff: A - 3 I as one circuit of {combined.qubit_number} qubits ({combined.ancilla} ancillas), "
      f"factor {combined.factor:g}")
print(f"factor * block equals A - 3 I: {np.allclose(block, wanted, atol=1e-9)}")
