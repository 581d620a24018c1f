"""Prepares a GHZ state with the native little-endian gate functions and prints
the probability of every basis state.

    python examples/ghz.py [num_qubits]
"""

import sys

import numpy as np

from zelvane.backend.cgates import svkern


def ghz_state(n, dtype=np.complex128):
    state = np.zeros(2**n, dtype=dtype)
    state[0] = 1
    svkern.h_little(n, state, [], [], 0)
    for qubit in range(1, n):
        # flip each qubit where qubit 0 is 1
        svkern.x_little(n, state, [0], [1], qubit)
    return state


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    state = ghz_state(n)
    probabilities = np.abs(state) ** 2
    print(f"GHZ state on {n} qubits (qubit 0 is the rightmost bit):")
    for index, p in enumerate(probabilities):
        print(f"  |{index:0{n}b}>  {p:.6f}")
    print(f"total probability: {probabilities.sum():.6f}")
    print(f"OpenMP threads available: {svkern.max_threads()}")


if __name__ == "__main__":
    main()
