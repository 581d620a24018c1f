"""BlockEncodingOperator: the term lists and their checks, the single-term
accessors, placement into an outer circuit, and the algebra's sharing of
lists."""

import numpy as np
import pytest

from zelvane.library.equation.differential_operator import derivops
from zelvane.library.equation.differential_operator.derivops import BDiff, BlockEncodingOperator

SINGLE = ("This method only supports a single block-encoding operator. For a sum of block-encoding operators, "
          "use data() to get lists or construct an LCU block-encoding.")
LISTS = ["circuit_list", "factor_list", "ancilla_list", "qubit_number_list", "target_list", "ancilla_target_list"]


class Circ:
    """A circuit double with an adjoint and a recording append."""

    def __init__(self, label="U"):
        self.label = label
        self.appended = []

    def dagger(self):
        return Circ(self.label + "+")

    def append(self, *args, **kwargs):
        self.appended.append((args, kwargs))

    def __repr__(self):
        return self.label


def term(label="U", factor=2.0, target=(0, 1, 2), ancilla_target=(3,)):
    return BlockEncodingOperator([Circ(label)], [factor], [len(ancilla_target)],
                                 [len(target) + len(ancilla_target)], [target], [ancilla_target])


@pytest.fixture
def two():
    return term("A", 2.0) + term("B", 1 + 2j)


def test_construction_keeps_four_lists_and_copies_the_targets():
    circuits, factors, ancillas, qubits = [Circ()], [0.5], [1], [3.0]
    targets = [(0, 1)]
    op = BlockEncodingOperator(circuits, factors, ancillas, qubits, targets, [range(2, 3)])
    assert op.circuit_list is circuits and op.factor_list is factors and op.ancilla_list is ancillas
    assert op.qubit_number_list is qubits
    assert op.target_list == [[0, 1]] and op.target_list is not targets and op.ancilla_target_list == [[2]]
    assert op.target is op.target_list[0] and type(op.target) is list
    empty = BlockEncodingOperator()
    assert all(getattr(empty, name) == [] for name in LISTS)
    assert len({id(getattr(empty, name)) for name in LISTS} | {id(BlockEncodingOperator().circuit_list)}) == 7
    assert repr(empty) == "<BlockEncodingOperator number of block-encoding operators=0 >"


@pytest.mark.parametrize("lists, message", [
    (([Circ()],), "factor_list should have the same length as circuit_list."),
    (([Circ()], [1]), "ancilla_list should have the same length as circuit_list."),
    (([Circ()], [1], [1]), "qubit_number_list should have the same length as circuit_list."),
    (([Circ()], [1], [1], [2]), "target_list should have the same length as circuit_list."),
    (([Circ()], [1], [1], [2], [[0]]), "ancilla_target_list should have the same length as circuit_list."),
    (([Circ()], [1], [1], [3], [[0, 1]], [[1]]), "At index 0, target and ancilla_target should be disjoint."),
    (([Circ()], [1], [2], [3], [[0, 1]], [[1]]), "At index 0, len(ancilla_target) should equal ancilla."),
    (([Circ()], [1], [1], [4], [[0, 1]], [[2]]),
     "At index 0, len(target) + len(ancilla_target) should equal qubit_number."),
    (([None] * 3, [1] * 3, [1, 1, 1], [2, 2, 3], [[0], [0], [0]], [[1], [1], [1]]),
     "At index 2, len(target) + len(ancilla_target) should equal qubit_number."),
])
def test_construction_checks(lists, message):
    with pytest.raises(ValueError) as info:
        BlockEncodingOperator(*lists)
    assert str(info.value) == message


def test_construction_refuses_a_target_entry_that_is_not_iterable():
    with pytest.raises(TypeError):
        BlockEncodingOperator([None], [1], [0], [1], [5], [[]])


@pytest.mark.parametrize("read", [
    lambda op: op.circuit, lambda op: op.gate_sequence, lambda op: op.factor, lambda op: op.ancilla,
    lambda op: op.qubit_number, lambda op: op.target, lambda op: op.ancilla_target,
    lambda op: op.get_circuit(), lambda op: op.get_block_encoding(), lambda op: op.append_to(Circ()),
    lambda op: op.append_to(Circ(), target=[0, 1, 2], ancilla_target=[3]),
])
def test_single_term_accessors_refuse_zero_and_two_terms(read, two):
    for op in (BlockEncodingOperator(), two):
        with pytest.raises(ValueError) as info:
            read(op)
        assert str(info.value) == SINGLE


def test_single_term_accessors_return_the_stored_objects():
    op = term()
    assert op.circuit is op.circuit_list[0] and op.gate_sequence is op.circuit_list[0]
    assert op.factor is op.factor_list[0] and op.target is op.target_list[0]
    assert op.ancilla_target is op.ancilla_target_list[0] and op.get_circuit() is op.circuit_list[0]
    assert op.get_block_encoding() == (op.circuit_list[0], 2.0, 1, 4)
    assert op.data() == (op.circuit_list[0], 2.0, 1, 4)
    assert BlockEncodingOperator().data() is None


