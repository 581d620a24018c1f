"""Packed store transformations: qubit reversal, inverse and decompose, checked
by their fields and by running them."""

import gc
import math
import weakref

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from helpers.packed import fields, random_unitary, store_of

Store = svkern.GateChainPackedNative
run = svkern.execute_gate_sequence_packed


def gates_of(store):
    return [store.components(i) for i in range(len(store))]


def summary(store):
    """(id, targets, controls, values, parameters, name) of each gate, children
    as nested summaries."""
    out = []
    for c in gates_of(store):
        child = summary(c[7]) if c[7] is not None else None
        out.append(c[:6] + ((child,) if child is not None else ()))
    return out


def random_state(n, rng):
    psi = rng.normal(size=1 << n) + 1j * rng.normal(size=1 << n)
    return psi / np.linalg.norm(psi)


EVERY_ID = [("x", 1, None), ("y", 1, None), ("z", 1, None), ("h", 1, None), ("s", 1, None),
            ("s_dag", 1, None), ("t", 1, None), ("t_dag", 1, None), ("sqrtx", 1, None),
            ("sqrtx_dag", 1, None), ("sqrty", 1, None), ("sqrty_dag", 1, None), ("i", 1, None),
            ("cx", 1, None), ("cnot", 1, None), ("cy", 1, None), ("cz", 1, None), ("ch", 1, None),
            ("cs", 1, None), ("ct", 1, None), ("mcx", 1, None), ("mcy", 1, None), ("mcz", 1, None),
            ("mch", 1, None), ("mcs", 1, None), ("mct", 1, None), ("p", 1, 1), ("cp", 1, 1),
            ("mcp", 1, 1), ("rx", 1, 1), ("ry", 1, 1), ("rz", 1, 1), ("crx", 1, 1), ("cry", 1, 1),
            ("crz", 1, 1), ("mcrx", 1, 1), ("mcry", 1, 1), ("mcrz", 1, 1), ("u", 1, 3),
            ("rzz", 2, 1), ("swap", 2, None), ("gp", 0, 1), ("gphase", 1, 1), ("global_phase", 0, 1),
            ("unitary", 2, "matrix"), ("foo", 1, "matrix"), ("bar_dag", 2, "matrix")]


def random_store(n, rng, count=30, depth=2, shared_matrix=None):
    """Random gates over every executable identifier, with controls (value 0
    too), names, stored matrices and composite gates with children given as
    stores and repeat views."""
    store = Store()
    for _ in range(count):
        qubits = [int(q) for q in rng.permutation(n)]
        if depth and rng.random() < 0.2:
            width = int(rng.integers(2, min(3, n) + 1))
            child = random_store(width, rng, count=3, depth=depth - 1, shared_matrix=shared_matrix)
            if rng.random() < 0.3:
                child = child.repeat(2)
            controls = tuple(qubits[width:width + 1])
            values = tuple(int(v) for v in rng.integers(0, 2, size=len(controls)))
            store.append_fields(*fields("block", tuple(qubits[:width]), controls,
                                        values if rng.random() < 0.5 else None,
                                        name=str(rng.choice(["A", "B"])), block=child))
            continue
        gate_id, k, params = EVERY_ID[int(rng.integers(len(EVERY_ID)))]
        matrix = None
        if params == "matrix":
            matrix = shared_matrix if shared_matrix is not None and k == 1 else random_unitary(k, rng)
            params = None
        elif params is not None:
            params = tuple(float(v) for v in rng.uniform(-3, 3, size=params))
        ncontrols = int(rng.integers(0, 3))
        controls = tuple(qubits[k:k + ncontrols])
        values = tuple(int(v) for v in rng.integers(0, 2, size=len(controls)))
        name = str(rng.choice(["N", "M_dag"])) if rng.random() < 0.2 else None
        store.append_fields(*fields(gate_id, tuple(qubits[:k]), controls, values, params, name, matrix))
    return store


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("dtype, tol", [(np.complex64, 1e-5), (np.complex128, 1e-12)])
def test_inverse_undoes_the_store(seed, dtype, tol):
    rng = np.random.default_rng(seed)
    store = random_store(5, rng, shared_matrix=random_unitary(1, rng))
    if seed % 2:
        store = store.repeat(2)
    start = random_state(5, rng).astype(dtype)
    psi = start.copy()
    run(5, psi, store)
    assert not np.allclose(psi, start, atol=1e-3)
    inverse = store.inverse()
    assert not inverse.is_repeat_view and len(inverse) == len(store)
    run(5, psi, inverse)
    np.testing.assert_allclose(psi, start, atol=tol)


