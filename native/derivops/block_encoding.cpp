// BlockEncodingOperator: an operator held as a formal sum of block-encoding
// terms, factor * <0|U|0> each, with six parallel lists; its algebra, and
// the linear combination of unitaries that merges a sum into one term.

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "class_builder.hpp"
#include "derivops.hpp"
#include "interned.hpp"

namespace derivops {

using objmod::interned;

namespace {

// Implements a Python class whose whole state is six parallel lists stored as instance attributes,
// with index i describing one term in each of them. The constructor stores the lists and then has
// them checked; the algebra builds new lists and goes back through that constructor, so each
// result is checked as well. Accessors for a single term first require that there is exactly one.
// `to_lcu` drops terms with negligible factors, checks that the others share their targets, and
// builds one larger circuit that selects among them by control qubits. Methods are called by name
// on the instance and helpers such as Circuit are read as globals, so replacements made in Python
// take effect.
constexpr const char* block_doc =
    "Differential operator held as a sum of block-encoding terms.\n"
    "\n"
    "Term i stands for factor_i * <0|U_i|0>: U_i is a circuit whose first qubits\n"
    "are system qubits and whose last ancilla_i qubits are ancillas, and the\n"
    "block is taken with every ancilla in 0. Attributes, one entry per term:\n"
    "circuit_list, factor_list, ancilla_list, qubit_number_list, target_list\n"
    "(outer qubits of the system qubits) and ancilla_target_list (outer qubits\n"
    "of the ancillas).";

constexpr const char* single_only =
    "This method only supports a single block-encoding operator. For a sum of block-encoding operators, use data() "
    "to get lists or construct an LCU block-encoding.";

// Fixes the index of each list for every array of six below: 0 circuits, 1 factors, 2 ancilla
// counts, 3 qubit counts, 4 targets, 5 ancilla targets. It also matches the parameter order of the
// constructor, which `make_positional` depends on. The table is filled on the first call, so
// `names` must be ready by then.
PyObject* const* term_names() {
    static PyObject* order[6] = {names.circuit_list,      names.factor_list, names.ancilla_list,
                                 names.qubit_number_list, names.target_list, names.ancilla_target_list};
    return order;
}

// Exact lists with the index in range are read directly. Everything else, including an index past
// the end, goes through the general protocol, which handles other sequence types and raises the
// usual IndexError.
py::object item(py::handle seq, Py_ssize_t i) {
    if (PyList_CheckExact(seq.ptr()) && i >= 0 && i < PyList_GET_SIZE(seq.ptr())) {
        return borrow(PyList_GET_ITEM(seq.ptr(), i));
    }
    py::object index = own(PyLong_FromSsize_t(i));
    return own(PyObject_GetItem(seq.ptr(), index.ptr()));
}

// Callers establish beforehand that a term exists; on an empty list this raises IndexError.
py::object first(py::handle self, PyObject* list_name) { return item(get_attr(self, list_name), 0); }

py::object new_empty_list() { return own(PyList_New(0)); }

// BlockEncodingOperator(*lists), the class as the module names it now.
py::object make_positional(py::object lists[6]) {
    // The result has this class even when `self` belongs to a subclass, whose constructor may take
    // quite different arguments.
    py::object cls = global(names.BlockEncodingOperator);
    PyObject* args[6];
    // These are plain pointers; the caller's `lists` array keeps the objects alive during the
    // call.
    for (int k = 0; k < 6; ++k) args[k] = lists[k].ptr();
    return own(PyObject_Vectorcall(cls.ptr(), args, 6, nullptr));
}

// BlockEncodingOperator(circuit_list=[...], ...), each list holding one entry.
py::object make_single(py::handle values[6]) {
    py::object cls = global(names.BlockEncodingOperator);
    py::dict kwargs;
    for (int k = 0; k < 6; ++k) {
        py::list one;
        one.append(values[k]);
        kwargs[term_names()[k]] = one;
    }
    return own(PyObject_Call(cls.ptr(), py::tuple().ptr(), kwargs.ptr()));
}

// New lists kept out of the cycle collector's sight while a batch of them is
// made, and handed to it together at the end, however the batch ends. Every
// list the batch keeps alive would otherwise be walked again by each
// collection that the batch's own allocations start, several times the cost
// of making it for long operators. Unseen, a list can only keep more alive,
// never less: the collector counts a reference from an object it does not
// see as one from outside. And the batch holds every list until all are
// seen again, whatever code run meanwhile does with them.
class untracked_lists {
public:
    untracked_lists() = default;
    untracked_lists(const untracked_lists&) = delete;
    untracked_lists& operator=(const untracked_lists&) = delete;
    // Runs on a normal exit and on an exception alike, and before `held_` is destroyed, so each
    // list is still alive when it is tracked again. The test is needed because tracking an object
    // that is already tracked is a fatal error in the interpreter.
    ~untracked_lists() {
        for (const py::object& list : held_) {
            if (!PyObject_GC_IsTracked(list.ptr())) PyObject_GC_Track(list.ptr());
        }
    }

