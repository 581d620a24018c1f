"""Flattening: composite gates expanded onto their parents' qubits, rzz
lowered to x, rz, x, everything else passed through, lazily."""

import sys
import textwrap
from collections.abc import Sequence

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.execution.devrunner import CuCircuitExecutor
from zelvane.backend.gate.gatecore import QuantumGate as G

from helpers.isolated import TESTS_DIR, run_python
from helpers.random_gates import random_gate

flatten = CuCircuitExecutor._iter_flatten_sequence
remap = CuCircuitExecutor._remap_block_child


@pytest.fixture
def ex(companion):
    return CuCircuitExecutor()


def fields(g):
    return (g.id, g.target, g.control, g.control_state, g.parameter, g.name, g.classical_target)


# ---- random nested circuits against the packed executor --------------------

def packed_run(n, gates, psi):
    store = svkern.GateChainPackedNative()
    for g in gates:
        store.append_gate(g)
    out, _ = svkern.execute_gate_sequence_packed(n, psi.copy(), store, None, False, False)
    return out


@pytest.mark.parametrize("seed", range(12))
def test_random_nested_circuits_match_the_packed_executor(ex, seed):
    rng = np.random.default_rng(seed)
    n = 5
    gates = [random_gate(rng, range(n), depth=3) for _ in range(12)]
    stream = list(ex._iter_flatten_sequence(gates))
    assert all(g.block_gate_sequence is None and g.id != "rzz" for g in stream)
    psi = rng.normal(size=1 << n) + 1j * rng.normal(size=1 << n)
    psi /= np.linalg.norm(psi)
    np.testing.assert_allclose(packed_run(n, stream, psi), packed_run(n, gates, psi), atol=1e-12)


# ---- tables of single expansions ------------------------------------------


def test_primitive_gates_pass_through_as_the_same_objects(ex):
    gates = [G("h", 0), G("cx", 1, control=0), G("measure", 0, classical_target=3), G("i", 2),
             G("barrier", ()), G("block", (0, 1), block_gate_sequence=None)]
    out = list(ex._iter_flatten_sequence(gates))
    assert len(out) == len(gates) and all(a is b for a, b in zip(out, gates))
    assert list(ex._iter_flatten_sequence([])) == []


@pytest.mark.parametrize("rzz_id", ["rzz", "RZZ", "Rzz"])
def test_rzz_lowering(ex, rzz_id):
    g = G(rzz_id, target=(2, 5), control=(0,), control_state=(0,), parameter=(0.5,), name="mine")
    x1, rz, x2 = ex._iter_flatten_sequence([g])
    assert fields(x1) == ("x", (5,), (0, 2), (0, 1), None, "X", None)
    assert fields(rz) == ("rz", (5,), (0,), (0,), (0.5,), "RZ", None)
    assert fields(x2) == fields(x1) and x2 is not x1
    assert all(type(o) is G for o in (x1, rz, x2))


@pytest.mark.parametrize("target", [(1,), (0, 1, 2)])
def test_rzz_without_two_targets(ex, target):
    before = G("h", 0)
    stream = ex._iter_flatten_sequence([before, G("rzz", target=target, parameter=0.1), G("x", 0)])
    assert next(stream) is before
    with pytest.raises(ValueError, match=r"^RZZ requires exactly two target qubits\.$"):
        next(stream)
    # A stream that raised is over.
    assert list(stream) == []


def test_composite_child_mapping(ex):
    child = G("cx", target=(2,), control=(0,))
    parent = G("block", target=(3, 7, 9), control=(1,), control_state=(1,), block_gate_sequence=[child])
    (out,) = ex._iter_flatten_sequence([parent])
    assert fields(out) == ("cx", (9,), (1, 3), (1, 1), None, "CX", None)


def test_nested_composites_order_controls_outer_first(ex):
    leaf = G("x", target=(1,), control=(0,), control_state=(0,))
    inner = G("block", target=(0, 2, 1), control=(3,), control_state=(1,), block_gate_sequence=[leaf])
    outer = G("block", target=(10, 11, 12, 13, 14), control=(20,), control_state=(0,), block_gate_sequence=[inner])
    (out,) = ex._iter_flatten_sequence([outer])
    # inner on (10, 12, 11) controlled by (20, 13); leaf on 12 controlled by (20, 13, 10)
    assert (out.target, out.control, out.control_state) == ((12,), (20, 13, 10), (0, 1, 0))