def test_inverse_fields():
    matrix = np.array([[1, 2j], [3, 4]])
    store = store_of(
        fields("h", (0,)), fields("s", (1,)), fields("rx", (2,), parameter=(0.3,)),
        fields("cs", (0,), (3,)), fields("ct", (0,), (3,)), fields("mct", (1,), (2, 3)),
        fields("u", (0,), parameter=(0.1, 0.2, 0.3)), fields("u", (0,), parameter=(0.1,)),
        fields("rz", (1,), parameter=(0.0,)), fields("unitary", (0,), name="U", matrix=matrix),
        fields("foo_dag", (1,), name="Foo", matrix=matrix), fields("x", (0,), name="Z_dag", matrix=matrix),
        fields("measure", (0,), classical=(4,)),
    )
    inverse = store.inverse()
    assert inverse.version == len(store)
    assert [c[:6] for c in gates_of(inverse)] == [
        ("measure", (0,), (), (), None, "MEASURE_dag"),
        ("x", (0,), (), (), None, "Z_dag"),
        ("foo", (1,), (), (), None, "Foo_dag"),
        ("unitary", (0,), (), (), None, "U_dag"),
        ("rz", (1,), (), (), (-0.0,), "RZ_dag"),
        ("u", (0,), (), (), (0.1,), "U_dag"),
        ("u", (0,), (), (), (-0.1, -0.3, -0.2), "U_dag"),
        ("t_dag", (1,), (2, 3), (1, 1), None, "MCT_dag"),
        ("t_dag", (0,), (3,), (1,), None, "CT_dag"),
        ("s_dag", (0,), (3,), (1,), None, "CS_dag"),
        ("rx", (2,), (), (), (-0.3,), "RX_dag"),
        ("s_dag", (1,), (), (), None, "S_dag"),
        ("h", (0,), (), (), None, None),
    ]
    assert math.copysign(1, inverse.components(4)[4][0]) == -1
    assert inverse.components(1)[6] is matrix  # self-adjoint: kept as it is
    converted = inverse.components(2)[6]
    assert converted is inverse.components(3)[6]  # one conversion per matrix object
    np.testing.assert_array_equal(converted, matrix.conj().T)
    twice = store.inverse().inverse()
    assert [c[:6] for c in gates_of(twice)][:3] == [c[:6] for c in gates_of(store)][:3]
    assert twice.components(1)[5] is None  # S again, the default name


def test_inverse_of_composites_and_edge_stores():
    child = store_of(fields("x", (0,)), fields("t", (1,)))
    store = store_of(fields("block", (2, 4), name="A", block=child),
                     fields("block", (1, 3), block=child))
    inverse = store.inverse()
    assert summary(inverse) == [
        ("block", (1, 3), (), (), None, "BLOCK_dag",
         [("t_dag", (1,), (), (), None, "T_dag"), ("x", (0,), (), (), None, None)]),
        ("block", (2, 4), (), (), None, "A_dag",
         [("t_dag", (1,), (), (), None, "T_dag"), ("x", (0,), (), (), None, None)]),
    ]
    assert inverse.components(0)[7] is inverse.components(1)[7]  # one inversion per child
    empty = Store().inverse()
    assert len(empty) == 0 and empty.version == 0
    view = store_of(fields("s", (0,)), fields("h", (1,))).repeat(3)
    assert [c[0] for c in gates_of(view.inverse())] == ["h", "s_dag"] * 3


def test_inverse_propagates_matrix_conversion_errors():
    class Broken:
        def __array__(self, *args, **kwargs):
            raise ValueError("no array here")

    store = store_of(fields("x", (0,)), fields("foo", (0,), matrix=Broken()))
    with pytest.raises(ValueError, match="no array here"):
        store.inverse()
    assert len(store) == 2


def bit_reversed(psi, n):
    index = np.arange(1 << n)
    reversed_index = sum(((index >> q) & 1) << (n - 1 - q) for q in range(n))
    return psi[reversed_index]