    const py::object& hold(py::object list) {
        // Stored first and untracked second: if the vector cannot grow, the list has not yet left
        // the collector's sight.
        held_.push_back(std::move(list));
        PyObject_GC_UnTrack(held_.back().ptr());
        // The reference points into the vector and is valid only until the next call, which may
        // move the entries.
        return held_.back();
    }

private:
    std::vector<py::object> held_;
};

// A new list whose entries are new lists made from the given entries, held
// by `made`.
py::object nested_copy(py::handle lists, untracked_lists& made) {
    // Entries may be any iterables: ((0, 1), range(2)) becomes [[0, 1], [0, 1]]. Only the inner
    // lists are handed to `made`; the outer one stays tracked.
    py::object out = new_empty_list();
    py::object it = own(PyObject_GetIter(lists.ptr()));
    while (PyObject* entry = PyIter_Next(it.ptr())) {
        py::object e = own(entry);
        list_append(out, made.hold(new_list(e)));
    }
    // The iterator returns null both at its end and on failure, so the error flag has to tell the
    // two apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    return out;
}

// The short comparison treats an object as equal to itself without asking it. That holds for exact
// ints but not for a NaN, so other types go through their own != and the truth of its result.
bool differs(py::handle a, py::handle b) {
    if (PyLong_CheckExact(a.ptr()) && PyLong_CheckExact(b.ptr())) {
        const int order = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_NE);
        if (order < 0) throw py::error_already_set();
        return order != 0;
    }
    return truth(own(PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE)));
}

py::object size_of(py::handle seq) { return own(PyLong_FromSsize_t(length(seq))); }

// The qubits of a list of exact ints that fit a machine word, or false.
bool small_ints(PyObject* list, std::vector<long long>& out) {
    // On false, `out` may already hold some of the values and must not be used. A bool is not an
    // exact int, so a list with True in it is left to the general path.
    if (!PyList_CheckExact(list)) return false;
    const Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* q = PyList_GET_ITEM(list, i);
        if (!PyLong_CheckExact(q)) return false;
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(q, &overflow);
        // A value such as 2**70 sets `overflow` without raising. The result -1 is ambiguous, being
        // also a legitimate value, hence the second test.
        if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        out.push_back(v);
    }
    return true;
}

// Whether two qubit lists share a qubit, as their sets would tell.
bool overlap(py::handle a, py::handle b) {
    // Comparing all pairs avoids building two sets for lists that are usually a few qubits long:
    // [0, 1, 2] and [2, 3] share 2. An empty list overlaps nothing, and a repeat within one list
    // is not an overlap.
    std::vector<long long> left_ints, right_ints;
    if (small_ints(a.ptr(), left_ints) && small_ints(b.ptr(), right_ints)) {
        for (long long x : left_ints) {
            for (long long y : right_ints) {
                if (x == y) return true;
            }
        }
        return false;
    }
    // Sets need hashable entries, so an unhashable one ends in a TypeError on this path.
    py::object left = own(PySet_New(a.ptr())), right = own(PySet_New(b.ptr()));
    py::object common = own(PyNumber_And(left.ptr(), right.ptr()));
    return PySet_GET_SIZE(common.ptr()) > 0;
}

// No argument is required: with none given, the result is an operator with zero terms, which
// passes the check.
void block_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.__init__",
                                            {"circuit_list", "factor_list", "ancilla_list", "qubit_number_list",
                                             "target_list", "ancilla_target_list"},
                                            6, 0);
    PyObject* v[6];
    sig.bind(args, nargs, kwnames, v);
    py::object value[6];
    for (int k = 0; k < 6; ++k) value[k] = (v[k] == nullptr || v[k] == Py_None) ? new_empty_list() : borrow(v[k]);
    // The first four lists are stored as given, not copied. A caller who later changes one of them
    // changes this operator too.
    for (int k = 0; k < 4; ++k) set_attr(self, term_names()[k], value[k]);
    {
        // The inner block ends the batch before the check below runs, so the new lists are tracked
        // again by then.
        untracked_lists made;
        set_attr(self, names.target_list, nested_copy(value[4], made));
        set_attr(self, names.ancilla_target_list, nested_copy(value[5], made));
    }
    // The check has to come last because it reads all six attributes back from the instance. Its
    // result is dropped; a failure arrives as an exception.
    static PyObject* check = interned("__check_lengths__");
    own(PyObject_CallMethodNoArgs(self, check));
}