def test_rzz_child_is_rebuilt_then_lowered(ex):
    parent = G("block", target=(4, 6), control=(1,), control_state=(0,),
               block_gate_sequence=[G("rzz", target=(1, 0), parameter=0.25)])
    x1, rz, x2 = ex._iter_flatten_sequence([parent])
    assert (x1.target, x1.control, x1.control_state) == ((4,), (1, 6), (0, 1))
    assert (rz.target, rz.control, rz.control_state, rz.parameter) == ((4,), (1,), (0,), (0.25,))
    assert fields(x2) == fields(x1)


def test_measure_child_keeps_its_classical_bits(ex):
    parent = G("block", target=(5, 3), block_gate_sequence=[G("measure", target=(1, 0), classical_target=(7, 2))])
    (out,) = ex._iter_flatten_sequence([parent])
    assert (out.id, out.target, out.classical_target) == ("measure", (3, 5), (7, 2))


def test_remap_carries_the_child_fields_not_the_parents():
    matrix = np.eye(2)
    child = G("unitary", target=(0,), name="U1", matrix=matrix)
    parent = G("block", target=(8,), name="P", block_gate_sequence=[child])
    out = remap(parent, child)
    assert fields(out) == ("unitary", (8,), (), (), None, "U1", None) and out.stored_matrix is matrix


def test_empty_children_yield_nothing(ex):
    out = list(ex._iter_flatten_sequence([G("block", (0, 1), block_gate_sequence=()), G("h", 1)]))
    assert [g.id for g in out] == ["h"]


@pytest.mark.parametrize("positions, expected", [((-1,), (9,)), ((-3,), (3,)), ((1,), (7,))])
def test_child_positions_index_the_parents_targets(positions, expected):
    parent = G("block", target=(3, 7, 9), block_gate_sequence=None)
    child = G("h", target=(0,))

    class Child:
        __class__ = G
        id, target, control, control_state = "h", positions, (), ()
        name, parameter, block_gate_sequence, stored_matrix, classical_target = None, None, None, None, None

    assert remap(parent, Child()).target == expected
    assert child.target == (0,)


def test_position_past_the_parents_targets():
    parent = G("block", target=(3, 7, 9), block_gate_sequence=None)
    with pytest.raises(IndexError):
        remap(parent, G("h", target=3))


class Tagged(G):
    """A gate subclass: rebuilt children keep their class."""


def test_children_are_rebuilt_through_their_own_class(ex):
    parent = G("block", target=(2, 1), block_gate_sequence=[Tagged("h", target=1), G("x", target=0)])
    first, second = ex._iter_flatten_sequence([parent])
    assert type(first) is Tagged and first.target == (1,)
    assert type(second) is G and second.target == (2,)


# ---- laziness and overrides ------------------------------------------------


class Counting(Sequence):
    """A child sequence that records which entries were read."""

    def __init__(self, items, log):
        self.items, self.log = list(items), log

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        if i >= len(self.items):
            raise IndexError(i)
        self.log.append(i)
        return self.items[i]


def test_stream_is_lazy(ex, monkeypatch):
    log = []
    built = []
    original = G.__init__

    def counting_init(self, *args, **kwargs):
        built.append(args[0] if args else kwargs["id"])
        original(self, *args, **kwargs)

    parent = G("block", (0, 1, 2), block_gate_sequence=Counting([G("h", 0), G("rzz", (1, 2), parameter=1.0)], log))

    def source():
        log.append("top")
        yield parent
        log.append("end")

    stream = ex._iter_flatten_sequence(source())
    assert log == []
    monkeypatch.setattr(G, "__init__", counting_init)
    next(stream)
    assert log == ["top", 0] and built == ["h"]
    next(stream)
    assert log == ["top", 0, 1] and built == ["h", "rzz", "x"]
    next(stream)
    assert built == ["h", "rzz", "x", "rz"]
    next(stream)
    assert built == ["h", "rzz", "x", "rz", "x"]
    with pytest.raises(StopIteration):
        next(stream)
    assert log[-1] == "end"


def test_a_bad_rz_parameter_fails_after_the_first_x(ex):
    class Bad:
        id, target, control, control_state, parameter = "rzz", (0, 1), (), (), "no"
    stream = ex._iter_flatten_sequence([Bad()])
    assert next(stream).id == "x"
    with pytest.raises((TypeError, ValueError)):
        next(stream)


