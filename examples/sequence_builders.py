"""Build a three-qubit quantum Fourier transform with GateChain's builders,
derive its inverse and a controlled copy, and exchange it as OpenQASM text.

The circuit is run with the packed executor on the basis state |011> (index
3). It prints the transform's amplitudes (all of magnitude 1/sqrt(8)), shows
that the transform followed by its inverse gives |011> back, that the
controlled copy leaves the state alone while its control qubit is 0, and
that the circuit read back from its own OpenQASM 3.0 text produces the same
state bit for bit.

    python examples/sequence_builders.py
"""

import math

import numpy as np

from zelvane.backend.cgates import svkern
from zelvane.backend.gatechain.gatechain import GateChain


def qft(n):
    seq = GateChain(n, "QFT")
    for target in reversed(range(n)):
        seq.addMultiTargetGate("h", [target])
        for control in reversed(range(target)):
            seq.add_gate(seq.gateCreator("cp", target, control=[control],
                                         parameters=math.pi / 2 ** (target - control)))
    for q in range(n // 2):
        seq.add_gate(seq.gateCreator("swap", [q, n - 1 - q]))
    return seq


def run(seq, n, index):
    store = svkern.GateChainPackedNative()
    for gate in seq.decompose(4).data():
        store.append_gate(gate)
    state = np.zeros(1 << n, dtype=np.complex128)
    state[index] = 1.0
    out, _ = svkern.execute_gate_sequence_packed(n, state, store)
    return out


def main():
    n = 3
    transform = qft(n)
    state = run(transform, n, 3)
    print(f"{transform.get_name()} of |011>: {len(transform.data())} gates")
    for index, amplitude in enumerate(state):
        print(f"  |{index:03b}>  {amplitude.real:+.6f}{amplitude.imag:+.6f}j  |a|={abs(amplitude):.6f}")

    both = transform.copy()
    both.append(transform.inverse(), list(range(n)))
    back = run(both, n, 3)
    print(f"{transform.inverse().get_name()} after {transform.get_name()}: |011> amplitude {abs(back[3]):.6f}")

    controlled = transform.control(1)
    idle = run(controlled, n + 1, 3)
    print(f"{controlled.get_name()} with the control at 0 leaves |011>: {bool(np.allclose(idle[3], 1.0))}")

    text = transform.to_openqasm()
    print(text.splitlines()[4])
    again = GateChain.from_openqasm(text)
    print(f"read back from OpenQASM 3.0: same state bit for bit: {np.array_equal(run(again, n, 3), state)}")


if __name__ == "__main__":
    main()
