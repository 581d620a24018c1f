"""Base matrices of the named gates.

The base matrix of a gate is the matrix of its operation on its targets
alone: the "c" and "mc" identifier prefixes name the controlled forms of a
gate, whose controls the gate record carries separately, so "cx" and "mcx"
share the matrix of "x". Matrices use the little-endian local order of the
kernels: bit m of a row or column index belongs to the m-th target.
"""

import cmath
import math

import numpy as np

__all__ = ["resolve_numpy_base_matrix"]

_SQRT_HALF = 1.0 / math.sqrt(2.0)


def _rx(theta):
    c, s = math.cos(theta * 0.5), math.sin(theta * 0.5)
    return [[c, -1j * s], [-1j * s, c]]


def _ry(theta):
    c, s = math.cos(theta * 0.5), math.sin(theta * 0.5)
    return [[c, -s], [s, c]]


def _rz(theta):
    return [[cmath.exp(-0.5j * theta), 0], [0, cmath.exp(0.5j * theta)]]


def _phase(lam):
    return [[1, 0], [0, cmath.exp(1j * lam)]]


def _u(theta, phi, lam):
    c, s = math.cos(theta * 0.5), math.sin(theta * 0.5)
    return [
        [c, -cmath.exp(1j * lam) * s],
        [cmath.exp(1j * phi) * s, cmath.exp(1j * (phi + lam)) * c],
    ]


def _rzz(theta):
    a, b = cmath.exp(-0.5j * theta), cmath.exp(0.5j * theta)
    return np.diag([a, b, b, a])


def _global_phase(theta):
    factor = cmath.exp(1j * theta)
    return [[factor, 0], [0, factor]]


_FIXED = {
    "i": [[1, 0], [0, 1]],
    "x": [[0, 1], [1, 0]],
    "y": [[0, -1j], [1j, 0]],
    "z": [[1, 0], [0, -1]],
    "h": [[_SQRT_HALF, _SQRT_HALF], [_SQRT_HALF, -_SQRT_HALF]],
    "s": [[1, 0], [0, 1j]],
    "s_dag": [[1, 0], [0, -1j]],
    "t": _phase(math.pi / 4),
    "t_dag": _phase(-math.pi / 4),
    "sqrtx": [[0.5 + 0.5j, 0.5 - 0.5j], [0.5 - 0.5j, 0.5 + 0.5j]],
    "sqrtx_dag": [[0.5 - 0.5j, 0.5 + 0.5j], [0.5 + 0.5j, 0.5 - 0.5j]],
    "sqrty": [[0.5 + 0.5j, -0.5 - 0.5j], [0.5 + 0.5j, 0.5 + 0.5j]],
    "sqrty_dag": [[0.5 - 0.5j, 0.5 - 0.5j], [-0.5 + 0.5j, 0.5 - 0.5j]],
    "x2p": _rx(math.pi / 2),
    "x2m": _rx(-math.pi / 2),
    "y2p": _ry(math.pi / 2),
    "y2m": _ry(-math.pi / 2),
    "swap": [[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]],
}

_PARAMETRISED = {
    "p": (_phase, 1),
    "rx": (_rx, 1),
    "ry": (_ry, 1),
    "rz": (_rz, 1),
    "u": (_u, 3),
    "rzz": (_rzz, 1),
    "gp": (_global_phase, 1),
    "gphase": (_global_phase, 1),
    "global_phase": (_global_phase, 1),
}

# Controlled identifiers whose base is the uncontrolled gate.
_CONTROLLED = {
    "cx": "x", "cnot": "x", "cy": "y", "cz": "z", "ch": "h", "cs": "s", "ct": "t",
    "cp": "p", "crx": "rx", "cry": "ry", "crz": "rz",
    "mcx": "x", "mcy": "y", "mcz": "z", "mch": "h", "mcs": "s", "mct": "t",
    "mcp": "p", "mcrx": "rx", "mcry": "ry", "mcrz": "rz",
}


def resolve_numpy_base_matrix(gate, dtype=np.complex128):
    """Return the base matrix of ``gate`` as a new NumPy array of ``dtype``.

    Named gates get their fixed or parametrised matrix; "unitary" and any
    identifier without a named matrix get the gate's stored matrix. A gate
    with neither raises ValueError.
    """
    gate_id = gate.id.lower()
    base = _CONTROLLED.get(gate_id, gate_id)
    if base in _FIXED:
        return np.array(_FIXED[base], dtype=dtype)
    if base in _PARAMETRISED:
        build, count = _PARAMETRISED[base]
        parameter = gate.parameter
        if parameter is None or len(parameter) != count:
            raise ValueError(f"gate '{gate.id}' needs {count} parameter(s) for its matrix")
        return np.array(build(*parameter), dtype=dtype)
    if gate.stored_matrix is not None:
        return np.array(gate.stored_matrix, dtype=dtype)
    raise ValueError(f"no base matrix is known for gate '{gate.id}'")