def test_errors_surface_at_their_gate(ex):
    good = G("h", 0)

    class NoId:
        pass

    stream = ex._iter_flatten_sequence([good, NoId()])
    assert next(stream) is good
    with pytest.raises(AttributeError):
        next(stream)


def self_containing_composite():
    class Forever(Sequence):
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i:
                raise IndexError(i)
            return gate

    gate = G("block", (0,), block_gate_sequence=Forever())
    return gate


def test_self_containing_composite_raises_recursion_error(ex):
    limit = sys.getrecursionlimit()
    with pytest.raises(RecursionError):
        list(ex._iter_flatten_sequence([self_containing_composite()]))
    assert sys.getrecursionlimit() == limit


def test_self_containing_composite_through_an_override_raises_recursion_error(companion):
    class Delegating(CuCircuitExecutor):
        def _iter_flatten_sequence(self, gate_sequence):
            return super()._iter_flatten_sequence(gate_sequence)

    stream = Delegating()._iter_flatten_sequence([self_containing_composite()])
    with pytest.raises(RecursionError):
        next(stream)
    with pytest.raises(StopIteration):
        next(stream)


def test_deep_nesting_below_the_limit_uses_no_c_stack(ex):
    depth = sys.getrecursionlimit() - 50
    gate = G("x", 0)
    for _ in range(depth):
        gate = G("block", (0,), block_gate_sequence=(gate,))
    (out,) = ex._iter_flatten_sequence([gate])
    assert out.id == "x" and out.target == (0,)


def test_overrides_on_subclass_and_instance_are_used(companion):
    calls = []

    class Sub(CuCircuitExecutor):
        @staticmethod
        def _remap_block_child(block_gate, child_gate):
            calls.append(("remap", child_gate.id))
            return CuCircuitExecutor._remap_block_child(block_gate, child_gate)

        def _iter_flatten_sequence(self, gate_sequence):
            calls.append(("iter", len(gate_sequence) if isinstance(gate_sequence, tuple) else "top"))
            return super()._iter_flatten_sequence(gate_sequence)

    ex = Sub()
    inner = G("block", (0, 1), block_gate_sequence=[G("h", 1)])
    outer = G("block", (4, 5), block_gate_sequence=[inner])
    (out,) = ex._iter_flatten_sequence([outer])
    assert out.target == (5,)
    assert calls == [("iter", "top"), ("remap", "block"), ("iter", 1), ("remap", "h"), ("iter", 1)]

    plain = CuCircuitExecutor()
    plain._iter_flatten_sequence = lambda seq: iter([G("z", 9)])
    stream = CuCircuitExecutor._iter_flatten_sequence(plain, [outer])
    assert [g.id for g in stream] == ["z"]


def test_reentrant_next_is_refused(ex):
    stream = None

    class Sneaky:
        @property
        def id(self):
            next(stream)

    stream = ex._iter_flatten_sequence([Sneaky()])
    with pytest.raises(ValueError, match="generator already executing"):
        next(stream)


def test_identifiers_other_than_str(ex):
    class Upper(str):
        def lower(self):
            return "rzz"

    g = G("h", 0)

    class Odd:
        id = Upper("anything")
        target, control, control_state, parameter = (0, 1), (), (), (0.1,)

    assert [o.id for o in ex._iter_flatten_sequence([Odd()])] == ["x", "rz", "x"]

    class NonAscii:
        id = "rzé"
        block_gate_sequence = None

    assert list(ex._iter_flatten_sequence([g, NonAscii()]))[0] is g


class Record:
    """Any class taking the nine keywords is rebuilt as itself."""

    made = []

    def __init__(self, **fields):
        self.__dict__.update(fields, stored_matrix=fields["matrix"])
        Record.made.append(type(self).__name__)


class WithNew(Record):
    def __new__(cls, **fields):
        Record.made.append("new")
        return super().__new__(cls)


class Meta(type):
    def __call__(cls, **fields):
        Record.made.append("meta")
        return super().__call__(**fields)


class WithMeta(Record, metaclass=Meta):
    pass


class BadInit(Record):
    def __init__(self, **fields):
        return 5


@pytest.mark.parametrize("cls, made", [(Record, ["Record"]), (WithNew, ["new", "WithNew"]),
                                       (WithMeta, ["meta", "WithMeta"])])
