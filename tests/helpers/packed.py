"""Builders shared by the tests of the packed gate store."""

import numpy as np

from zelvane.backend.cgates import svkern


def fields(gate_id, target=(), control=(), control_state=None, parameter=None, name=None,
           matrix=None, block=None, classical=None):
    """The nine gate fields in the order the store takes and returns them."""
    return (gate_id, target, control, control_state, parameter, name, matrix, block, classical)


def store_of(*gates):
    """A store holding the given fields tuples, in order."""
    store = svkern.GateChainPackedNative()
    for gate in gates:
        store.append_fields(*gate)
    return store


def random_unitary(k, rng):
    """A Haar-random unitary on k qubits."""
    q, r = np.linalg.qr(rng.normal(size=(1 << k, 1 << k)) + 1j * rng.normal(size=(1 << k, 1 << k)))
    return q * (np.diag(r) / abs(np.diag(r)))
