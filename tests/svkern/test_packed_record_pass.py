"""Inverse and qubit reversal rewrite most records without decoding them;
whatever way a record takes, the result must be what the adjoint and
renumbering rules give, which the gate record states independently."""

import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gate.validation import _PARAMETER_COUNTS

KNOWN = ["i", "x", "y", "z", "h", "s", "s_dag", "t", "t_dag", "sqrtx", "sqrtx_dag", "sqrty", "sqrty_dag", "p",
         "gp", "gphase", "global_phase", "rx", "ry", "rz", "u", "swap", "cx", "cnot", "cy", "cz", "ch", "cs",
         "ct", "cp", "crx", "cry", "crz", "mcx", "mcy", "mcz", "mch", "mcs", "mct", "mcp", "mcrx", "mcry",
         "mcrz", "measure", "barrier", "rxy", "xyarb", "x2p", "x2m", "y2p", "y2m", "b", "rzz", "custom"]

SHAPES = [  # targets, controls, parameters: single-record gates first, then ones with side records
    ((1,), (), None), ((1,), (), (0.375,)), ((1,), (), ()), ((2, 0), (), None), ((1,), (3,), (-0.5,)),
    ((1,), (3,), None), ((0, 1, 2), (), None), ((1,), (2, 3), (0.25,)), ((1,), (), (0.1, 0.2, 0.3)),
]


def fits(gate_id, parameters):
    count = _PARAMETER_COUNTS.get(gate_id)
    return count is None or (parameters is not None and len(parameters) == count)


def gate_fields(gate):
    return (gate.id, gate.target, gate.control, gate.control_state, gate.parameter, gate.name)


def record_fields(components):
    gate_id, target, control, state, parameter, name = components[:6]
    return (gate_id, target, control, state, parameter, name if name is not None else gate_id.upper())


def store_of(gates):
    store = svkern.GateChainPackedNative()
    for g in gates:
        store.append_fields(g.id, g.target, g.control, None, g.parameter, None, None, None, None)
    return store


@pytest.mark.parametrize("gate_id", KNOWN)
def test_inverse_follows_the_adjoint_rules(gate_id):
    gates = [QuantumGate(gate_id, t, control=c, parameter=p) for t, c, p in SHAPES if fits(gate_id, p)]
    assert gates
    store = store_of(gates * 2)
    inverse = store.inverse()
    expected = [gate_fields(g.dagger()) for g in reversed(gates * 2)]
    assert [record_fields(inverse.components(i)) for i in range(len(inverse))] == expected
    assert inverse.version == len(store)
    again = inverse.inverse()
    assert [record_fields(again.components(i)) for i in range(len(again))] == [
        gate_fields(g.dagger().dagger()) for g in gates * 2]


@pytest.mark.parametrize("num_qubits", [4, 3, 2, 0])
def test_reversal_renumbers_every_qubit(num_qubits):
    gates = [QuantumGate(g, t, control=c, parameter=p) for g in ("h", "cx", "rz", "custom")
             for t, c, p in SHAPES if fits(g, p)]
    store = store_of(gates)
    reversed_store = store.reverse_qubits(num_qubits)
    last = num_qubits - 1
    for i, g in enumerate(gates):
        assert reversed_store.components(i)[:5] == (
            g.id, tuple(last - q for q in g.target), tuple(last - q for q in g.control), g.control_state,
            g.parameter)
    assert reversed_store.version == len(store)


def test_results_hold_their_own_records_and_tables():
    store = store_of([QuantumGate("rx", 0, parameter=0.5), QuantumGate("s", 1)])
    inverse, reversed_store = store.inverse(), store.reverse_qubits(2)
    store.append_fields("t", (0,), None, None, None, "late", None, None, None)
    store.erase(0)
    assert [inverse.components(i)[:6] for i in range(2)] == [
        ("s_dag", (1,), (), (), None, "S_dag"), ("rx", (0,), (), (), (-0.5,), "RX_dag")]
    assert reversed_store.components(0)[:5] == ("rx", (1,), (), (), (0.5,)) and len(reversed_store) == 2
    inverse.append_fields("h", (0,), None, None, None, None, None, None, None)
    assert len(store) == 2 and len(inverse) == 3
