"""Random gates for tests: composites nested a few levels deep, rzz, swaps,
rotations and controlled gates with control values 0 and 1."""

from zelvane.backend.gate.gatecore import QuantumGate as G

ONE_QUBIT = ["h", "x", "y", "z", "s", "t", "sqrtx"]
ROTATIONS = ["rx", "ry", "rz", "p"]


def random_gate(rng, qubits, depth):
    """A gate on `qubits` (absolute for the top level, positions for children)."""
    qubits = list(qubits)
    roll = rng.random()
    if depth > 0 and roll < 0.3 and len(qubits) >= 2:
        k = int(rng.integers(2, len(qubits) + 1))
        picked = [int(q) for q in rng.permutation(qubits)[:k]]
        targets, controls = picked[:-1] if k > 2 and rng.random() < 0.5 else picked, []
        if len(targets) < len(picked):
            controls = picked[len(targets):]
        children = [random_gate(rng, range(len(targets)), depth - 1) for _ in range(int(rng.integers(1, 4)))]
        return G("block", target=targets, control=controls,
                 control_state=[int(rng.integers(0, 2)) for _ in controls], block_gate_sequence=children)
    if roll < 0.45 and len(qubits) >= 2:
        a, b, *rest = [int(q) for q in rng.permutation(qubits)]
        control = rest[:1] if rest and rng.random() < 0.5 else []
        return G("rzz", target=(a, b), control=control, control_state=[0] * len(control),
                 parameter=float(rng.normal()))
    if roll < 0.55 and len(qubits) >= 2:
        a, b = (int(q) for q in rng.permutation(qubits)[:2])
        return G("swap", target=(a, b))
    q, *rest = [int(q) for q in rng.permutation(qubits)]
    control = rest[:int(rng.integers(0, min(2, len(rest)) + 1))]
    state = [int(rng.integers(0, 2)) for _ in control]
    if roll < 0.75:
        return G(str(rng.choice(ROTATIONS)), target=q, control=control, control_state=state,
                 parameter=float(rng.normal()))
    return G(str(rng.choice(ONE_QUBIT)), target=q, control=control, control_state=state)