def test_children_of_any_class_are_rebuilt_as_a_call_would(ex, cls, made):
    Record.made = []
    child = cls(id="h", target=(1,), control=(), control_state=(), name="H", parameter=None,
                block_gate_sequence=None, matrix=None, classical_target=None)
    Record.made = []
    (out,) = ex._iter_flatten_sequence([G("block", (6, 7), block_gate_sequence=[child])])
    assert type(out) is cls and out.target == (7,) and Record.made == made
    with pytest.raises(TypeError, match=r"__init__\(\) should return None, not 'int'"):
        remap(G("block", (6, 7), block_gate_sequence=None), bad_child())


def bad_child():
    child = BadInit.__new__(BadInit)
    Record.__init__(child, id="h", target=(0,), control=(), control_state=(), name="H", parameter=None,
                    block_gate_sequence=None, matrix=None, classical_target=None)
    return child


class Counted:
    """A gate record that counts reads of each attribute."""

    def __init__(self, reads=None, **fields):
        if "matrix" in fields:  # rebuilt as a child: not counted
            fields["stored_matrix"] = fields.pop("matrix")
        object.__setattr__(self, "_reads", reads if reads is not None else {})
        object.__setattr__(self, "_fields", fields)

    def __getattr__(self, name):
        fields = object.__getattribute__(self, "_fields")
        if name not in fields:
            raise AttributeError(name)
        reads = object.__getattribute__(self, "_reads")
        key = (fields["id"], name)
        reads[key] = reads.get(key, 0) + 1
        return fields[name]


def test_each_attribute_is_read_as_often_as_needed(ex):
    reads = {}
    common = dict(control=(), control_state=(), name=None, parameter=None, stored_matrix=None,
                  classical_target=None, block_gate_sequence=None)
    h = Counted(reads, id="h", target=(1,), **common)
    rzz = Counted(reads, id="rzz", **{**common, "target": (0, 1), "parameter": (0.5,)})
    block = Counted(reads, id="block", **{**common, "target": (4, 5), "block_gate_sequence": (h, h)})
    list(ex._iter_flatten_sequence([rzz, block]))
    assert reads == {
        ("rzz", "id"): 1, ("rzz", "target"): 1, ("rzz", "control"): 2, ("rzz", "control_state"): 2,
        ("rzz", "parameter"): 1,
        ("block", "id"): 1, ("block", "block_gate_sequence"): 1,
        # per child: the parent's qubits, then each of the child's nine fields
        ("block", "target"): 2, ("block", "control"): 2, ("block", "control_state"): 2,
        ("h", "id"): 2, ("h", "target"): 2, ("h", "control"): 2, ("h", "control_state"): 2, ("h", "name"): 2,
        ("h", "parameter"): 2, ("h", "block_gate_sequence"): 2, ("h", "stored_matrix"): 2,
        ("h", "classical_target"): 2,
    }


def test_a_stream_kept_on_its_executor_is_collected(companion):
    import gc
    import weakref

    ex = CuCircuitExecutor()
    parent = G("block", (0, 1), block_gate_sequence=[G("h", 0), G("x", 1)])
    ex.stream = ex._iter_flatten_sequence([parent])
    next(ex.stream)  # a child level is open
    ref = weakref.ref(ex)
    del ex
    gc.collect()
    assert ref() is None


# ---- Python code run by the executor's class look-ups ----------------------
#
# Looking a name up in a class compares it with the keys of the class
# dictionaries, and a key whose hash collides with the name has its __eq__
# run: Python code in the middle of the executor learning a class. Each case
# arms such a key on a class given a new version just before the read, in a
# fresh interpreter, so no cache can answer the look-up instead; `ran` shows
# that the code did run.

LOOKUP_PRELUDE = """
    import struct, sys, types
    package = types.ModuleType("zelvane_cu12")
    package.__path__ = []
    package.cuvkern = types.ModuleType("zelvane_cu12.cuvkern")
    sys.modules["zelvane_cu12"] = package
    sys.modules["zelvane_cu12.cuvkern"] = package.cuvkern
    from zelvane.backend.execution.devrunner import CuCircuitExecutor
    from zelvane.backend.gate.gatecore import QuantumGate as G
    ex = CuCircuitExecutor()
    FIELDS = ("id", "target", "control", "control_state", "parameter", "name", "block_gate_sequence",
              "stored_matrix", "classical_target")
    ran = [True]

    class Key:
        # A class-dictionary key that collides with `name` and, once armed,
        # runs `action` the first time it is compared. Put before the name's
        # own entry, it is compared on every look-up of the name.
        def __init__(self, name, action):
            self.name, self.action = name, action

        def __hash__(self):
            return hash(self.name)

        def __eq__(self, other):
            if not ran:
                ran.append(True)
                self.action()
            return False

    def arm(cls):
        cls.marker = True  # a new version of the class: nothing cached applies
        ran.clear()

    class Slotted:
        # `id` is its only slot, so it sits right after the object header,
        # where a float keeps its value; the rest are class attributes.
        __slots__ = ("id",)
        target, control, control_state, parameter = (0,), (), (), None
        name = block_gate_sequence = stored_matrix = classical_target = None

        def __init__(self, id):
            self.id = id
"""

