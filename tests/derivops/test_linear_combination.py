"""to_lcu: which terms take part, the calls it makes on the circuit class and
the prepare circuits (with recording doubles), its checks, and what the
combined circuit encodes (with the stand-ins, run by the packed executor)."""

import numpy as np
import pytest

from helpers.circuits import embed, unitary_of
from zelvane.core import Circuit
from zelvane.library.equation.differential_operator import derivops
from zelvane.library.equation.differential_operator.derivops import BDiff, BlockEncodingOperator, CDiff


class Sub:
    def __init__(self, label):
        self.label = label

    def __repr__(self):
        return self.label


@pytest.fixture
def auxiliary(monkeypatch):
    calls = []

    def lcu_auxiliary(coefficients, transpose):
        calls.append((coefficients, transpose))
        m = max(1, (len(coefficients) - 1).bit_length())
        return m, ("P^T" if transpose else "P"), float(np.sum(np.abs(coefficients)))

    monkeypatch.setattr(derivops, "lcu_auxiliary", lcu_auxiliary)
    return calls


def ops(factors, ancillas=None, target=(0, 1, 2), circuits=None):
    ancillas = ancillas or [1] * len(factors)
    circuits = circuits or [Sub(f"U{i}") for i in range(len(factors))]
    return BlockEncodingOperator(circuits, list(factors), list(ancillas), [len(target) + a for a in ancillas],
                                 [target] * len(factors), [range(10, 10 + a) for a in ancillas])


def test_two_terms_with_unequal_ancillas(recording_circuit, auxiliary):
    op = ops([1.0, 2.0], ancillas=[2, 1])
    result = op.to_lcu()
    assert type(result) is BlockEncodingOperator and len(result.circuit_list) == 1
    (circuit,) = recording_circuit.made
    assert circuit.n == 6 and circuit.kwargs == {"name": "LCUBlockEncoding"}
    assert [(sub, qubits, kw) for sub, qubits, _, kw in circuit.appended] == [
        ("P", [5], {}),
        (op.circuit_list[0], [0, 1, 2, 3, 4], {"control": [5], "control_state": "0"}),
        (op.circuit_list[1], [0, 1, 2, 3], {"control": [5], "control_state": "1"}),
        ("P^T", [5], {}),
    ]
    qubit_lists = [qubits for _, qubits, _, _ in circuit.appended]
    assert len({id(q) for q in qubit_lists}) == 4
    assert circuit.appended[1][3]["control"] is circuit.appended[2][3]["control"]
    assert [c[1] for c in auxiliary] == [False, True] and auxiliary[0][0] is auxiliary[1][0]
    assert auxiliary[0][0].dtype == np.complex128 and list(auxiliary[0][0]) == [1, 2]
    assert result.circuit is circuit and result.factor == 3.0 and result.ancilla == 3
    assert result.qubit_number == 6 and result.target == [0, 1, 2] and result.ancilla_target == [3, 4, 5]


def test_terms_on_other_target_qubits(recording_circuit, auxiliary):
    result = ops([1.0, -1.0], ancillas=[2, 1], target=(4, 5, 6)).to_lcu()
    assert [q for _, q, _, _ in recording_circuit.made[0].appended][1] == [0, 1, 2, 3, 4]
    assert result.target == [4, 5, 6] and result.ancilla_target == [7, 8, 9]


def test_zero_factors_skipped_and_select_register_read_backwards(recording_circuit, auxiliary):
    circuits = [Sub("a"), None, Sub("c"), Sub("d"), Sub("e")]
    op = ops([3, 0, -1j, 1e-9, 0.5], circuits=circuits)
    op.to_lcu()
    appended = recording_circuit.made[0].appended
    assert [kw for _, _, _, kw in appended[1:-1]] == [{"control": [5, 4], "control_state": s} for s in
                                                      ("00", "01", "10")]
    assert [sub for sub, _, _, _ in appended[1:-1]] == [circuits[0], circuits[2], circuits[4]]
    assert list(auxiliary[0][0]) == [3, -1j, 0.5]


