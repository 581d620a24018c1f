"""Gate records: building a QuantumGate, its adjoint and its decomposition.

The data:

- ``QuantumGate(id, target=(), control=None, control_state=None, name=None,
  parameter=None, block_gate_sequence=None, matrix=None,
  classical_target=None)``: this is the positional order; keywords are
  clearer. ``id`` must be a str (stored lower-cased); qubit arguments take an
  int, a list, tuple or range of ints; ``parameter`` one number or several
  ("rx" takes one angle, "u" three) and is stored as a tuple of floats;
  ``name`` is the display name (default: the identifier in capitals);
  ``matrix`` is kept as given and read back as ``stored_matrix``.
- Records are immutable: ``replace(**changes)`` returns a new record.
- A composite gate has children in ``block_gate_sequence``. Their qubits are
  positions in the parent's ``target``: child target 0 is the parent's first
  target, and so on.
- ``dagger()`` returns the adjoint (the gate itself when it is self-adjoint;
  a composite gate gets its children's adjoints in reverse order).
- ``decompose(name=None)`` returns a list: the children mapped onto the
  parent's qubits (one level), or ``[gate]`` for a gate without children.

    python examples/gate_records.py
"""

from zelvane.backend.gate.gatecore import QuantumGate


def main():
    rx = QuantumGate("RX", target=2, parameter=0.5)
    print("rx:            ", rx)
    print("rx.dagger():   ", rx.dagger())
    h = QuantumGate("h", 0)
    print("h.dagger() is h:", h.dagger() is h)

    controlled = QuantumGate("x", target=1, control=0, control_state=0, name="anti_cx")
    print("controlled:    ", controlled)
    print("replaced:      ", controlled.replace(target=4))

    # A Bell-pair preparation as one composite gate on qubits 3 and 5: child
    # qubit 0 stands for qubit 3, child qubit 1 for qubit 5.
    bell = QuantumGate("block", target=(3, 5), name="bell",
                       block_gate_sequence=[QuantumGate("h", 0), QuantumGate("x", 1, control=0)])
    print("bell:          ", bell)
    for child in bell.decompose():
        print("  decomposed:  ", child)
    for child in bell.dagger().block_gate_sequence:
        print("  dagger child:", child)


if __name__ == "__main__":
    main()
