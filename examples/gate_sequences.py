"""Gate sequences: building a circuit, deriving new ones and running it packed.

The data:

- ``GateChain(num_qubits, name="Sequence")`` holds a plain list of
  ``QuantumGate`` records; ``data()`` is that live list. Builders:
  ``addMultiTargetGate(gate_id, targets, control=None, control_state=None,
  parameters=None, ...)`` adds one gate per entry of ``targets`` (each entry
  an int or a list of ints), sharing the controls; ``measure(target,
  cl_target)`` adds a measurement; ``add_gate(gate)`` adds a ready record.
- Derived sequences are new objects and leave the receiver unchanged:
  ``inverse()``/``dagger()`` (name + "_dagger"), ``reverse()`` (qubit order
  reversed), ``repeat(times)``, ``control(num_control_qubits)`` (the new
  controls are the qubits after the existing ones) and ``decompose(n=1)``.
  ``append(other, target)`` adds ``other`` as one composite gate whose child
  qubits 0, 1, ... stand for ``target``.
- ``GateChainPacked`` offers the same interface with its gates encoded in
  one ``GateChainPackedNative`` store (a few dozen bytes per gate); reading a
  gate back builds a new ``QuantumGate``. Its store, ``_packed_store_native``,
  is what ``execute_gate_sequence_packed`` runs.

The script builds a 3-qubit GHZ circuit with phases, copies it into a packed
sequence, runs it on |000>, then runs its inverse, which brings the state
back to |000>.

    python examples/gate_sequences.py
"""

import numpy as np

from zelvane.backend.cgates import svkern
from zelvane.backend.gatechain.gatechain import GateChain
from zelvane.backend.gatechain.packed import GateChainPacked


def ghz_circuit():
    circuit = GateChain(3, "ghz")
    circuit.addMultiTargetGate("h", [0])
    circuit.addMultiTargetGate("x", [1], control=0)
    circuit.addMultiTargetGate("x", [2], control=1)
    circuit.addMultiTargetGate("rz", [0, 1, 2], parameters=0.3)
    return circuit


def run(sequence, state):
    svkern.execute_gate_sequence_packed(3, state, sequence._packed_store_native)


def main():
    circuit = ghz_circuit()
    print(f"{circuit.get_name()}: {len(circuit.data())} gates")
    print(f"inverse: {circuit.inverse().get_name()}, first gate {circuit.inverse().data()[0]}")
    print(f"repeat(3): {circuit.repeat(3).get_name()}, {len(circuit.repeat(3).data())} gates")
    print(f"control(1): {circuit.control(1).data()[0]}")

    outer = GateChain(5, "outer")
    outer.append(circuit, [2, 3, 4])
    print(f"appended on qubits 2-4: {outer.data()[0]}")
    print("  decomposed, first two: " + ", ".join(str(g) for g in outer.decompose().data()[:2]))

    packed = GateChainPacked(3, "ghz_packed")
    for gate in circuit.data():
        packed.add_gate(gate)
    print(f"packed: {len(packed)} gates in {packed.storage_bytes} bytes; gate 1 reads back as {packed[1]}")

    state = np.zeros(8, dtype=np.complex128)
    state[0] = 1
    run(packed, state)
    probabilities = np.abs(state) ** 2
    print("after the circuit: " + " ".join(f"|{i:03b}>={p:.3f}" for i, p in enumerate(probabilities) if p > 1e-12))
    run(packed.inverse(), state)
    print(f"after its inverse: |000> amplitude {state[0].real:.6f}, others {np.abs(state[1:]).max():.1e}")


if __name__ == "__main__":
    main()