py::object block_check_lengths(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.__check_lengths__", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    static const char* const length_messages[6] = {
        nullptr,
        "factor_list should have the same length as circuit_list.",
        "ancilla_list should have the same length as circuit_list.",
        "qubit_number_list should have the same length as circuit_list.",
        "target_list should have the same length as circuit_list.",
        "ancilla_target_list should have the same length as circuit_list.",
    };
    py::object lists[6];
    for (int k = 0; k < 6; ++k) lists[k] = get_attr(self, term_names()[k]);
    // The circuit list sets the number of terms the others are measured against, which is why its
    // message slot is null and the loop starts at 1.
    const Py_ssize_t terms = length(lists[0]);
    for (int k = 1; k < 6; ++k) {
        if (length(lists[k]) != terms) raise(PyExc_ValueError, length_messages[k]);
    }
    // Each term must satisfy three rules. With target [0, 1, 2] and ancilla target [3, 4], the
    // qubit count must be 5 and the ancilla count 2, and the two lists may not share a qubit. The
    // circuit itself is not inspected, so None is accepted there.
    for (Py_ssize_t i = 0; i < terms; ++i) {
        py::object target = item(lists[4], i), ancilla_target = item(lists[5], i);
        auto fail = [&](const char* rest) {
            py::object index = own(PyLong_FromSsize_t(i));
            raise_text(PyExc_ValueError, join_texts({py::str("At index "), index, py::str(rest)}));
        };
        py::object total = own(PyLong_FromSsize_t(length(target) + length(ancilla_target)));
        if (differs(total, item(lists[3], i))) fail(", len(target) + len(ancilla_target) should equal qubit_number.");
        if (differs(size_of(ancilla_target), item(lists[2], i))) fail(", len(ancilla_target) should equal ancilla.");
        if (overlap(target, ancilla_target)) fail(", target and ancilla_target should be disjoint.");
    }
    return py::none();
}

// Goes through the Python method, so a subclass that overrides the check also governs the
// accessors built on this helper.
void check_single(py::handle self) {
    static PyObject* check = interned("__check_single_operator__");
    own(PyObject_CallMethodNoArgs(self.ptr(), check));
}

py::object block_check_single(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.__check_single_operator__", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    // Only the circuits are counted. An empty operator is refused with the same message as a sum.
    if (length(get_attr(self, names.circuit_list)) != 1) raise(PyExc_ValueError, single_only);
    return py::none();
}

// The member pointer selects which attribute name to read, so one body serves all the single-term
// properties. The name is fetched from `names` at call time, not when the template is
// instantiated.
template <PyObject* names_t::*List>
py::object single_entry(py::handle self) {
    check_single(self);
    return first(self, names.*List);
}

py::object block_get_circuit(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.get_circuit", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    return single_entry<&names_t::circuit_list>(self);
}

py::object block_get_block_encoding(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.get_block_encoding", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    check_single(self);
    return py::make_tuple(first(self, names.circuit_list), first(self, names.factor_list),
                          first(self, names.ancilla_list), first(self, names.qubit_number_list));
}

// The shape of the result depends on the number of terms: None for zero, four values for one, six
// lists for more. Code that unpacks it has to tell these apart.
py::object block_data(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.data", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    const Py_ssize_t terms = length(get_attr(self, names.circuit_list));
    if (terms == 0) return py::none();
    // The single-term form leaves out the two qubit placements, which are available through the
    // properties.
    if (terms == 1) {
        return py::make_tuple(first(self, names.circuit_list), first(self, names.factor_list),
                              first(self, names.ancilla_list), first(self, names.qubit_number_list));
    }
    py::tuple out(6);
    // These are the operator's own lists, not copies, so changing them changes the operator.
    for (int k = 0; k < 6; ++k) out[k] = get_attr(self, term_names()[k]);
    return out;
}