LOOKUP_CASES = {
    # A gate of another class read through the executor while this one is
    # learnt: the float's bits (the address 0x10) must never be taken for the
    # other class's `id`.
    "another class read meanwhile": ("""
        Evil = type("Evil", (float,), {"__slots__": (),
                    Key("classical_target", lambda: list(ex._iter_flatten_sequence([Slotted("x")]))): 0})
        gate = Evil(struct.unpack("<d", struct.pack("<Q", 0x10))[0])
        arm(Evil)
        try:
            list(ex._iter_flatten_sequence([gate]))
        except AttributeError as exc:
            print(exc)
        """, ["'Evil' object has no attribute 'id'"]),
    # The class itself changed while it is learnt: `id` is a property now.
    "its own class changed meanwhile": ("""
        Own = type("Own", (Slotted,), {"__slots__": (), "target": (0, 1), "parameter": (0.5,),
                   Key("classical_target", lambda: setattr(Own, "id", property(lambda self: "rzz"))): 0})
        gate = Own("h")
        arm(Own)
        print([g.id for g in ex._iter_flatten_sequence([gate])])
        """, ["['x', 'rz', 'x']"]),
    # A child class that gets a __new__ while its __init__ is looked up is
    # still rebuilt as a call would: __new__ sees the keywords.
    "a __new__ given meanwhile": ("""
        def new(cls, **fields):
            print(sorted(fields))
            return object.__new__(cls)

        def init(self, **fields):
            for field in FIELDS:
                setattr(self, field, fields.get(field))

        Child = type("Child", (), {Key("__init__", lambda: setattr(Child, "__new__", staticmethod(new))): 0,
                                   "__init__": init})
        child = Child(id="h", target=(0,), control=(), control_state=(), name="H")
        arm(Child)
        (out,) = ex._iter_flatten_sequence([G("block", (3,), block_gate_sequence=[child])])
        print(type(out).__name__, out.target)
        """, ["['block_gate_sequence', 'classical_target', 'control', 'control_state', 'id', 'matrix', 'name', "
              "'parameter', 'target']", "Child (3,)"]),
}


@pytest.mark.parametrize("case", LOOKUP_CASES)
def test_python_code_run_by_a_class_lookup_leaves_reads_as_getattr_makes_them(case):
    code, expected = LOOKUP_CASES[case]
    result = run_python(textwrap.dedent(LOOKUP_PRELUDE) + textwrap.dedent(code) + "print(ran)\n", timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.splitlines() == expected + ["[True]"]


LOOKUP_IN_A_REPLACED_DICT = """
    import sys, types
    sys.path.insert(0, sys.argv[1])
    from helpers.gpu_companion import Companion
    from helpers.hostile_keys import replacing_key

    companion = Companion()
    package = types.ModuleType("zelvane_cu12")
    package.__path__ = []
    package.cuvkern = companion.module
    sys.modules.update({"zelvane_cu12": package, "zelvane_cu12.cuvkern": companion.module})
    from zelvane.backend.execution.devrunner import CuCircuitExecutor
    from zelvane.backend.gate.gatecore import QuantumGate as G

    ex = CuCircuitExecutor()
    ex.__dict__[replacing_key(ex, "_remap_block_child")] = 1
    stream = ex._iter_flatten_sequence([G("block", (3, 1), block_gate_sequence=[G("h", 1), G("x", 0)])])
    print([(g.id, g.target) for g in stream])
"""


def test_override_check_survives_a_key_that_replaces_the_instance_dict():
    # The stream asks whether the executor's instance dictionary overrides a
    # method; that look-up must hold the dictionary it searches.
    result = run_python(LOOKUP_IN_A_REPLACED_DICT, TESTS_DIR)
    assert result.returncode == 0 and result.stdout == "[('h', (1,)), ('x', (3,))]\n", result.stderr[-2000:]
