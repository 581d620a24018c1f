"""Argument checks of the little-endian gate functions: order and messages."""

import numpy as np
import pytest

from zelvane.backend.cgates import svkern


def make_state(kind):
    """States for n = 3 unless the kind says otherwise."""
    if kind == "valid":
        return np.arange(8, dtype=np.complex128) * (1 + 0.5j)
    if kind == "single":
        return np.arange(8, dtype=np.complex64)
    if kind == "2d":
        return np.zeros((2, 4), dtype=np.complex128)
    if kind == "strided":
        return np.zeros(16, dtype=np.complex128)[::2]
    if kind == "readonly":
        state = np.zeros(8, dtype=np.complex128)
        state.flags.writeable = False
        return state
    if kind == "misaligned":
        state = np.frombuffer(bytearray(8 * 16 + 1), dtype=np.complex128, offset=1)
        assert not state.flags.aligned and state.flags.writeable
        return state
    if kind == "readonly misaligned":
        state = make_state("misaligned")
        state.flags.writeable = False
        return state
    if kind == "float64":
        return np.zeros(8, dtype=np.float64)
    if kind == "byteswapped":
        return np.zeros(8, dtype=np.dtype(np.complex128).newbyteorder())
    raise AssertionError(kind)


ONE_TARGET = dict(n=3, state="valid", control_indices=[], control_sequence=[], target_index=0)
SWAP = dict(n=3, state="valid", control_indices=[], control_sequence=[], target_indices=[0, 1])
UNITARY = dict(
    n=3, state="valid", control_indices=[], control_sequence=[], target_indices=[0, 1], matrix=np.eye(4)
)

# function, base arguments, changed arguments, expected message
CASES = [
    # state shape, flags and size come first, in this order
    ("x_little", ONE_TARGET, dict(state="2d", target_index=99), "state must be 1D"),
    ("x_little", ONE_TARGET, dict(state="strided"), "state must be C-contiguous"),
    ("x_little", ONE_TARGET, dict(state="readonly misaligned"), "state must be writable"),
    ("x_little", ONE_TARGET, dict(state="misaligned", n=0), "state must be aligned"),
    ("x_little", ONE_TARGET, dict(n=0), "n must be in range [1, 62]"),
    ("x_little", ONE_TARGET, dict(n=63), "n must be in range [1, 62]"),
    ("x_little", ONE_TARGET, dict(n=2), "state size must be equal to 2**n"),
    ("x_little", ONE_TARGET, dict(control_sequence=[1]),
     "control_indices and control_sequence must have the same length"),
    # target, then each control completely before the next
    ("x_little", ONE_TARGET, dict(target_index=3), "target_index out of range"),
    ("x_little", ONE_TARGET, dict(target_index=-1), "target_index out of range"),
    ("x_little", ONE_TARGET, dict(state="float64", target_index=5), "target_index out of range"),
    ("x_little", ONE_TARGET, dict(control_indices=[5, 1, 1], control_sequence=[1, 1, 1]),
     "control index out of range"),
    ("x_little", ONE_TARGET, dict(control_indices=[1, 1, 5], control_sequence=[1, 1, 1]),
     "duplicate control index"),
    ("x_little", ONE_TARGET, dict(control_indices=[2], control_sequence=[1], target_index=2),
     "target_index cannot also be a control index"),
    ("x_little", ONE_TARGET, dict(control_indices=[1], control_sequence=[-1]),
     "control_sequence must contain only 0 or 1"),
    ("x_little", ONE_TARGET, dict(control_indices=[2, 1], control_sequence=[7, 1], target_index=1),
     "control_sequence must contain only 0 or 1"),
    ("x_little", ONE_TARGET, dict(control_indices=[1, 0], control_sequence=[1, 5], target_index=0),
     "target_index cannot also be a control index"),
    # precision last
    ("h_little", ONE_TARGET, dict(state="float64"), "unsupported state dtype: expected np.complex64 or np.complex128"),
    ("h_little", ONE_TARGET, dict(state="byteswapped"),
     "unsupported state dtype: expected np.complex64 or np.complex128"),
    ("u_little", dict(ONE_TARGET, parameters=[0.1, 0.2, 0.3]), dict(state="single", parameters=[0.1, 0.2]),
     "u_little parameter must have size 3"),
    ("u_little", dict(ONE_TARGET, parameters=[0.1, 0.2, 0.3]), dict(state="float64", parameters=[0.1, 0.2]),
     "unsupported state dtype: expected np.complex64 or np.complex128"),
    # swap: its own target and control tests win over every state error
    ("swap_little", SWAP, dict(target_indices=[1]), "SWAP requires exactly two target indices"),
    ("swap_little", SWAP, dict(target_indices=[0, 1, 2]), "SWAP requires exactly two target indices"),
    ("swap_little", SWAP, dict(state="2d", target_indices=[1, 1]), "SWAP target indices must be distinct"),
    ("swap_little", SWAP, dict(state="2d", control_indices=[2, 9, 2], control_sequence=[1]),
     "SWAP control indices must be distinct"),
    ("swap_little", SWAP, dict(target_indices=[0, 5]), "target_index out of range"),
    ("swap_little", SWAP, dict(control_indices=[1], control_sequence=[1]),
     "target_index cannot also be a control index"),
    ("swap_little", SWAP, dict(state="readonly"), "state must be writable"),
    ("swap_little", SWAP, dict(state="float64"), "unsupported state dtype: expected np.complex64 or np.complex128"),
    # unitary: state checks, then target count, matrix shape, targets, controls, precision
    ("unitary_little", UNITARY, dict(state="2d", target_indices=[]), "state must be 1D"),
    ("unitary_little", UNITARY, dict(state="misaligned"), "state must be aligned"),
    ("unitary_little", UNITARY, dict(control_indices=[1]),
     "control_indices and control_sequence must have the same length"),
    ("unitary_little", UNITARY, dict(target_indices=[], matrix=np.eye(1)), "target_indices size must be in range [1, 62]"),
    ("unitary_little", UNITARY, dict(target_indices=[0] * 63), "target_indices size must be in range [1, 62]"),
    ("unitary_little", UNITARY, dict(matrix=np.eye(4)[:, :2]), "matrix shape must be (2**num_targets, 2**num_targets)"),
    ("unitary_little", UNITARY, dict(matrix=np.ones(16)), "matrix shape must be (2**num_targets, 2**num_targets)"),
    ("unitary_little", UNITARY, dict(target_indices=[0, 0]), "duplicate qubit index"),
    ("unitary_little", UNITARY, dict(target_indices=[0, 3]), "target index out of range"),
    ("unitary_little", UNITARY, dict(control_indices=[5], control_sequence=[1]), "control index out of range"),
    ("unitary_little", UNITARY, dict(control_indices=[1], control_sequence=[1]),
     "control index cannot also be a target or duplicate control"),
    ("unitary_little", UNITARY, dict(control_indices=[2, 2], control_sequence=[0, 0]),
     "control index cannot also be a target or duplicate control"),
    ("unitary_little", UNITARY, dict(control_indices=[1], control_sequence=[2]),
     "control_sequence must contain only 0 or 1"),
    ("unitary_little", UNITARY, dict(state="float64", target_indices=[0, 7]), "target index out of range"),
    ("unitary_little", UNITARY, dict(state="float64"), "unsupported state dtype: expected np.complex64 or np.complex128"),
]