@pytest.mark.parametrize("factors, chosen", [([0, 2], 1), ([1e-7, 0], 0)])
def test_one_selected_term_is_returned_alone_untested(recording_circuit, auxiliary, factors, chosen):
    op = BlockEncodingOperator([Sub("a"), None], factors, [1, 0], [4, 1], [[0, 1, 2], [5]], [[3], []])
    result = op.to_lcu()
    assert recording_circuit.made == [] and auxiliary == []
    assert result.circuit_list[0] is op.circuit_list[chosen] and result.factor_list == [factors[chosen]]
    assert result.target_list == op.target_list[chosen:chosen + 1]
    assert result.target_list[0] is not op.target_list[chosen]


def test_one_term_is_the_receiver_and_empty_or_zero_are_refused():
    single = BlockEncodingOperator([None], [0], [0], [1], [[0]], [[]])
    assert single.to_lcu() is single and single.lcu() is single
    b = BDiff(2, 0.5)
    assert b.to_lcu() is b
    with pytest.raises(ValueError) as info:
        BlockEncodingOperator().to_lcu()
    assert str(info.value) == "Cannot construct LCU block-encoding from an empty operator."
    with pytest.raises(ValueError) as info:
        ops([1e-9, 0]).to_lcu()
    assert str(info.value) == "All factors are zero. Cannot construct a nontrivial LCU block-encoding."
    with pytest.raises(TypeError):
        ops([1, 2]).to_lcu(control_state_endian="big")


def test_unnamed_circuit_retry_and_other_errors(monkeypatch, auxiliary):
    made = []

    class Unnamed:
        def __init__(self, n):
            made.append(n)

        def append(self, *args, **kwargs):
            pass

    monkeypatch.setattr(derivops, "Circuit", Unnamed)
    assert ops([1, 2]).to_lcu().circuit.__class__ is Unnamed and made == [5]

    class Broken:
        def __init__(self, n, **kwargs):
            raise KeyError("no circuit")

    monkeypatch.setattr(derivops, "Circuit", Broken)
    with pytest.raises(KeyError):
        ops([1, 2]).to_lcu()


@pytest.mark.parametrize("op, indices, message", [
    (ops([1, 2]), [], "No terms are selected for LCU."),
    (BlockEncodingOperator([Sub("a"), None], [1, 1], [1, 1], [4, 3], [[0, 1, 2], [0, 1]], [[3], [2]]), [0, 1],
     "circuit_list[1] is None and cannot be used in LCU."),
    (BlockEncodingOperator([Sub("a"), Sub("b")], [1, 1], [1, 1], [4, 4], [[0, 1, 2], [1, 0, 2]], [[3], [3]]),
     [0, 1], "All block-encoding terms should act on the same target qubits for this LCU construction."),
    (BlockEncodingOperator([Sub("a"), Sub("b"), Sub("c")], [1, 1, 1], [1, 1, 3], [4, 4, 5],
                           [[0, 1, 2], [0, 1, 2], [0, 1]], [[3], [3], [2, 3, 4]]),
     [0, 2], "All block-encoding terms should act on the same target qubits for this LCU construction."),
])
def test_compatibility_checks(op, indices, message):
    with pytest.raises(ValueError) as info:
        op.__check_lcu_compatible__(indices)
    assert str(info.value) == message


def test_compatibility_qubit_count_message_names_the_term():
    op = ops([1, 1, 1])
    op.qubit_number_list[2] = 5
    with pytest.raises(ValueError) as info:
        op.__check_lcu_compatible__([0, 2])
    assert str(info.value) == ("At index 2, qubit_number should equal len(target) + ancilla. "
                               "Got qubit_number=5, len(target)=3, ancilla=1.")
    assert op.__check_lcu_compatible__([0, 1]) is None


def test_compatibility_check_is_looked_up_on_the_instance(recording_circuit, auxiliary):
    seen = []

    class Checked(BlockEncodingOperator):
        def __check_lcu_compatible__(self, indices):
            seen.append(list(indices))

    op = Checked([Sub("a"), Sub("b"), Sub("c")], [1, 0, 1], [1, 1, 1], [4, 4, 4], [[0, 1, 2]] * 3, [[3]] * 3)
    assert type(op.to_lcu()) is BlockEncodingOperator and seen == [[0, 2]]


