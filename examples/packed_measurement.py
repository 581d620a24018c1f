"""Mid-circuit measurement with the packed gate store and its executor.

The data:

- ``GateChainPackedNative()`` is an empty gate store. ``append_fields`` adds
  one gate from nine positional fields, in this order (not the order of the
  ``QuantumGate`` constructor)::

      id, target, control, control_state, parameter, name,
      stored_matrix, block_gate_sequence, classical_target

  ``id`` is a str ("h", "x", "ry", "measure", ...); the qubit fields are
  tuples of ints (``()`` or None for none); ``control_state`` None means every
  control must be 1; ``parameter`` is None or a tuple of floats ("ry" takes
  one angle); ``classical_target`` lists the classical bits a "measure" gate
  writes, one per target qubit.

- ``execute_gate_sequence_packed(n, state, store, callback)`` applies the
  gates in place to ``state``, a 1-D complex128 (or complex64) NumPy array of
  2**n amplitudes with qubit q as bit q of the index (little-endian). It
  returns ``(state, results)``.

- The executor does not measure by itself: at each "measure" gate it calls
  ``callback(state, qubits, clbits)`` with the current state and two tuples
  of ints. The callback decides the outcome, collapses the state itself and
  returns exactly two items: the (new or same) state and a mapping that is
  merged into ``results``. Here it draws outcomes from a seeded NumPy
  generator, so every run prints the same thing.

Two circuits: a Bell pair measured on both qubits (the two bits always
agree), and quantum teleportation, whose corrections depend on the measured
bits: they are a second store, built from ``results`` and run afterwards.

    python examples/packed_measurement.py [seed]
"""

import sys

import numpy as np

from zelvane.backend.cgates import svkern

Store = svkern.GateChainPackedNative
run = svkern.execute_gate_sequence_packed


def gate(store, id, target, control=(), parameter=None, classical_target=None):
    """Append one gate, naming the fields that are used and leaving the rest empty."""
    store.append_fields(id, target, control, None, parameter, None, None, None, classical_target)


def collapsing_callback(rng):
    """A measurement callback that samples each qubit in turn and projects the state."""
    indices = None

    def measure(state, qubits, clbits):
        nonlocal indices
        if indices is None or len(indices) != len(state):
            indices = np.arange(len(state))
        outcomes = {}
        for qubit, clbit in zip(qubits, clbits):
            is_one = (indices >> qubit) & 1 == 1
            p_one = float(np.sum(np.abs(state[is_one]) ** 2))
            bit = int(rng.random() < p_one)
            state[is_one if bit == 0 else ~is_one] = 0
            state /= np.sqrt(p_one if bit else 1.0 - p_one)
            outcomes[clbit] = bit
        return state, outcomes

    return measure


def zero_state(n):
    state = np.zeros(2**n, dtype=np.complex128)
    state[0] = 1
    return state


def bell_pairs(rng, shots):
    store = Store()
    gate(store, "h", (0,))
    gate(store, "x", (1,), control=(0,))
    gate(store, "measure", (0, 1), classical_target=(0, 1))
    callback = collapsing_callback(rng)
    agree = 0
    for shot in range(shots):
        _, results = run(2, zero_state(2), store, callback)
        print(f"Bell shot {shot}: c0={results[0]} c1={results[1]}")
        agree += results[0] == results[1]
    print(f"Bell outcomes agree in {agree} of {shots} shots")


def teleport(rng, theta):
    # Qubit 0 holds ry(theta)|0>; qubits 1 and 2 share a Bell pair.
    store = Store()
    gate(store, "ry", (0,), parameter=(theta,))
    gate(store, "h", (1,))
    gate(store, "x", (2,), control=(1,))
    gate(store, "x", (1,), control=(0,))
    gate(store, "h", (0,))
    gate(store, "measure", (0, 1), classical_target=(0, 1))
    state, results = run(3, zero_state(3), store, collapsing_callback(rng))

    # The corrections, conditioned on the classical bits.
    corrections = Store()
    if results[1]:
        gate(corrections, "x", (2,))
    if results[0]:
        gate(corrections, "z", (2,))
    run(3, state, corrections)

    # Qubits 0 and 1 are now in the measured basis state; qubit 2 should
    # hold ry(theta)|0> = (cos(theta/2), sin(theta/2)).
    base = results[0] | results[1] << 1
    received = np.array([state[base], state[base | 0b100]])
    expected = np.array([np.cos(theta / 2), np.sin(theta / 2)])
    fidelity = abs(np.vdot(expected, received)) ** 2
    print(f"teleport: c0={results[0]} c1={results[1]} corrections={len(corrections)} fidelity={fidelity:.6f}")


def main():
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    rng = np.random.default_rng(seed)
    bell_pairs(rng, shots=6)
    for theta in (0.3, 1.2, 2.5, 3.0):
        teleport(rng, theta)


if __name__ == "__main__":
    main()