@pytest.mark.parametrize("seed", range(4))
def test_reverse_qubits_runs_like_the_bit_reversed_state(seed):
    rng = np.random.default_rng(seed)
    n = 5
    store = random_store(n, rng)
    psi = random_state(n, rng)
    direct = psi.copy()
    run(n, direct, store.reverse_qubits(n))
    mirrored = bit_reversed(psi, n)
    run(n, mirrored, store)
    np.testing.assert_allclose(direct, bit_reversed(mirrored, n), atol=1e-12)


def test_reverse_qubits_fields():
    store = store_of(fields("cx", (0,), (1,), (0,), classical=(5,)),
                     fields("block", (0, 2), block=store_of(fields("x", (1,)))))
    reversed_store = store.reverse_qubits(3)
    assert reversed_store.version == 2 and store.components(0)[1] == (0,)
    assert reversed_store.components(0) == ("cx", (2,), (1,), (0,), None, None, None, None, (5,))
    block = reversed_store.components(1)
    assert block[1] == (2, 0) and block[7].components(0)[1] == (1,)
    assert store.reverse_qubits(0).components(0)[1:3] == ((-1,), (-2,))
    with pytest.raises(ValueError, match="^num_qubits must be non-negative$"):
        store.reverse_qubits(-1)
    view = store_of(fields("x", (0,)), fields("y", (1,)), fields("z", (2,))).repeat(2)
    flat = view.reverse_qubits(3)
    assert not flat.is_repeat_view and [c[1] for c in gates_of(flat)] == [(2,), (1,), (0,)] * 2


def nested_store():
    """A composite A (controlled by 2 with value 0) over x and a composite B."""
    inner = store_of(fields("h", (0,)), fields("cx", (1,), (0,)))
    outer = store_of(fields("x", (1,), (0,)), fields("block", (2, 0), name="B", block=inner))
    return store_of(fields("z", (3,)), fields("block", (4, 7, 5), (2,), (0,), name="A", block=outer),
                    fields("y", (6,)))


@pytest.mark.parametrize("levels, names, shape", [
    (0, None, ["z", "block", "y"]),
    (1, None, ["z", "x", "block", "y"]),
    (2, None, ["z", "x", "h", "cx", "y"]),
    (10**9, None, ["z", "x", "h", "cx", "y"]),
    (1, [], ["z", "block", "y"]),
    (5, ["A"], ["z", "x", "block", "y"]),
    (5, ["B"], ["z", "block", "y"]),
    (5, "AB", ["z", "x", "h", "cx", "y"]),
    (5, [b"A", bytearray(b"B")], ["z", "x", "h", "cx", "y"]),
])
def test_decompose_levels_and_names(levels, names, shape):
    store = nested_store()
    result = store.decompose(levels, names) if levels != 1 else store.decompose(selected_names=names)
    assert [c[0] for c in gates_of(result)] == shape
    psi = random_state(8, np.random.default_rng(levels % 7))
    expected = psi.copy()
    run(8, expected, store)
    run(8, psi, result)
    np.testing.assert_allclose(psi, expected, atol=1e-12)


def test_decompose_maps_qubits_and_prepends_parent_controls():
    result = nested_store().decompose(2)
    assert [c[:4] for c in gates_of(result)] == [
        ("z", (3,), (), ()),
        ("x", (7,), (2, 4), (0, 1)),
        ("h", (5,), (2,), (0,)),
        ("cx", (4,), (2, 5), (0, 1)),
        ("y", (6,), (), ()),
    ]


def test_decompose_copies_and_versions():
    store = nested_store()
    assert store.version == 3
    same = store.decompose(0)
    assert same is not store and summary(same) == summary(store) and same.version == 3
    view = store.repeat(2)
    assert view.decompose(0).is_repeat_view and view.decompose(3, ["C"]).is_repeat_view
    flat = view.decompose(1)
    assert not flat.is_repeat_view and len(flat) == 8 and flat.version == 4
    psi = random_state(8, np.random.default_rng(2))
    expected = psi.copy()
    run(8, expected, view)
    run(8, psi, view.decompose(2))
    np.testing.assert_allclose(psi, expected, atol=1e-12)
    assert store.decompose(2).version == 3 + 2 + 2
    assert len(store) == 3 and store.version == 3


@pytest.mark.parametrize("names, error", [(5, TypeError), ([1], RuntimeError), (["A", None], RuntimeError)])
def test_decompose_rejects_bad_names(names, error):
    with pytest.raises(error):
        nested_store().decompose(1, names)