py::object block_append_to(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig(
        "BlockEncodingOperator.append_to", {"outer_circuit", "target", "ancilla_target", "control", "control_state"},
        5, 1);
    PyObject* v[5];
    sig.bind(args, nargs, kwnames, v);
    check_single(self);
    // A placement given here replaces the stored one for this call only; the operator is left
    // unchanged.
    py::object target = (v[1] == nullptr || v[1] == Py_None) ? first(self, names.target_list) : new_list(v[1]);
    py::object ancilla_target =
        (v[2] == nullptr || v[2] == Py_None) ? first(self, names.ancilla_target_list) : new_list(v[2]);
    // The rules of the constructor are tested again because the placement may come from the
    // caller, and the stored lists can have been changed since construction.
    py::object total = own(PyLong_FromSsize_t(length(target) + length(ancilla_target)));
    if (differs(total, first(self, names.qubit_number_list))) {
        raise(PyExc_ValueError, "len(target) + len(ancilla_target) should equal qubit_number.");
    }
    if (differs(size_of(ancilla_target), first(self, names.ancilla_list))) {
        raise(PyExc_ValueError, "len(ancilla_target) should equal ancilla.");
    }
    if (overlap(target, ancilla_target)) raise(PyExc_ValueError, "target and ancilla_target should be disjoint.");
    // Position in the map is the qubit number inside the term's circuit, system qubits first.
    // Target [4, 5] with ancilla target [7] puts the circuit's qubits 0, 1 and 2 on outer qubits
    // 4, 5 and 7. Reversing the operands would swap the two roles.
    py::object qubit_map = own(PySequence_Concat(target.ptr(), ancilla_target.ptr()));
    if (!PyList_CheckExact(qubit_map.ptr())) qubit_map = new_list(qubit_map);
    py::object circuit = first(self, names.circuit_list);
    py::object append = get_attr(v[0], names.append);
    // Without a control the call uses two positional arguments only, so `append` need not know the
    // control keywords. A control state given without a control is ignored.
    if (v[3] == nullptr || v[3] == Py_None) {
        own(PyObject_CallFunctionObjArgs(append.ptr(), circuit.ptr(), qubit_map.ptr(), nullptr));
    } else {
        py::handle state = v[4] != nullptr ? py::handle(v[4]) : py::handle(Py_None);
        append(circuit, qubit_map, py::arg("control") = borrow(v[3]), py::arg("control_state") = state);
    }
    // The outer circuit is the caller's own object, returned so that calls can be chained.
    return borrow(v[0]);
}

py::object block_repr(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.__repr__", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    return join_texts({py::str("<BlockEncodingOperator number of block-encoding operators="),
                       size_of(get_attr(self, names.circuit_list)), py::str(" >")});
}

// ---- algebra -----------------------------------------------------------

py::object block_add(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.__add__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    assert_instance(v[0], global(names.BlockEncodingOperator));
    py::object joined[6];
    // Adding joins the lists end to end: 2 terms plus 3 terms give 5, with this operand's terms
    // first. Equal circuits are not merged, and neither operand is changed.
    for (int k = 0; k < 6; ++k) {
        py::object mine = get_attr(self, term_names()[k]), theirs = get_attr(v[0], term_names()[k]);
        joined[k] = own(PyNumber_Add(mine.ptr(), theirs.ptr()));
    }
    return make_positional(joined);
}

py::object block_sub(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.__sub__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    assert_instance(v[0], global(names.BlockEncodingOperator));
    return plus_negated(self, v[0]);
}

// `scalar_first` keeps the operands in the order the Python expression had them, which matters for
// factor types whose product depends on the order.
py::object scaled(py::handle self, PyObject* s, bool scalar_first) {
    if (!np_isscalar(s)) raise(PyExc_TypeError, "BlockEncodingOperator multiplication only supports scalar scaling.");
    py::object lists[6];
    for (int k = 0; k < 6; ++k) lists[k] = get_attr(self, term_names()[k]);
    // Only the factors get a new list: [1, 0.5] times 2 gives [2, 1.0]. The circuit, ancilla count
    // and qubit count lists are passed on as they are, and the constructor does not copy them, so
    // the result shares them with `self`.
    py::object factors = new_empty_list();
    py::object it = own(PyObject_GetIter(lists[1].ptr()));
    while (PyObject* f = PyIter_Next(it.ptr())) {
        py::object factor = own(f);
        list_append(factors, own(scalar_first ? PyNumber_Multiply(s, f) : PyNumber_Multiply(f, s)));
    }
    // Tells a failed iteration from a finished one; otherwise the factors could be cut short
    // without notice.
    if (PyErr_Occurred()) throw py::error_already_set();
    lists[1] = factors;
    return make_positional(lists);
}

py::object block_mul(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.__mul__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    return scaled(self, v[0], false);
}

py::object block_rmul(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.__rmul__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    return scaled(self, v[0], true);
}

