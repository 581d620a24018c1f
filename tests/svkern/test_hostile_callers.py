"""Callers whose Python code changes the state or the store in the middle of a
call, and inputs the kernels may only read through a copy."""

import gc

import numpy as np
import pytest

from helpers.isolated import run_python
from helpers.packed import fields, store_of
from zelvane.backend.cgates import svkern
from zelvane.backend.density_kernels import dmkern

STATE_CHANGED_BY_MATRIX = """
    import sys
    import numpy as np
    from zelvane.backend.cgates import svkern

    change = sys.argv[1]
    n = 12
    state = np.zeros(2 ** n, np.complex128)
    state[0] = 1

    class Entry:
        fired = False
        def __init__(self, value):
            self.value = value
        def __complex__(self):
            if not Entry.fired:
                Entry.fired = True
                if change == "dtype":
                    state.dtype = np.complex64
                else:
                    state.resize(2 ** (n - 1), refcheck=False)
            return complex(self.value)

    before = state.tobytes()
    matrix = np.array([[Entry(0), Entry(1)], [Entry(1), Entry(0)]], dtype=object)
    try:
        svkern.unitary_little(n, state, [], [], [n - 1], matrix, False)
    except RuntimeError as exc:
        print("refused:", exc)
    print("untouched:", state.tobytes() == before[:state.nbytes])
"""


@pytest.mark.parametrize("change, message", [
    ("dtype", "state size must be equal to 2**n"),
    ("resize", "state size must be equal to 2**n"),
])
def test_unitary_little_checks_the_state_again_after_converting_the_matrix(change, message):
    result = run_python(STATE_CHANGED_BY_MATRIX, change)
    assert result.returncode == 0, result.stderr
    assert f"refused: {message}" in result.stdout and "untouched: True" in result.stdout


def misaligned(values):
    values = np.asarray(values, np.complex128)
    buffer = np.zeros(values.nbytes + 1, np.uint8)
    view = buffer[1:].view(np.complex128).reshape(values.shape)
    view[...] = values
    assert not view.flags.aligned
    return view


X = [[0, 1], [1, 0]]


class StoredX:
    id = "unitary"
    target = (0,)
    control = ()
    control_state = ()
    parameter = None
    has_stored_matrix = True

    def __init__(self, matrix):
        self.stored_matrix = matrix


class KrausX:
    operation_kind = "kraus"
    target = (0,)

    def __init__(self, matrices):
        self.kraus_matrices = matrices


def through_unitary_little():
    state = np.array([1, 0], np.complex128)
    return svkern.unitary_little(1, state, [], [], [0], misaligned(X), False)


def through_executor():
    state = np.array([1, 0], np.complex128)
    store = store_of(fields("mygate", (0,), matrix=misaligned(X)))
    return svkern.execute_gate_sequence_packed(1, state, store)[0]


def through_density_gate():
    rho = np.zeros((2, 2), np.complex128)
    rho[0, 0] = 1
    dmkern.run_density_operations(rho, 1, [StoredX(misaligned(X))])
    return np.diag(rho)


def through_kraus():
    rho = np.zeros((2, 2), np.complex128)
    rho[0, 0] = 1
    dmkern.run_density_operations(rho, 1, [KrausX(misaligned([X]))])
    return np.diag(rho)


# Misaligned matrices are read through a copy: reading them in place through
# std::complex<T>* is undefined (the sanitizer build reports it).
@pytest.mark.parametrize("run", [through_unitary_little, through_executor, through_density_gate, through_kraus])
def test_misaligned_matrices_are_read_through_an_aligned_copy(run):
    assert np.array_equal(run(), [0, 1])


def test_components_reads_the_store_before_making_python_values():
    first, second = np.eye(2, dtype=complex), np.array(X, complex)
    store = store_of(fields("cx", (3,), (1,), (1,), matrix=first))
    edits = []

    def edit_during_collection(phase, info):
        if phase == "start" and not edits:
            edits.append(phase)
            store.clear()
            store.append_fields(*fields("h", (7,), matrix=second))

    keep = [(i,) for i in range(5000)]  # empties the tuple free list: the next tuples are real allocations
    threshold = gc.get_threshold()
    gc.set_threshold(1)
    gc.callbacks.append(edit_during_collection)
    try:
        got = store.components(0)
    finally:
        gc.callbacks.remove(edit_during_collection)
        gc.set_threshold(*threshold)
    del keep
    assert edits, "no collection ran during the call"
    assert got[:4] == ("cx", (3,), (1,), (1,)) and got[6] is first