def test_decompose_child_position_outside_parent_targets():
    store = store_of(fields("block", (0, 1), block=store_of(fields("x", (2,)))))
    with pytest.raises(IndexError):
        store.decompose()
    with pytest.raises(TypeError):
        store.decompose(-1)


def test_deep_nesting_runs_without_recursion_limits():
    depth = 50000
    store = Store()
    store.append_fields(*fields("x", (0,)))
    for _ in range(depth):
        parent = Store()
        parent.append_fields(*fields("block", (0,), block=store))
        store = parent
    psi = np.array([1, 0], np.complex128)
    run(1, psi, store)
    assert psi.tolist() == [0, 1]
    assert store.measurement_plan() == ("none", (), ()) and store.bulk_supported()
    assert not store.has_measurement()
    run(1, psi, store.inverse())
    assert psi.tolist() == [1, 0]
    assert store.decompose(10).components(0)[0] == "block"

    view = store_of(fields("x", (0,)))
    for _ in range(depth):
        view = view.repeat(1)
    run(1, psi, view)
    assert psi.tolist() == [0, 1]
    assert view.measurement_plan() == ("none", (), ()) and view.bulk_supported()
    assert not view.has_measurement() and len(view.inverse()) == 1
    assert len(view.reverse_qubits(1)) == 1 and view.decompose(1).is_repeat_view


def test_inverse_survives_a_matrix_conversion_that_edits_the_store():
    store = Store()

    class Sneaky:
        def __array__(self, *args, **kwargs):
            store.clear()
            return np.eye(2)

    store.append_fields(*fields("x", (0,)))
    store.append_fields(*fields("block", (0,), block=store_of(fields("s", (0,)))))
    store.append_fields(*fields("foo", (0,), matrix=Sneaky()))
    inverse = store.inverse()
    assert [c[0] for c in gates_of(inverse)] == ["foo", "block", "x"]
    assert len(store) == 0


def test_inverse_follows_the_same_rules_as_gate_dagger():
    from zelvane.backend.gate.gatecore import QuantumGate as Q

    matrix = np.array([[0, 1j], [1, 0]])
    gates = [
        Q(id="rx", target=(0,), parameter=(0.3,)), Q(id="cs", target=(0,), control=(2,)),
        Q(id="mct", target=(1,), control=(0, 2), control_state=(0, 1)),
        Q(id="u", target=(0,), parameter=(0.1, 0.2, 0.3)), Q(id="s", target=(0,), name="S_dag"),
        Q(id="sqrty_dag", target=(1,)), Q(id="x2p", target=(0,)), Q(id="gphase", target=(), parameter=(0.0,)),
        Q(id="h", target=(2,), matrix=matrix), Q(id="foo_dag", target=(1,), matrix=matrix),
        Q(id="block", target=(0, 2), name="A",
          block_gate_sequence=[Q(id="t", target=(1,)), Q(id="cry", target=(0,), control=(1,), parameter=(1.0,))]),
    ]

    def of_gate(gate):
        children = gate.block_gate_sequence
        return (gate.id, gate.target, gate.control, gate.control_state, gate.parameter, gate.name,
                None if children is None else [of_gate(c) for c in children])

    def of_store(store):
        return [c[:5] + (c[5] or c[0].upper(), None if c[7] is None else of_store(c[7]))
                for c in gates_of(store)]

    store = Store()
    for gate in gates:
        store.append_gate(gate)
    inverse = store.inverse()
    assert of_store(inverse) == [of_gate(g.dagger()) for g in reversed(gates)]
    np.testing.assert_array_equal(inverse.components(1)[6], gates[-2].dagger().stored_matrix)


def test_huge_views_refuse_to_become_ordinary_stores():
    # Inversion and qubit reversal build an ordinary store of every repetition;
    # a view far beyond memory must fail up front, not exhaust the machine.
    huge = store_of(fields("h", (0,))).repeat(2**40)
    with pytest.raises(MemoryError):
        huge.inverse()
    with pytest.raises(MemoryError):
        huge.reverse_qubits(2)
    outer = store_of(fields("block", (0,), block=huge))
    with pytest.raises(MemoryError):
        outer.inverse()
    assert len(huge) == 2**40 and huge.is_repeat_view


