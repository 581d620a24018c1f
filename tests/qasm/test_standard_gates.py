"""Gates of stdgates.inc and qelib1.inc that the store has no identifier for
(or has under another name): each is read as the store's own gate or as its
definition in the include file, and the gates read do what the published
definition does, phases included."""

import math

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.gatechain.gatechain import GateChain

I2 = np.eye(2)
X = np.array([[0, 1], [1, 0]])
SX = np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2


def U(theta, phi, lam):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    return np.array([[c, -np.exp(1j * lam) * s], [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]])


def P(lam):
    return np.diag([1, np.exp(1j * lam)])


def controlled(matrix, state=1):
    """`matrix` behind one more control (the first qubit) in `state`."""
    k = matrix.shape[0]
    out = np.eye(2 * k, dtype=complex)
    out[state * k:(state + 1) * k, state * k:(state + 1) * k] = matrix
    return out


def embed(matrix, qubits, n):
    """`matrix` (first listed qubit most significant) on `qubits` of an
    n-qubit register whose qubit q is bit q of the amplitude index."""
    out = np.zeros((1 << n, 1 << n), dtype=complex)
    k = len(qubits)
    for col in range(1 << n):
        small = sum(((col >> q) & 1) << (k - 1 - j) for j, q in enumerate(qubits))
        rest = col & ~sum(1 << q for q in qubits)
        for row_small in range(1 << k):
            row = rest | sum(((row_small >> (k - 1 - j)) & 1) << q for j, q in enumerate(qubits))
            out[row, col] += matrix[row_small, small]
    return out


def product(steps, n):
    """The unitary of (matrix, qubits) steps applied in order."""
    out = np.eye(1 << n, dtype=complex)
    for matrix, qubits in steps:
        out = embed(matrix, qubits, n) @ out
    return out


H = U(math.pi / 2, 0, math.pi)  # u2(0, pi)
CX = controlled(X)


def rccx(a, b, c):
    """rccx as qelib1.inc defines it."""
    return [(H, [c]), (P(math.pi / 4), [c]), (CX, [b, c]), (P(-math.pi / 4), [c]), (CX, [a, c]),
            (P(math.pi / 4), [c]), (CX, [b, c]), (P(-math.pi / 4), [c]), (H, [c])]


def rc3x(a, b, c, d):
    """rc3x as qelib1.inc defines it."""
    t, tdg = P(math.pi / 4), P(-math.pi / 4)
    return [(H, [d]), (t, [d]), (CX, [c, d]), (tdg, [d]), (H, [d]), (CX, [a, d]), (t, [d]), (CX, [b, d]),
            (tdg, [d]), (CX, [a, d]), (t, [d]), (CX, [b, d]), (tdg, [d]), (H, [d]), (t, [d]), (CX, [c, d]),
            (tdg, [d]), (H, [d])]


def mcx(k):
    m = X
    for _ in range(k):
        m = controlled(m)
    return m


def cu(theta, phi, lam, gamma):
    return controlled(np.exp(1j * gamma) * U(theta, phi, lam))


THETA = 0.7
RXX = math.cos(THETA / 2) * np.eye(4) - 1j * math.sin(THETA / 2) * np.kron(X, X)

# version, statement, qubits, identifiers read, the published unitary
CASES = [
    ("3.0", "cu(0.1, 0.2, 0.3, 0.4) q[2], q[0];", 3, ["p", "u"], embed(cu(0.1, 0.2, 0.3, 0.4), [2, 0], 3)),
    ("2.0", "cu(-1.1, 2.2, 0.3, -0.4) q[0], q[1];", 3, ["p", "u"], embed(cu(-1.1, 2.2, 0.3, -0.4), [0, 1], 3)),
    ("3.0", "negctrl @ cu(0.1, 0.2, 0.3, 0.4) q[1], q[2], q[0];", 3, ["mcp", "u"],
     embed(controlled(cu(0.1, 0.2, 0.3, 0.4), 0), [1, 2, 0], 3)),
    ("2.0", "u0(1) q[1];", 3, ["i"], np.eye(8)),
    ("2.0", f"rxx({THETA}) q[2], q[0];", 3, ["h", "h", "rzz", "h", "h"], embed(RXX, [2, 0], 3)),
    ("2.0", "rccx q[2], q[0], q[1];", 3, ["h", "t", "cx", "t_dag", "cx", "t", "cx", "t_dag", "h"],
     product(rccx(2, 0, 1), 3)),
    ("2.0", "rc3x q[3], q[1], q[0], q[2];", 4, ["h", "t", "cx", "t_dag", "h"] + ["cx", "t", "cx", "t_dag"] * 2
     + ["h", "t", "cx", "t_dag", "h"], product(rc3x(3, 1, 0, 2), 4)),
    ("2.0", "c3x q[3], q[1], q[0], q[2];", 4, ["mcx"], embed(mcx(3), [3, 1, 0, 2], 4)),
    ("2.0", "c4x q[4], q[1], q[0], q[2], q[3];", 5, ["mcx"], embed(mcx(4), [4, 1, 0, 2, 3], 5)),
    ("2.0", "c3sqrtx q[0], q[3], q[1], q[2];", 4, ["sqrtx"],
     embed(controlled(controlled(controlled(SX))), [0, 3, 1, 2], 4)),
]


def unitary(seq, n):
    columns = []
    for k in range(1 << n):
        store = svkern.GateChainPackedNative()
        for g in seq.data():
            store.append_gate(g)
        basis = np.zeros(1 << n, dtype=complex)
        basis[k] = 1
        out, _ = svkern.execute_gate_sequence_packed(n, basis, store, None, True, True)
        columns.append(out)
    return np.array(columns).T


def program(version, n, body):
    if version == "3.0":
        return f'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[{n}] q;\n{body}\n'
    return f'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[{n}];\n{body}\n'


@pytest.mark.parametrize("version, statement, n, ids, expected", CASES)
def test_standard_gates_read_as_their_published_unitary(version, statement, n, ids, expected):
    seq = GateChain.from_openqasm(program(version, n, statement))
    assert [g.id for g in seq.data()] == ids
    assert np.allclose(unitary(seq, n), expected, atol=1e-12)


def test_relative_phase_toffolis_differ_from_toffoli_only_in_phases():
    # Guards the transcription of the published definitions above: a slip
    # in them would show as a different pattern of nonzero entries.
    assert np.allclose(abs(product(rccx(0, 1, 2), 3)), abs(embed(mcx(2), [0, 1, 2], 3)))
    assert np.allclose(abs(product(rc3x(0, 1, 2, 3), 4)), abs(embed(mcx(3), [0, 1, 2, 3], 4)))


def test_expanded_gates_broadcast_over_registers():
    text = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg a[2];\nqreg b[2];\nrxx(0.5) a, b;\ncu(1, 2, 3, 4) a[0], b;\n'
    got = [(g.id, g.target, g.control) for g in GateChain.from_openqasm(text).data()]
    rxx = [("h", (0,), ()), ("h", (2,), ()), ("rzz", (0, 2), ()), ("h", (0,), ()), ("h", (2,), ())]
    shifted = [(i, tuple(q + 1 for q in t), c) for i, t, c in rxx]
    assert got == rxx + shifted + [("p", (0,), ()), ("u", (2,), (0,)), ("p", (0,), ()), ("u", (3,), (0,))]
