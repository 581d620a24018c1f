import numpy as np
import pytest

from zelvane.backend.density_kernels import dmkern

gatecore = pytest.importorskip("zelvane.backend.gate.gatecore")
QuantumGate = gatecore.QuantumGate

H = np.array([[1, 1], [1, -1]]) / np.sqrt(2)
X = np.array([[0, 1], [1, 0]])


def rz(theta):
    return np.diag([np.exp(-0.5j * theta), np.exp(0.5j * theta)])


@pytest.mark.parametrize("dtype", [np.complex64, np.complex128])
def test_gate_records_run_as_they_are(dm, rng, dtype):
    n = 3
    matrix = dm.random_unitary(rng, 2)
    p = 0.25
    flip = [np.sqrt(1 - p) * np.eye(2), np.sqrt(p) * X]
    operations = [
        QuantumGate("h", target=[0]),
        QuantumGate("cx", target=[1], control=[0]),
        QuantumGate("unitary", target=[2, 0], matrix=matrix),
        QuantumGate("crz", target=[1], control=[2], control_state=[0], parameter=[0.4]),
        dm.Kraus([2], np.array(flip), channel_name="bit_flip"),
    ]
    initial = dm.random_matrix(rng, 2**n, dtype)
    expected = dm.unitary_reference(initial, n, [0], H)
    expected = dm.unitary_reference(expected, n, [1], X, [0])
    expected = dm.unitary_reference(expected, n, [2, 0], matrix)
    expected = dm.unitary_reference(expected, n, [1], rz(0.4), [2], [0])
    expected = dm.kraus_reference(expected, n, [2], flip)
    rho = initial.copy()
    dmkern.run_density_operations(rho, n, operations)
    assert dm.close(rho, expected)


def test_gate_records_outside_the_named_table_are_refused(dm):
    rho = np.eye(4, dtype=complex) / 4
    with pytest.raises(RuntimeError, match="^unsupported named density operation 'measure'$"):
        dmkern.run_density_operations(rho, 2, [QuantumGate("measure", target=[0])])
    assert np.array_equal(rho, np.eye(4) / 4)