@pytest.mark.parametrize("composite_id", ["block", "x", "h", "i"])
def test_inverse_of_a_composite_gate_inverts_its_children_whatever_its_identifier(composite_id):
    child = store_of(fields("s", (0,)), fields("rx", (0,), parameter=(0.7,)))
    store = store_of(fields("h", (0,)), fields(composite_id, (0,), block=child))
    inverse = store.inverse()
    composite = inverse.components(0)
    assert composite[:2] == (composite_id, (0,)) and composite[5] == composite_id.upper() + "_dag"
    assert [c[:5] for c in gates_of(composite[7])] == [("rx", (0,), (), (), (-0.7,)), ("s_dag", (0,), (), (), None)]
    psi = random_state(1, np.random.default_rng(11))
    expected = psi.copy()
    run(1, psi, store)
    run(1, psi, inverse)
    np.testing.assert_allclose(psi, expected, atol=1e-12)


def test_reverse_qubits_mirrors_the_children_of_composite_gates_without_targets():
    with_targets = store_of(fields("cx", (1,), (0,)))
    inner = store_of(fields("x", (2,)), fields("block", (2, 1), block=with_targets))
    outer = store_of(fields("h", (1,), (2,)), fields("block", (), (0,), block=inner))
    store = store_of(fields("block", (), block=outer), fields("y", (2,)))
    mirrored = store.reverse_qubits(3)
    assert summary(mirrored) == [
        ("block", (), (), (), None, None, [
            ("h", (1,), (0,), (1,), None, None),
            ("block", (), (2,), (1,), None, None, [
                ("x", (0,), (), (), None, None),
                # a composite gate with targets: its children stay positions
                ("block", (0, 1), (), (), None, None, [("cx", (1,), (0,), (1,), None, None)]),
            ]),
        ]),
        ("y", (0,), (), (), None, None),
    ]
    psi = random_state(3, np.random.default_rng(12))
    expected = psi.reshape(2, 2, 2).transpose().reshape(-1).copy()
    run(3, expected, store)
    run(3, psi, mirrored)
    np.testing.assert_allclose(psi, expected.reshape(2, 2, 2).transpose().reshape(-1), atol=1e-12)
    with pytest.raises(IndexError):
        store.decompose()


def nested_blocks(depth):
    store = store_of(fields("rx", (0,), parameter=(0.25,)))
    for _ in range(depth):
        store = store_of(fields("block", (0,), block=store))
    return store


def test_decompose_of_deep_nesting_holds_only_what_its_gates_use():
    depth = 300
    store = nested_blocks(depth)
    flat = store.decompose(depth + 1)
    assert gates_of(flat) == [fields("rx", (0,), (), (), (0.25,))]
    assert (flat.block_resource_count, flat.version) == (0, store.version + depth)
    partial = store.decompose(depth - 1)
    assert partial.block_resource_count == 1 and partial.components(0)[7].components(0)[0] == "rx"


class Matrix(np.ndarray):
    """A stored matrix that a weak reference can follow."""


def shared_resources(uses, reverse):
    """A store whose gates share one matrix (kept inline and in a side record)
    and one child store; for qubit reversal the composite gates have no
    targets, so their child is renumbered too."""
    matrix = np.array([[0, 1j], [1, 0]], dtype=complex).view(Matrix)
    child = store_of(fields("s", (0,)), fields("unitary", (1,), matrix=matrix))
    store = Store()
    for _ in range(uses):
        store.append_fields(*fields("unitary", (0,), matrix=matrix))
        store.append_fields(*fields("unitary", (1,), control=(0,), matrix=matrix))
        store.append_fields(*fields("block", () if reverse else (0, 1), block=child))
    return store, matrix


@pytest.mark.parametrize("uses", [1, 3])
@pytest.mark.parametrize("transform", ["inverse", "reverse_qubits"])
def test_rebuilt_stores_hold_only_what_their_gates_use(transform, uses):
    store, matrix = shared_resources(uses, transform == "reverse_qubits")
    result = store.inverse() if transform == "inverse" else store.reverse_qubits(2)
    assert (result.resource_count, result.block_resource_count) == (store.resource_count,
                                                                   store.block_resource_count) == (1, 1)
    matrices = [c[6] for c in gates_of(result) if c[6] is not None]
    children = {id(c[7]) for c in gates_of(result) if c[7] is not None}
    assert len({id(m) for m in matrices}) == len(children) == 1
    if transform == "inverse":
        assert np.array_equal(matrices[0], matrix.conj().T)
        alive = weakref.ref(matrix)
        del store, matrix
        gc.collect()
        assert alive() is None  # the converted matrices keep no original alive
