"""Dense matrices of circuits, for checking what circuits do."""

import numpy as np

from zelvane.backend.cgates import svkern


def unitary_of(circuit):
    """The matrix of a circuit: its gate sequence run by the packed executor on
    each basis state (little-endian: qubit q is bit q of the index)."""
    n = circuit.get_num_qubits()
    store = svkern.GateChainPackedNative()
    for gate in circuit.gate_sequence.data():
        store.append_gate(gate)
    dim = 1 << n
    out = np.empty((dim, dim), dtype=np.complex128)
    for col in range(dim):
        psi = np.zeros(dim, dtype=np.complex128)
        psi[col] = 1.0
        state, _ = svkern.execute_gate_sequence_packed(n, psi, store)
        out[:, col] = state
    return out


def embed(local, qubits, n, control=(), control_state=None):
    """The 2**n matrix of `local` acting on `qubits` (local bit j on qubit
    qubits[j]) where every control qubit holds its value (all ones unless
    control_state, a "0"/"1" string, says otherwise)."""
    local = np.asarray(local)
    states = [1] * len(control) if control_state is None else [int(c) for c in control_state]
    dim = 1 << n
    out = np.zeros((dim, dim), dtype=np.complex128)
    for col in range(dim):
        if any(((col >> c) & 1) != s for c, s in zip(control, states)):
            out[col, col] = 1.0
            continue
        local_col = sum(((col >> q) & 1) << j for j, q in enumerate(qubits))
        rest = col & ~sum(1 << q for q in qubits)
        for local_row in range(1 << len(qubits)):
            row = rest | sum(((local_row >> j) & 1) << q for j, q in enumerate(qubits))
            out[row, col] += local[local_row, local_col]
    return out


def top_left_block(unitary, system_qubits):
    """The block of a matrix with every qubit from `system_qubits` up in 0."""
    dim = 1 << system_qubits
    return unitary[:dim, :dim]
