"""Builders shared by the tests of the packed gate sequence."""

import numbers
import sys
import types

import numpy as np

try:
    import zelvane.backend.gatechain.gatechain  # noqa: F401
except ImportError:
    # Until the plain gate sequence module exists, stand in for the one
    # function the packed module takes from it at load.
    def _validate_decompose_levels(value):
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
            raise TypeError("n must be a non-negative integer.")
        if value < 0:
            raise ValueError("n must be a non-negative integer.")
        return int(value)

    _stand_in = types.ModuleType("zelvane.backend.gatechain.gatechain")
    _stand_in._validate_decompose_levels = _validate_decompose_levels
    sys.modules[_stand_in.__name__] = _stand_in

from zelvane.backend.gatechain.packed import GateChainPacked  # noqa: E402


def packed_of(gates, num_qubits=4, name="Sequence"):
    """A packed sequence holding the given gates, in order."""
    seq = GateChainPacked(num_qubits, name)
    for gate in gates:
        seq.add_gate(gate)
    return seq