@pytest.mark.parametrize("value", [None, "Big", "little", 0])
def test_lcu_accepts_only_big(value):
    for op in (BlockEncodingOperator(), ops([1, 2])):
        with pytest.raises(ValueError) as info:
            op.lcu(value)
        assert str(info.value) == f"Unsupported control_state_endian: {value!r}. Only 'big' is supported."


def test_lcu_calls_to_lcu_through_the_instance():
    class Marked(BlockEncodingOperator):
        def to_lcu(self):
            return "combined"

    assert Marked().lcu() == "combined" and Marked().lcu("big") == "combined"


# ---- what the circuits encode ------------------------------------------------

def encoded(op, n):
    """factor * the block of the single term with every ancilla in 0."""
    u = unitary_of(op.circuit)
    return op.factor * u[:2**n, :2**n]


@pytest.mark.parametrize("n", [3, 4])
@pytest.mark.parametrize("order, boundary", [(0, "dirichlet")] + [
    (o, b) for o in (1, 2, 3, 4) for b in ("dirichlet", "periodic", "neumann")])
def test_builder_blocks_encode_the_central_difference(n, order, boundary):
    op = BDiff(n, 0.7, order=order, boundary=boundary)
    np.testing.assert_allclose(encoded(op, n), CDiff(2**n, 0.7, order=order, boundary=boundary).matrix.toarray(),
                               atol=1e-9)


def dense(n, dx, order, boundary="dirichlet"):
    return CDiff(2**n, dx, order=order, boundary=boundary).matrix.toarray()


def test_combination_encodes_the_weighted_sum():
    n, dx = 3, 0.4
    c1, c2 = -1.5 + 0.5j, 0.25
    combo = (c1 * BDiff(n, dx, order=1, boundary="periodic") + c2 * BDiff(n, dx, order=0)
             - BDiff(n, dx, order=2, boundary="neumann") + 0 * BDiff(n, dx, order=4))
    result = combo.to_lcu()
    expected = c1 * dense(n, dx, 1, "periodic") + c2 * np.eye(2**n) - dense(n, dx, 2, "neumann")
    assert result.ancilla == 1 + 2 and result.qubit_number == n + 3
    np.testing.assert_allclose(encoded(result, n), expected, atol=1e-9)
    adjoint = result.dagger()
    np.testing.assert_allclose(encoded(adjoint, n), expected.conj().T, atol=1e-9)
    assert type(BDiff(n, dx) + BDiff(n, dx, order=3)).__name__ == "BlockEncodingOperator"


def test_appended_on_other_qubits_with_a_control():
    op = BDiff(2, 0.5, order=3, boundary="periodic")
    outer = Circuit(5)
    assert op.append_to(outer, target=[4, 1], ancilla_target=[0], control=[3], control_state="0") is outer
    expected = embed(unitary_of(op.circuit), [4, 1, 0], 5, control=[3], control_state="0")
    np.testing.assert_allclose(unitary_of(outer), expected, atol=1e-12)


def test_prepare_circuits_of_the_stand_in():
    from zelvane.library.equation.differential_operator.block_circuits import lcu_auxiliary

    c = np.array([3, -1j, 0.5 + 0.5j], dtype=np.complex128)
    m, prepare, alpha = lcu_auxiliary(c, False)
    _, transposed, _ = lcu_auxiliary(c, True)
    assert m == 2 and alpha == pytest.approx(np.sum(np.abs(c)))
    p = unitary_of(prepare)
    np.testing.assert_allclose(p @ p.conj().T, np.eye(4), atol=1e-12)
    np.testing.assert_allclose(p[:3, 0] ** 2, c / alpha, atol=1e-12)
    np.testing.assert_allclose(p[3, 0], 0, atol=1e-12)
    np.testing.assert_allclose(unitary_of(transposed), p.T, atol=1e-12)
