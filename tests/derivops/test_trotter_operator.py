"""TrotterOperator: term lists combined by list operations, and the builders
that turn them into circuits, checked with recording doubles."""

import pytest

from zelvane.library.equation.differential_operator import derivops
from zelvane.library.equation.differential_operator.derivops import TDiff, TrotterOperator


class Angle:
    """An angle that records the products and negations it takes part in."""

    def __init__(self, text):
        self.text = text

    def __mul__(self, other):
        return Angle(f"({self.text}*{other})")

    def __rmul__(self, other):
        return Angle(f"({other}*{self.text})")

    def __neg__(self):
        return Angle(f"-{self.text}")

    def __repr__(self):
        return self.text

    def __eq__(self, other):
        return isinstance(other, Angle) and other.text == self.text


def factory(label, log=None):
    def make(angle):
        if log is not None:
            log.append((label, angle))
        return f"{label}[{angle}]"

    make.label = label
    return make


def operator(prefix, count, qubits=None):
    return TrotterOperator([factory(f"{prefix}{i}h1") for i in range(count)],
                           [factory(f"{prefix}{i}h2") for i in range(count)],
                           [Angle(f"{prefix}{i}") for i in range(count)],
                           [qubits or [i] for i in range(count)])


def labels(items):
    return [None if f is None else f.label for f in items]


def test_construction_stores_what_it_gets_and_fresh_empty_lists():
    a, b = TrotterOperator(), TrotterOperator()
    lists = [a.H1_list, a.H2_list, a.theta_list, a.target_list, b.H1_list]
    assert all(x == [] for x in lists) and len({id(x) for x in lists}) == 5
    h1, targets = [None], [(0, 1)]
    op = TrotterOperator(h1, target_list=targets)
    assert op.H1_list is h1 and op.target_list is targets and op.H2_list == []
    h1.append(None)
    assert repr(op) == "<TrotterOperator number of differential operators=2 >"
    assert repr(TrotterOperator()) == "<TrotterOperator number of differential operators=0 >"


def test_sum_and_difference_concatenate_into_new_lists():
    a, b = operator("a", 2), operator("b", 3)
    total = a + b
    assert type(total) is TrotterOperator
    assert labels(total.H1_list) == ["a0h1", "a1h1", "b0h1", "b1h1", "b2h1"]
    assert total.theta_list == [Angle(t) for t in ("a0", "a1", "b0", "b1", "b2")]
    for name in ("H1_list", "H2_list", "theta_list", "target_list"):
        assert getattr(total, name) is not getattr(a, name) and getattr(total, name) is not getattr(b, name)
    diff = a - b
    assert labels(diff.H2_list) == ["a0h2", "a1h2", "b2h2", "b1h2", "b0h2"]
    assert diff.theta_list == [Angle(t) for t in ("a0", "a1", "-b2", "-b1", "-b0")]
    assert diff.target_list == [[0], [1], [2], [1], [0]]
    assert labels(a.H1_list) == ["a0h1", "a1h1"] and len(b.theta_list) == 3
    assert len((TrotterOperator() + TrotterOperator()).H1_list) == 0


def test_difference_takes_the_adjoint_through_the_operand():
    calls = []

    class Tracking(TrotterOperator):
        def dagger(self):
            calls.append(self)
            return TrotterOperator()

    other = Tracking()
    assert (operator("a", 1) - other).H1_list[0].label == "a0h1" and calls == [other]


@pytest.mark.parametrize("compute, angles", [
    (lambda op: op * 2, ["(a0*2)", "(a1*2)"]),
    (lambda op: 2 * op, ["(2*a0)", "(2*a1)"]),
    (lambda op: op * 0.5j, ["(a0*0.5j)", "(a1*0.5j)"]),
])
def test_scalar_multiple_shares_all_but_the_angles(compute, angles):
    op = operator("a", 2)
    result = compute(op)
    assert type(result) is TrotterOperator
    assert [t.text for t in result.theta_list] == angles
    assert result.H1_list is op.H1_list and result.H2_list is op.H2_list and result.target_list is op.target_list
    assert result.theta_list is not op.theta_list and [t.text for t in op.theta_list] == ["a0", "a1"]


@pytest.mark.parametrize("compute, type_text", [
    (lambda op: op * [2], "<class 'list'>"),
    (lambda op: [2] * op, "<class 'list'>"),
    (lambda op: op * op, "<class 'zelvane.library.equation.differential_operator.derivops.TrotterOperator'>"),
    (lambda op: op.__rmul__(None), "<class 'NoneType'>"),
])
def test_non_scalar_multiplier_is_refused(compute, type_text):
    with pytest.raises(TypeError) as info:
        compute(operator("a", 1))
    assert str(info.value) == "TrotterOperator multiplication only supports scalar scaling, got " + type_text


