import pytest

from helpers.sequences import packed_of
from zelvane.backend.gate.gatecore import QuantumGate


@pytest.fixture
def five():
    """Five distinct gates g0 .. g4."""
    return [
        QuantumGate("h", 0),
        QuantumGate("rx", 1, parameter=0.25),
        QuantumGate("x", 2, control=[0], control_state=[0]),
        QuantumGate("u", [3], parameter=(0.1, 0.2, 0.3), name="mine"),
        QuantumGate("measure", [0, 1], classical_target=[1, 0], name="measure"),
    ]


@pytest.fixture
def seq5(five):
    return packed_of(five)