def test_single_term_check_is_looked_up_on_the_instance():
    class Lenient(BlockEncodingOperator):
        def __check_single_operator__(self):
            return None

    op = Lenient([Circ("a"), Circ("b")], [1, 2], [0, 0], [1, 1], [[0], [0]], [[], []])
    assert op.circuit.label == "a" and op.factor == 1


def test_data_of_several_terms_is_the_lists_themselves(two):
    data = two.data()
    assert len(data) == 6 and all(d is getattr(two, name) for d, name in zip(data, LISTS))
    assert repr(two) == "<BlockEncodingOperator number of block-encoding operators=2 >"


@pytest.mark.parametrize("kwargs, qubits, passed", [
    ({}, [0, 1, 2, 3], {}),
    ({"target": (4, 5, 6), "ancilla_target": range(7, 8)}, [4, 5, 6, 7], {}),
    ({"control": [9], "control_state": "1"}, [0, 1, 2, 3], {"control": [9], "control_state": "1"}),
    ({"control": [9]}, [0, 1, 2, 3], {"control": [9], "control_state": None}),
    ({"control_state": "1"}, [0, 1, 2, 3], {}),
])
def test_append_to_places_the_circuit(kwargs, qubits, passed):
    op, outer = term(), Circ("outer")
    assert op.append_to(outer, **kwargs) is outer
    (args, got), = outer.appended
    assert args[0] is op.circuit and args[1] == qubits and type(args[1]) is list and got == passed
    assert args[1] is not op.target


@pytest.mark.parametrize("kwargs, message", [
    ({"target": [0, 1]}, "len(target) + len(ancilla_target) should equal qubit_number."),
    ({"target": [0, 1], "ancilla_target": [3, 4]}, "len(ancilla_target) should equal ancilla."),
    ({"target": [0, 1, 3]}, "target and ancilla_target should be disjoint."),
])
def test_append_to_checks_before_appending(kwargs, message):
    op, outer = term(), Circ("outer")
    before = [list(x) for x in (op.target_list[0], op.ancilla_target_list[0])]
    with pytest.raises(ValueError) as info:
        op.append_to(outer, **kwargs)
    assert str(info.value) == message
    assert outer.appended == [] and [op.target_list[0], op.ancilla_target_list[0]] == before


def test_append_to_passes_a_missing_circuit_on():
    op = BlockEncodingOperator([None], [1], [0], [1], [[0]], [[]])
    outer = Circ()
    op.append_to(outer)
    assert outer.appended == [((None, [0]), {})] and repr(op).endswith("=1 >")


def identities(result, operand):
    return {name: getattr(result, name) is getattr(operand, name) for name in LISTS}


@pytest.mark.parametrize("compute, shared", [
    (lambda a: a + a, set()),
    (lambda a: a - a, set()),
    (lambda a: 2 * a, {"circuit_list", "ancilla_list", "qubit_number_list"}),
    (lambda a: a * 2, {"circuit_list", "ancilla_list", "qubit_number_list"}),
    (lambda a: a.dagger(), {"ancilla_list", "qubit_number_list"}),
])
def test_which_lists_results_share_with_their_operand(two, compute, shared):
    result = compute(two)
    assert type(result) is BlockEncodingOperator
    assert {name for name, same in identities(result, two).items() if same} == shared
    for outer in ("target_list", "ancilla_target_list"):
        for inner in getattr(result, outer):
            assert all(inner is not x for x in getattr(two, outer))


def test_sum_and_difference_collect_terms(two):
    three = term("C", 0.5) + term("D", 3) + term("E", -1j)
    total = two + three
    assert [c.label for c in total.circuit_list] == ["A", "B", "C", "D", "E"]
    assert total.circuit_list[0] is two.circuit_list[0]
    diff = two - three
    assert [c.label for c in diff.circuit_list] == ["A", "B", "C", "D", "E"]
    assert diff.factor_list == [2.0, 1 + 2j, -0.5, -3, 1j] and type(diff.factor_list[3]) is int
    same = two - two
    assert same.factor_list == [2.0, 1 + 2j, -2.0, -1 - 2j]


@pytest.mark.parametrize("compute, error, message", [
    (lambda a: a + 1, AssertionError, ""),
    (lambda a: a - 1, AssertionError, ""),
    (lambda a: a * [2], TypeError, "BlockEncodingOperator multiplication only supports scalar scaling."),
    (lambda a: [2] * a, TypeError, "BlockEncodingOperator multiplication only supports scalar scaling."),
    (lambda a: a * a, TypeError, "BlockEncodingOperator multiplication only supports scalar scaling."),
])
def test_algebra_refusals(two, compute, error, message):
    with pytest.raises(error) as info:
        compute(two)
    assert str(info.value) == message


