"""Stand-ins shared by the tests of the gate sequences."""

from collections.abc import Sequence


class MarkedList(list):
    """Stands in for the live list of a packed sequence: a list carrying the
    packed-store marker."""

    _packed_store_native = object()


class MarkedView(Sequence):
    """Stands in for the read-only child view of a packed sequence."""

    _packed_store_native = object()

    def __init__(self, items):
        self._items = tuple(items)

    def __len__(self):
        return len(self._items)

    def __getitem__(self, i):
        return self._items[i]


class PackedLike:
    """Any object answering data() and get_name(), with a marked data()."""

    def __init__(self, gates, name="packed"):
        self._gates = MarkedList(gates)
        self._name = name

    def data(self):
        return self._gates

    def get_name(self):
        return self._name


def snapshot(seq):
    """What a transformation must leave unchanged on its receiver."""
    return (type(seq), list(seq.data()), seq.get_name(), seq._num_qubits, dict(vars(seq)))


def gate_key(gate):
    """Every field of a gate, children included, in a form that compares by
    value (stored matrices compared by their entries)."""
    children = gate.block_gate_sequence
    matrix = gate.stored_matrix
    return (
        type(gate).__name__, gate.id, gate.target, gate.control, gate.control_state, gate.parameter, gate.name,
        gate.classical_target,
        None if matrix is None else (getattr(matrix, "shape", None), bytes(memoryview(matrix.tobytes()))),
        None if children is None else tuple(gate_key(c) for c in children),
    )


def keys(gates):
    return [gate_key(g) for g in gates]
