"""Builders shared by the tests of the packed gate sequence."""

from zelvane.backend.gatechain.packed import GateChainPacked


def packed_of(gates, num_qubits=4, name="Sequence"):
    """A packed sequence holding the given gates, in order."""
    seq = GateChainPacked(num_qubits, name)
    for gate in gates:
        seq.add_gate(gate)
    return seq