def test_scalar_multiples_and_builder_operands(two):
    assert (two * 1j).factor_list == [2j, (1 + 2j) * 1j]
    b = BDiff(3, 0.5)
    for result in (b + b, b - b, 2 * b, b * 2, b.dagger()):
        assert type(result) is BlockEncodingOperator


class Only:
    def __init__(self, *methods, failing=None):
        self.calls = []
        for name in methods:
            setattr(self, name, lambda name=name: self.calls.append(name) or f"{name}-result")
        self.failing = failing

    def __getattr__(self, name):
        if name == self.failing:
            raise KeyError(name)
        raise AttributeError(name)


@pytest.mark.parametrize("circuit, result, calls", [
    (Only("dagger", "inverse", "adjoint"), "dagger-result", ["dagger"]),
    (Only("inverse", "adjoint"), "inverse-result", ["inverse"]),
    (Only("adjoint"), "adjoint-result", ["adjoint"]),
    (None, None, None),
])
def test_adjoint_method_lookup(circuit, result, calls):
    op = BlockEncodingOperator([circuit], [1 + 2j], [0], [1], [[0]], [[]])
    adj = op.dagger()
    assert adj.circuit_list == [result] and adj.factor_list == [1 - 2j]
    assert isinstance(adj.factor_list[0], np.complex128)
    if calls is not None:
        assert circuit.calls == calls


@pytest.mark.parametrize("circuit, error, message", [
    (Only(), AttributeError, "The circuit object does not have dagger(), inverse(), or adjoint()."),
    (Only("adjoint", failing="inverse"), KeyError, "'inverse'"),
])
def test_adjoint_failures_leave_the_operator_alone(circuit, error, message):
    op = BlockEncodingOperator([Circ("a"), circuit], [1, 2.0], [0, 0], [1, 1], [[0], [0]], [[], []])
    with pytest.raises(error) as info:
        op.dagger()
    assert str(info.value) == message
    assert op.circuit_list[1] is circuit and op.factor_list == [1, 2.0] and circuit.calls == []


def test_adjoint_of_circuits_goes_through_the_instance():
    class Marked(BlockEncodingOperator):
        @staticmethod
        def __circuit_dagger__(circuit):
            return ("adjoint", circuit)

    op = Marked([Circ("a")], [2.0], [0], [1], [[0]], [[]])
    assert op.dagger().circuit_list[0][0] == "adjoint"
    assert BlockEncodingOperator.__circuit_dagger__(None) is None
    assert BlockEncodingOperator().dagger().circuit_list == []
    real = BlockEncodingOperator([None], [2.0], [0], [1], [[0]], [[]]).dagger().factor_list[0]
    assert real == 2.0 and isinstance(real, np.float64)


def test_class_is_read_from_the_module_at_each_call(monkeypatch, two):
    class Other(BlockEncodingOperator):
        pass

    monkeypatch.setattr(derivops, "BlockEncodingOperator", Other)
    assert type(two * 2) is Other


def test_collector_state_survives_construction():
    import gc

    assert gc.isenabled()
    term()
    with pytest.raises(TypeError):
        BlockEncodingOperator([None], [1], [0], [1], [5], [[]])
    assert gc.isenabled()
    gc.disable()
    try:
        term()
        assert not gc.isenabled()
    finally:
        gc.enable()


@pytest.mark.parametrize("start", [True, False])
@pytest.mark.parametrize("switch", ["disable", "enable"])
def test_collector_switches_made_during_construction_stand(start, switch):
    # The caller's iterables run inside the constructor: they see the
    # collector as the caller left it, and what they set is what remains.
    import gc

    seen = []

    def qubits():
        seen.append(gc.isenabled())
        getattr(gc, switch)()
        yield 0

    (gc.enable if start else gc.disable)()
    try:
        BlockEncodingOperator([None], [1.0], [0], [1], [qubits()], [[]])
        after = gc.isenabled()
    finally:
        gc.enable()
    assert seen == [start] and after == (switch == "enable")


def test_target_copies_are_left_to_the_collector():
    import gc
    import weakref

    class Circuit:
        pass

    op = BlockEncodingOperator([Circuit(), None], [1, 1], [1, 0], [2, 1], [[0], range(1)], [[1], ()])
    assert all(gc.is_tracked(t) for t in op.target_list + op.ancilla_target_list)
    # A cycle through a copy is collected.
    op.target_list[0].append(op)
    gone = weakref.ref(op.circuit_list[0])
    del op
    gc.collect()
    assert gone() is None


def test_lists_emptied_by_a_comparison_during_the_checks():
    op = BlockEncodingOperator([None, None], [1, 1], [0, 0], [1, 1], [[0], [1]], [[], []])

    class Emptying(int):
        def __ne__(self, other):
            op.target_list.clear()
            op.ancilla_target_list.clear()
            return False

    op.qubit_number_list[0] = Emptying(1)
    with pytest.raises(IndexError):
        op.__check_lengths__()
