import cmath
import math

import numpy as np
import pytest

from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gate.matrix import resolve_numpy_base_matrix
from zelvane.backend.gate.validation import validate_gate_parameters

ONE_PARAMETER = ["p", "cp", "mcp", "rx", "crx", "mcrx", "ry", "cry", "mcry", "rz", "crz", "mcrz", "rzz",
                 "gp", "gphase", "global_phase"]


# --- parameter validation ------------------------------------------------------------


@pytest.mark.parametrize(
    "gate_id, parameter, expected",
    [
        ("rx", 0.5, (0.5,)),
        ("RX", 1, (1.0,)),
        ("rz", [np.float32(0.25)], (0.25,)),
        ("p", np.array([2]), (2.0,)),
        ("u", (0, 1, 2.5), (0.0, 1.0, 2.5)),
        ("x", None, None),
        ("measure", None, None),
        ("custom", [1, 2, 3, 4], (1.0, 2.0, 3.0, 4.0)),
        ("block", (), ()),
    ],
)
def test_parameters_become_none_or_tuple_of_floats(gate_id, parameter, expected):
    result = validate_gate_parameters(gate_id, parameter)
    assert result == expected
    if result is not None:
        assert type(result) is tuple and all(type(v) is float for v in result)
    assert validate_gate_parameters(gate_id.lower(), result) == result  # idempotent


def test_validated_tuple_comes_back_as_the_same_object():
    params = (0.1, 0.2, 0.3)
    assert validate_gate_parameters("u", params) is params


@pytest.mark.parametrize("gate_id", ONE_PARAMETER)
def test_one_parameter_families(gate_id):
    assert validate_gate_parameters(gate_id, 0.5) == (0.5,)
    for wrong in (None, (), (0.1, 0.2)):
        with pytest.raises(ValueError, match="takes 1 parameter, got"):
            validate_gate_parameters(gate_id, wrong)


def test_u_takes_three_parameters():
    with pytest.raises(ValueError, match="takes 3 parameters, got 1"):
        validate_gate_parameters("U", 0.5)
    with pytest.raises(ValueError, match="got 0"):
        validate_gate_parameters("u", None)


@pytest.mark.parametrize("parameter", ["0.5", ["0.5"], [1j], object(), [[0.5]], b"1"])
def test_non_real_parameters_are_refused(parameter):
    with pytest.raises(TypeError, match="real number"):
        validate_gate_parameters("custom", parameter)


def test_identifier_must_be_text():
    with pytest.raises(TypeError, match="must be a str"):
        validate_gate_parameters(None, 0.5)


# --- base matrices ---------------------------------------------------------------------


def u_matrix(theta, phi, lam):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    return np.array([[c, -cmath.exp(1j * lam) * s], [cmath.exp(1j * phi) * s, cmath.exp(1j * (phi + lam)) * c]])


@pytest.mark.parametrize(
    "gate, expected",
    [
        (QuantumGate("x", 0), [[0, 1], [1, 0]]),
        (QuantumGate("mcx", 0, [1, 2]), [[0, 1], [1, 0]]),
        (QuantumGate("s_dag", 0), [[1, 0], [0, -1j]]),
        (QuantumGate("ct", 0, 1), [[1, 0], [0, cmath.exp(1j * math.pi / 4)]]),
        (QuantumGate("sqrtx", 0), 0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]])),
        (QuantumGate("rz", 0, parameter=0.3), np.diag([cmath.exp(-0.15j), cmath.exp(0.15j)])),
        (QuantumGate("rzz", [0, 1], parameter=0.3),
         np.diag([cmath.exp(-0.15j), cmath.exp(0.15j), cmath.exp(0.15j), cmath.exp(-0.15j)])),
        (QuantumGate("u", 0, parameter=(0.3, 0.2, 0.1)), u_matrix(0.3, 0.2, 0.1)),
        (QuantumGate("x2p", 0), u_matrix(math.pi / 2, -math.pi / 2, math.pi / 2)),
        (QuantumGate("gp", parameter=0.4), cmath.exp(0.4j) * np.eye(2)),
        (QuantumGate("unitary", 0, matrix=[[0, 1j], [1j, 0]]), [[0, 1j], [1j, 0]]),
        (QuantumGate("mine", 0, matrix=np.eye(2)), np.eye(2)),
    ],
)
def test_base_matrices(gate, expected):
    m = gate.matrix
    assert m.dtype == np.complex128
    assert np.allclose(m, expected)
    assert np.allclose(m @ m.conj().T, np.eye(len(m)))


def test_named_matrices_are_unitary_and_daggers_invert_them():
    for gate_id in ["h", "s", "t", "sqrtx", "sqrty", "x2p", "y2p", "cs", "ct"]:
        g = QuantumGate(gate_id, 0, control=[] if gate_id[0] != "c" else [1])
        assert np.allclose(g.matrix @ g.dagger().matrix, np.eye(2)), gate_id


def test_base_matrix_dtype_and_failures():
    assert resolve_numpy_base_matrix(QuantumGate("h", 0), dtype=np.complex64).dtype == np.complex64
    with pytest.raises(ValueError, match="no base matrix"):
        QuantumGate("measure").matrix
    with pytest.raises(ValueError, match="no base matrix"):
        QuantumGate("unitary", 0).matrix