// hasattr(obj, name): only an AttributeError counts as absent.
bool has_attribute(py::handle obj, PyObject* name) {
    PyObject* value = PyObject_GetAttr(obj.ptr(), name);
    if (value != nullptr) {
        Py_DECREF(value);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

py::object block_circuit_dagger(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.__circuit_dagger__", {"circuit"}, 1, 1, false);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    // A term may carry None as its circuit, and passing it through lets such an operator still be
    // conjugated.
    if (v[0] == Py_None) return py::none();
    // The order is a preference: a circuit offering several of these names is asked for the first
    // one only, and an error raised by that call is not answered by trying the next.
    for (PyObject* name : {names.dagger, names.inverse, names.adjoint}) {
        if (has_attribute(v[0], name)) return own(PyObject_CallMethodNoArgs(v[0], name));
    }
    raise(PyExc_AttributeError, "The circuit object does not have dagger(), inverse(), or adjoint().");
}

// The adjoint of a sum is the sum of the adjoints, so terms keep their positions. For a single
// term, the adjoint of factor * <0|U|0> is the conjugate factor times <0|U^dagger|0>: the same
// ancillas stay in 0, so counts and placements carry over unchanged.
py::object block_dagger(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.dagger", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    static PyObject* circuit_dagger = interned("__circuit_dagger__");
    static PyObject* conjugate_name = interned("conjugate");
    py::object lists[6];
    for (int k = 0; k < 6; ++k) lists[k] = get_attr(self, term_names()[k]);
    py::object circuits = new_empty_list();
    // Looked up once on the instance, so an override in a subclass is used for every circuit.
    py::object adjoint = get_attr(self, circuit_dagger);
    for (py::handle c : lists[0]) list_append(circuits, own(PyObject_CallOneArg(adjoint.ptr(), c.ptr())));
    py::object factors = new_empty_list();
    py::object conjugate = get_attr(global(names.np), conjugate_name);
    for (py::handle f : lists[1]) list_append(factors, own(PyObject_CallOneArg(conjugate.ptr(), f.ptr())));
    lists[0] = circuits;
    lists[1] = factors;
    return make_positional(lists);
}

// ---- linear combination of unitaries ---------------------------------------

// np.isclose(factor, 0) for each factor, numpy read from the namespace. The
// host's numbers are tested here as NumPy would test them (|f| <= 1e-8).
std::vector<Py_ssize_t> selected_terms(py::handle factors) {
    // Returns the positions of the terms to keep, in ascending order. Position matters later: it
    // decides which control state each term receives.
    static PyObject* isclose_name = interned("isclose");
    static PyObject* numpy = PyImport_ImportModule("numpy");
    if (numpy == nullptr) throw py::error_already_set();
    py::object np = global(names.np);
    py::object isclose;
    py::object zero = own(PyLong_FromLong(0));
    std::vector<Py_ssize_t> out;
    Py_ssize_t i = 0;
    for (py::handle f : factors) {
        PyObject* p = f.ptr();
        bool close = false;
        // The direct tests stand in for NumPy only while the namespace still holds the real
        // module; a replacement is always asked through its own `isclose`.
        bool known = np.ptr() == numpy;
        // NumPy's float64 derives from float, and complex128 below from complex, so these scalars
        // take the direct tests too. A factor of 1e-9 is dropped and 1e-7 is kept. A NaN fails the
        // comparison and is therefore kept.
        if (known && PyFloat_Check(p)) {
            close = std::fabs(PyFloat_AS_DOUBLE(p)) <= 1e-8;
        } else if (known && PyComplex_Check(p)) {
            close = std::abs(std::complex<double>(PyComplex_RealAsDouble(p), PyComplex_ImagAsDouble(p))) <= 1e-8;
        } else if (known && PyLong_CheckExact(p)) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
            if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
            // An int too large for the machine type is passed on to `isclose`. For the others,
            // zero is the only integer within the tolerance.
            known = overflow == 0;
            close = v == 0;
        } else {
            known = false;
        }
        if (!known) {
            // Fetched at most once, and only when some factor needs it.
            if (!isclose) isclose = get_attr(np, isclose_name);
            close = truth(isclose(f, zero));
        }
        if (!close) out.push_back(i);
        ++i;
    }
    return out;
}

// The combined circuit places every selected term on one system register, so the terms must agree
// on their targets. The indices refer to the original lists, not to positions among the selected
// terms.
py::object block_check_lcu(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.__check_lcu_compatible__", {"indices"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    py::handle indices = v[0];
    if (length(indices) == 0) raise(PyExc_ValueError, "No terms are selected for LCU.");
    py::object circuits = get_attr(self, names.circuit_list), targets = get_attr(self, names.target_list);
    py::object ancillas = get_attr(self, names.ancilla_list), qubits = get_attr(self, names.qubit_number_list);
    // The first selected term sets the reference. The comparison is between lists, so order
    // counts: [0, 1] and [1, 0] are different, since the same circuit qubit would land on
    // different system qubits.
    py::object reference = new_list(own(PyObject_GetItem(targets.ptr(), item(indices, 0).ptr())));
    py::object n_system = size_of(reference);
    for (py::handle i : indices) {
        // The constructor lets None through as a circuit, but there would be nothing to append for
        // such a term here.
        if (own(PyObject_GetItem(circuits.ptr(), i.ptr())).is_none()) {
            raise_text(PyExc_ValueError,
                       join_texts({py::str("circuit_list["), i, py::str("] is None and cannot be used in LCU.")}));
        }
        if (differs(new_list(own(PyObject_GetItem(targets.ptr(), i.ptr()))), reference)) {
            raise(PyExc_ValueError,
                  "All block-encoding terms should act on the same target qubits for this LCU construction.");
        }
        py::object ancilla = own(PyObject_GetItem(ancillas.ptr(), i.ptr()));
        // With 3 target qubits and 2 ancillas the circuit must have 5 qubits. The constructor
        // tests the same relation, but the lists can be changed afterwards.
        py::object expected = own(PyNumber_Add(n_system.ptr(), ancilla.ptr()));
        py::object count = own(PyObject_GetItem(qubits.ptr(), i.ptr()));
        if (differs(count, expected)) {
            py::object q = own(PyObject_Str(count.ptr())), a = own(PyObject_Str(ancilla.ptr()));
            raise_text(PyExc_ValueError,
                       join_texts({py::str("At index "), i,
                                   py::str(", qubit_number should equal len(target) + ancilla. Got qubit_number="), q,
                                   py::str(", len(target)="), n_system, py::str(", ancilla="), a, py::str(".")}));
        }
    }
    return py::none();
}

py::object int_range(Py_ssize_t start, Py_ssize_t stop) {
    // An empty or reversed range gives an empty list. The slots start out null and each receives a
    // fresh reference that the list takes over, so no release is needed.
    py::object out = own(PyList_New(stop > start ? stop - start : 0));
    for (Py_ssize_t k = start; k < stop; ++k) PyList_SET_ITEM(out.ptr(), k - start, PyLong_FromSsize_t(k));
    return out;
}

Py_ssize_t as_index(py::handle value) {
    // A value beyond the machine range raises OverflowError instead of being clamped.
    const Py_ssize_t v = PyNumber_AsSsize_t(value.ptr(), PyExc_OverflowError);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Lays out the new circuit as system qubits, then ancillas shared by the terms, then select
// qubits. A first circuit prepares the select qubits, each term is applied under its own select
// state, and a closing circuit follows.
py::object block_to_lcu(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.to_lcu", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    py::object circuits = get_attr(self, names.circuit_list);
    const Py_ssize_t terms = length(circuits);
    if (terms == 0) raise(PyExc_ValueError, "Cannot construct LCU block-encoding from an empty operator.");
    // A lone term needs no combination, and the same object is returned, not a copy. This comes
    // before the factor test, so a single term with factor 0 is returned as well.
    if (terms == 1) return borrow(self.ptr());
    py::object lists[6];
    for (int k = 0; k < 6; ++k) lists[k] = k == 0 ? circuits : get_attr(self, term_names()[k]);
    const std::vector<Py_ssize_t> selected = selected_terms(lists[1]);
    if (selected.empty()) {
        raise(PyExc_ValueError, "All factors are zero. Cannot construct a nontrivial LCU block-encoding.");
    }
    // With one term left, no select qubits are needed. A new operator is made that keeps the
    // term's own factor and placement.
    if (selected.size() == 1) {
        py::object entries[6];
        py::handle handles[6];
        for (int k = 0; k < 6; ++k) {
            entries[k] = item(lists[k], selected[0]);
            handles[k] = entries[k];
        }
        return make_single(handles);
    }
    py::list indices;
    for (Py_ssize_t i : selected) indices.append(i);
    static PyObject* check = interned("__check_lcu_compatible__");
    // Must pass before the circuit is built: from here on, the first term's target list stands for
    // all of them.
    own(PyObject_CallMethodOneArg(self.ptr(), check, indices.ptr()));

    py::object reference = new_list(item(lists[4], selected[0]));
    const Py_ssize_t n_system = length(reference);
    py::list selected_ancillas;
    for (Py_ssize_t i : selected) selected_ancillas.append(item(lists[2], i));
    py::object builtins_max = py::module_::import("builtins").attr("max");
    // The terms can share their block ancillas, so the register is as wide as the neediest
    // selected term: counts 1, 3 and 2 need 3 qubits, not 6. Dropped terms do not count.
    py::object max_block_ancilla = builtins_max(selected_ancillas);
    py::list factors;
    for (Py_ssize_t i : selected) factors.append(item(lists[1], i));
    static PyObject* complex128_name = interned("complex128");
    py::object np = global(names.np);
    py::object coefficients = np.attr("array")(factors, py::arg("dtype") = get_attr(np, complex128_name));
    py::object auxiliary_fn = global(names.lcu_auxiliary);
    // Both calls get the same coefficients and differ only in the flag. From the first come the
    // number of select qubits, the opening circuit and the factor of the result; from the second,
    // only the closing circuit is used.
    std::vector<py::object> prepare = unpack(auxiliary_fn(coefficients, false), 3);
    std::vector<py::object> prepare_t = unpack(auxiliary_fn(coefficients, true), 3);
    py::object m = prepare[0];
    py::object total_ancilla = own(PyNumber_Add(max_block_ancilla.ptr(), m.ptr()));
    py::object n_system_obj = own(PyLong_FromSsize_t(n_system));
    py::object total_qubits = own(PyNumber_Add(n_system_obj.ptr(), total_ancilla.ptr()));
    // With 3 system qubits, at most 2 block ancillas and m = 2, the system takes qubits 0 to 2,
    // the block ancillas 3 and 4, and the select qubits 5 and 6, for a total of 7.
    const Py_ssize_t block_end = n_system + as_index(max_block_ancilla), total = as_index(total_qubits);
    py::object system_qubits = int_range(0, n_system), block_qubits = int_range(n_system, block_end);
    py::object select_qubits = int_range(block_end, total);
    // The state strings below start with the most significant bit, so the controls are listed from
    // the highest select qubit down: [5, 6] becomes [6, 5].
    py::object select_controls = slice_reversed(select_qubits);

    py::object circuit_class = global(names.Circuit);
    py::object lcu_circuit;
    // A circuit class that does not take a name is tried again without one. Other errors are
    // passed on unchanged.
    try {
        lcu_circuit = circuit_class(total_qubits, py::arg("name") = "LCUBlockEncoding");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        lcu_circuit = circuit_class(total_qubits);
    }
    py::object append = get_attr(lcu_circuit, names.append);
    append(prepare[1], new_list(select_qubits));
    // Pads each state to one digit per select qubit: m = 2 gives the format "02b", so term 1
    // becomes "01" and term 2 becomes "10".
    py::object spec = own(PyUnicode_FromFormat("0%Sb", own(PyObject_Str(m.ptr())).ptr()));
    Py_ssize_t local = 0;
    // `local` numbers the selected terms from 0, in the order their coefficients were passed to
    // the auxiliary. If terms 0, 2 and 3 are kept, they get states 00, 01 and 10; using the
    // original indices would pair terms with the wrong coefficients.
    for (Py_ssize_t i : selected) {
        py::object circuit = item(lists[0], i);
        // A term takes only the first ancillas of the shared register: one with a count of 1 uses
        // qubit 3 out of 3 and 4 and leaves the other alone.
        py::object cut = own(PySlice_New(nullptr, item(lists[2], i).ptr(), nullptr));
        py::object ancilla_qubits = own(PyObject_GetItem(block_qubits.ptr(), cut.ptr()));
        py::object qubit_map = own(PySequence_Concat(system_qubits.ptr(), ancilla_qubits.ptr()));
        py::object k = own(PyLong_FromSsize_t(local++));
        py::object state = own(PyObject_Format(k.ptr(), spec.ptr()));
        append(circuit, qubit_map, py::arg("control") = select_controls, py::arg("control_state") = state);
    }
    // Has to follow every controlled term; it acts on the same select qubits as the opening
    // circuit.
    append(prepare_t[1], new_list(select_qubits));

    // The maximum of an empty list would raise, so an operator without system qubits starts at 0.
    // Otherwise the ancillas begin above the highest target: reference [0, 1, 4] with 4 ancillas
    // in total gives qubits 5 to 8. The ancilla placements of the original terms are not reused.
    py::object start = n_system == 0 ? own(PyLong_FromLong(0))
                                     : own(PyNumber_Add(builtins_max(reference).ptr(), own(PyLong_FromLong(1)).ptr()));
    py::object stop = own(PyNumber_Add(start.ptr(), total_ancilla.ptr()));
    py::object ancilla_target = new_list(own(PyObject_CallFunctionObjArgs(
        reinterpret_cast<PyObject*>(&PyRange_Type), start.ptr(), stop.ptr(), nullptr)));
    // The order is that of `term_names`, which `make_single` uses to label the values.
    py::handle values[6] = {lcu_circuit, prepare[2], total_ancilla, total_qubits, reference, ancilla_target};
    return make_single(values);
}

py::object block_lcu(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BlockEncodingOperator.lcu", {"control_state_endian"}, 1, 0);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    static PyObject* big = interned("big");
    static PyObject* to_lcu = interned("to_lcu");
    // Leaving the argument out is accepted, but an explicit None is not: it is compared with "big"
    // like any other value and refused.
    if (v[0] != nullptr && !equals(v[0], big)) {
        py::object shown = own(PyObject_Repr(v[0]));
        raise_text(PyExc_ValueError, join_texts({py::str("Unsupported control_state_endian: "), shown,
                                                 py::str(". Only 'big' is supported.")}));
    }
    return own(PyObject_CallMethodNoArgs(self.ptr(), to_lcu));
}

}  // namespace

// Attaches the functions above to a new class derived from `base`. The properties are read through
// `single_entry`, so on an operator with zero or several terms they raise instead of picking one;
// `circuit` and `gate_sequence` read the same list. Their names differ from those of the six list
// attributes, which the constructor must be able to set.
py::object make_block_encoding_operator(py::module_& m, py::handle base) {
    objmod::class_builder b(m, "BlockEncodingOperator", block_doc, py::make_tuple(base));
    b.init<&block_init>("Store the six term lists; the target lists are copied, then everything is checked.")
        .c_method<&block_check_lengths>("__check_lengths__", "Check that the six term lists agree term by term.")
        .c_method<&block_add>("__add__", "Return the formal sum: the terms of both operands.")
        .c_method<&block_sub>("__sub__", "Return the formal difference: the other operand's factors negated.")
        .c_method<&block_mul>("__mul__", "Return the operator with every factor multiplied by a scalar.")
        .c_method<&block_rmul>("__rmul__", "Return the operator with every factor multiplied by a scalar.")
        .c_method<&block_dagger>("dagger", "Return the adjoint: adjoint circuits, conjugate factors.")
        .c_method<&block_data>("data", "Return None, the single term's four values, or the six lists.")
        .c_method<&block_get_circuit>("get_circuit", "Return the single term's circuit.")
        .c_method<&block_get_block_encoding>("get_block_encoding",
                                             "Return (circuit, factor, ancilla, qubit_number) of the single term.")
        .c_method<&block_append_to>("append_to", "Place the single term's circuit into `outer_circuit` and return it.")
        .c_method<&block_to_lcu>("to_lcu", "Combine the terms into one by a linear combination of unitaries.")
        .c_method<&block_lcu>("lcu", "Alias of to_lcu().")
        .c_method<&block_check_lcu>("__check_lcu_compatible__",
                                    "Check that the selected terms can share one system register.")
        .c_method<&block_check_single>("__check_single_operator__", "Require exactly one term.")
        .c_static_method<&block_circuit_dagger>("__circuit_dagger__",
                                                "Return the adjoint of a circuit (None for None).")
        .property("circuit", [](py::handle self) { return single_entry<&names_t::circuit_list>(self); },
                  "The single term's circuit.")
        .property("gate_sequence", [](py::handle self) { return single_entry<&names_t::circuit_list>(self); },
                  "The single term's circuit.")
        .property("factor", [](py::handle self) { return single_entry<&names_t::factor_list>(self); },
                  "The single term's factor.")
        .property("ancilla", [](py::handle self) { return single_entry<&names_t::ancilla_list>(self); },
                  "The single term's ancilla count.")
        .property("qubit_number", [](py::handle self) { return single_entry<&names_t::qubit_number_list>(self); },
                  "The single term's qubit count.")
        .property("target", [](py::handle self) { return single_entry<&names_t::target_list>(self); },
                  "The outer qubits of the single term's system qubits.")
        .property("ancilla_target",
                  [](py::handle self) { return single_entry<&names_t::ancilla_target_list>(self); },
                  "The outer qubits of the single term's ancillas.")
        .c_method<&block_repr>("__repr__");
    return b.type();
}

}  // namespace derivops