def test_adjoint_reverses_terms_and_negates_angles_twice_back():
    op = operator("a", 3)
    adj = op.dagger()
    assert type(adj) is TrotterOperator
    assert labels(adj.H1_list) == ["a2h1", "a1h1", "a0h1"] and adj.target_list == [[2], [1], [0]]
    assert adj.theta_list == [Angle("-a2"), Angle("-a1"), Angle("-a0")]
    back = adj.dagger()
    assert labels(back.H2_list) == labels(op.H2_list) and back.theta_list == [Angle("--a0"), Angle("--a1"),
                                                                              Angle("--a2")]


@pytest.mark.parametrize("compute", [lambda op: op + 1, lambda op: op - None])
def test_sum_with_a_non_operator_is_an_assertion(compute):
    with pytest.raises(AssertionError) as info:
        compute(TrotterOperator())
    assert info.value.args == ()


def test_builders_make_one_circuit_per_part(recording_circuit):
    log = []
    targets = [[0, 1], range(3, 4), (1,)]
    op = TrotterOperator([factory("f0", log), None, factory("f2", log)], [None, None, None],
                         [Angle("t0"), Angle("t1"), Angle("t2")], targets)
    h1, h2 = op.data()
    circuit = h1(Angle("p"))
    assert circuit.n == 4 and circuit.kwargs == {"name": "Differential"}
    assert log == [("f0", Angle("(p*t0)")), ("f2", Angle("(p*t2)"))]
    assert [(sub, qubits) for sub, qubits, _, _ in circuit.appended] == [("f0[(p*t0)]", targets[0]),
                                                                        ("f2[(p*t2)]", targets[2])]
    assert circuit.appended[0][1] is targets[0] and circuit.appended[0][2:] == ((), {})
    assert h2(1.0) is None and len(recording_circuit.made) == 2 and recording_circuit.made[1].n == 4


def test_builders_read_the_lists_when_called_and_stop_at_the_shortest(recording_circuit):
    log = []
    op = TrotterOperator([factory("f0", log)], [], [2.0], [[0]])
    h1, _ = op.data()
    op.H1_list = [factory("g0", log), factory("g1", log), factory("g2", log)]
    op.theta_list = [1.0, 3.0]
    op.target_list = [[0], [5], [1]]
    circuit = h1(2)
    assert log == [("g0", 2.0), ("g1", 6.0)] and circuit.n == 6


def test_builder_failures():
    h1, _ = TrotterOperator().data()
    with pytest.raises(ValueError):
        h1(1.0)
    _, h2 = TrotterOperator([None], [factory("f")], [1.0], [[]]).data()
    with pytest.raises(ValueError):
        h2(1.0)

    def broken(angle):
        raise KeyError("factory")

    h1, _ = TrotterOperator([broken], [None], [1.0], [[0]]).data()
    with pytest.raises(KeyError):
        h1(1.0)


def test_results_of_builder_subclasses_are_the_base_class():
    t = TDiff(3, 0.1)
    for result in (t + t, t - t, t * 2, 2 * t, t.dagger()):
        assert type(result) is TrotterOperator


def test_class_and_circuit_are_read_from_the_module_at_each_call(monkeypatch, recording_circuit):
    class Other(TrotterOperator):
        pass

    monkeypatch.setattr(derivops, "TrotterOperator", Other)
    assert type(operator("a", 1) * 3) is Other
    h1, _ = operator("a", 1).data()
    assert isinstance(h1(1.0), recording_circuit)


@pytest.mark.parametrize("compute", [lambda op: op * 2, lambda op: 2 * op])
def test_scalar_multiple_reads_the_lists_in_order(compute):
    log = []

    class Watched(TrotterOperator):
        pass

    for name in ("H1_list", "H2_list", "theta_list", "target_list"):
        def read(self, name=name):
            log.append(name)
            return self.__dict__["_" + name]

        def write(self, value, name=name):
            self.__dict__["_" + name] = value

        setattr(Watched, name, property(read, write))
    op = Watched([None], [None], [1.0], [[0]])
    log.clear()
    compute(op)
    assert log == ["theta_list", "H1_list", "H2_list", "target_list"]


def test_builder_appends_only_what_a_factory_made(monkeypatch):
    class Bare:
        """A circuit class with no append: enough while every factory is None."""

        def __init__(self, n, name=None):
            pass

        def data(self):
            return type("Ops", (), {"data": lambda self: []})()

    monkeypatch.setattr(derivops, "Circuit", Bare)
    h1, h2 = TrotterOperator([None], [None], [1.0], [[0]]).data()
    assert h1(1.0) is None and h2(1.0) is None
