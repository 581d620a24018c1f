"""The density engine and the state-vector executor are two independent
implementations of the same gates: a pure state evolved by one must equal the
projector evolved by the other. A disagreement points at a gate whose matrix,
qubit order or control handling differs between them."""

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.density_kernels import dmkern
from zelvane.backend.gate.gatecore import QuantumGate
from helpers.packed import random_unitary

# identifier, number of targets, number of parameters ("matrix": a stored unitary)
SHARED_GATES = [
    ("x", 1, 0), ("y", 1, 0), ("z", 1, 0), ("h", 1, 0), ("s", 1, 0), ("s_dag", 1, 0),
    ("t", 1, 0), ("t_dag", 1, 0), ("sqrtx", 1, 0), ("sqrtx_dag", 1, 0), ("sqrty", 1, 0),
    ("sqrty_dag", 1, 0), ("p", 1, 1), ("rx", 1, 1), ("ry", 1, 1), ("rz", 1, 1), ("u", 1, 3),
    ("swap", 2, 0), ("cx", 1, 0), ("cnot", 1, 0), ("cy", 1, 0), ("cz", 1, 0), ("ch", 1, 0),
    ("cs", 1, 0), ("cp", 1, 1), ("crx", 1, 1), ("cry", 1, 1), ("crz", 1, 1),
    ("gp", 1, 1),
    ("mcx", 1, 0), ("mcz", 1, 0), ("mcrz", 1, 1), ("unitary", 1, "matrix"), ("unitary", 2, "matrix"),
]


def random_circuit(n, rng, count):
    gates = []
    for _ in range(count):
        gate_id, k, params = SHARED_GATES[int(rng.integers(len(SHARED_GATES)))]
        qubits = [int(q) for q in rng.permutation(n)]
        controls = qubits[k:k + int(rng.integers(0, 3))]
        states = [int(v) for v in rng.integers(0, 2, size=len(controls))]
        kwargs = {}
        if params == "matrix":
            kwargs["matrix"] = random_unitary(k, rng)
        elif params:
            kwargs["parameter"] = [float(v) for v in rng.uniform(-3, 3, size=params)]
        gates.append(QuantumGate(gate_id, target=qubits[:k], control=controls,
                                 control_state=states, **kwargs))
    return gates


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("dtype, tol", [(np.complex64, 2e-5), (np.complex128, 1e-12)])
def test_pure_states_evolve_alike(seed, dtype, tol):
    rng = np.random.default_rng(seed)
    n = 4
    gates = random_circuit(n, rng, 40)
    psi0 = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    psi0 /= np.linalg.norm(psi0)

    store = svkern.GateChainPackedNative()
    for gate in gates:
        store.append_gate(gate)
    psi = psi0.astype(dtype)
    psi, results = svkern.execute_gate_sequence_packed(n, psi, store, None, False, False)
    assert results == {}

    rho = np.outer(psi0, psi0.conj()).astype(dtype)
    dmkern.run_density_operations(rho, n, gates)

    np.testing.assert_allclose(rho, np.outer(psi, psi.conj()), atol=tol)