@pytest.mark.parametrize("name, base, change, message", CASES)
def test_first_failing_check_reports_its_message_and_changes_nothing(name, base, change, message):
    args = dict(base, **change)
    state = args["state"] = make_state(args["state"])
    before = state.tobytes()
    with pytest.raises(RuntimeError) as info:
        getattr(svkern, name)(**args)
    assert str(info.value) == message
    assert state.tobytes() == before


def test_matrix_conversion_error_passes_through_unchanged():
    state = make_state("valid")
    before = state.tobytes()
    with pytest.raises(ValueError):
        svkern.unitary_little(3, state, [], [], [0], np.array([["a", "b"], ["c", "d"]], dtype=object))
    assert state.tobytes() == before


@pytest.mark.parametrize(
    "name, args",
    [
        ("x_little", (3, list(range(8)), [], [], 0)),
        ("x_little", (3, make_state("valid"), [], [], 0.0)),
        ("x_little", (3.0, make_state("valid"), [], [], 0)),
        ("x_little", (3, make_state("valid"), [], [], 0, "yes")),
        ("x_little", (3, make_state("valid"), "01", [], 0)),
        ("rx_little", (3, make_state("valid"), [], [], 0, "0.5")),
        ("unitary_little", (3, make_state("valid"), [], [], [0], [[0, 1], [1, 0]])),
    ],
)
def test_unconvertible_arguments_raise_type_error(name, args):
    with pytest.raises(TypeError):
        getattr(svkern, name)(*args)


class TaggedArray(np.ndarray):
    pass


@pytest.mark.parametrize(
    "call",
    [
        lambda s: svkern.x_little(3, s, (1,), np.array([0]), np.int64(2), None),
        lambda s: svkern.x_little(3, s, {1}, (v for v in [0]), 2, np.float64(1.0)),
        lambda s: svkern.phase_little(3, s, [], [], 2, parameter=np.float32(0.5), runopenmp=False),
        lambda s: svkern.u_little(3, s, [], [], 0, parameters=(1, 2, 3)),
        lambda s: svkern.swap_little(3, s, {0: 1}.keys(), {0: 1}.values(), target_indices=(2, 1)),
        lambda s: svkern.unitary_little(3, s, [], [], [1], np.eye(2, dtype=np.int32), True),
    ],
)
def test_convertible_arguments_are_accepted_and_state_returned(call):
    state = make_state("valid").view(TaggedArray)
    assert call(state) is state
