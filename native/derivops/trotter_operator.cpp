// TrotterOperator: an operator held as parallel lists of circuit factories,
// angles and target qubits, combined by list operations and turned into
// circuits on demand.

#include "class_builder.hpp"
#include "derivops.hpp"

namespace derivops {

namespace {

constexpr const char* trotter_doc =
    "Quantum differential operator represented by a Trotter decomposition.\n"
    "\n"
    "Attributes:\n"
    "    H1_list: circuit factories of the Hermitian part of each term (None where a\n"
    "        term has none).\n"
    "    H2_list: circuit factories of the skew-Hermitian part of each term (or None).\n"
    "    theta_list: rotation angle of each term.\n"
    "    target_list: qubits each term acts on.";

constexpr const char* get_circuit_doc = "Build a scaled composite circuit from the operator lists.";

// The order matches the constructor's parameters, so index i means the same list in trotter_init,
// trotter_add and make_operator. The array is filled on the first call, which must come after
// init_names.
PyObject* const* list_names() {
    static PyObject* order[4] = {names.H1_list, names.H2_list, names.theta_list, names.target_list};
    return order;
}

// TrotterOperator(h1, h2, theta, target), the class as the module names it now.
py::object make_operator(py::handle h1, py::handle h2, py::handle theta, py::handle target) {
    // The type of self is not used: a sum or scaling of TDiff objects gives a TrotterOperator,
    // whose constructor takes four lists, whereas TDiff's takes a grid description.
    py::object cls = global(names.TrotterOperator);
    PyObject* args[4] = {h1.ptr(), h2.ptr(), theta.ptr(), target.ptr()};
    return own(PyObject_Vectorcall(cls.ptr(), args, 4, nullptr));
}

// The given objects are stored without copying, so a caller's list stays shared with the operator.
// Omitted and None arguments each get a fresh list. Lengths are not compared here, though the
// other methods treat the lists as parallel.
void trotter_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("TrotterOperator.__init__",
                                            {"H1_list", "H2_list", "theta_list", "target_list"}, 4, 0);
    PyObject* v[4];
    sig.bind(args, nargs, kwnames, v);
    for (int i = 0; i < 4; ++i) {
        py::object value = (v[i] == nullptr || v[i] == Py_None) ? own(PyList_New(0)) : borrow(v[i]);
        set_attr(self, list_names()[i], value);
    }
}

py::object trotter_add(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("TrotterOperator.__add__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    assert_instance(v[0], global(names.TrotterOperator));
    py::object joined[4];
    for (int i = 0; i < 4; ++i) {
        py::object mine = get_attr(self, list_names()[i]);
        py::object theirs = get_attr(v[0], list_names()[i]);
        // List addition creates a new list, self's terms first, and leaves both operands
        // unchanged. Operators of 3 and 2 terms give 5. If the lists of self differed in length,
        // other's terms would lose their alignment.
        joined[i] = own(PyNumber_Add(mine.ptr(), theirs.ptr()));
    }
    return make_operator(joined[0], joined[1], joined[2], joined[3]);
}

py::object trotter_sub(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("TrotterOperator.__sub__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    assert_instance(v[0], global(names.TrotterOperator));
    // The difference is self + other.dagger(). For angles [a, b] and [c, d] the result has [a, b,
    // -d, -c], because dagger reverses the terms as well as negating their angles.
    py::object adjoint = own(PyObject_CallMethodNoArgs(v[0], names.dagger));
    return own(PyNumber_Add(self.ptr(), adjoint.ptr()));
}

// Scales just the angles. The result receives the same factory and target list objects as self, so
// changing one of those lists in place shows in both operators. A list as factor, for example,
// raises a TypeError ending in "got <class 'list'>".
py::object scaled(PyObject* self, PyObject* s, bool scalar_first) {
    if (!np_isscalar(s)) {
        py::object type = borrow(reinterpret_cast<PyObject*>(Py_TYPE(s)));
        raise_text(PyExc_TypeError,
                   join_texts({py::str("TrotterOperator multiplication only supports scalar scaling, got "),
                               py::str(type)}));
    }
    py::object angles = get_attr(self, names.theta_list);
    py::object out = own(PyList_New(0));
    py::object it = own(PyObject_GetIter(angles.ptr()));
    while (PyObject* theta = PyIter_Next(it.ptr())) {
        py::object t = own(theta);
        // Keeps the operand order of the Python expression, which matters when s or theta is a
        // type with its own multiplication.
        list_append(out, own(scalar_first ? PyNumber_Multiply(s, theta) : PyNumber_Multiply(theta, s)));
    }
    // The loop also ends when the iterator fails, so a pending exception has to be raised before
    // the shortened list is used.
    if (PyErr_Occurred()) throw py::error_already_set();
    // Separate statements: the reads may run code, and run in this order.
    py::object h1 = get_attr(self, names.H1_list);
    py::object h2 = get_attr(self, names.H2_list);
    py::object targets = get_attr(self, names.target_list);
    return make_operator(h1, h2, out, targets);
}

py::object trotter_mul(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("TrotterOperator.__mul__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    return scaled(self.ptr(), v[0], false);
}

py::object trotter_rmul(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("TrotterOperator.__rmul__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    return scaled(self.ptr(), v[0], true);
}

// The adjoint of a product is the product of the adjoints in reverse order, so all four lists are
// reversed and the angles negated: [0.5, 2.0] becomes [-2.0, -0.5]. The factories themselves stay
// as they are. Reversal keeps the terms aligned just when the lists have equal length.
py::object trotter_dagger(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("TrotterOperator.dagger", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    py::object h1 = slice_reversed(get_attr(self, names.H1_list));
    py::object h2 = slice_reversed(get_attr(self, names.H2_list));
    py::object reversed_angles = slice_reversed(get_attr(self, names.theta_list));
    py::object angles = own(PyList_New(0));
    py::object it = own(PyObject_GetIter(reversed_angles.ptr()));
    while (PyObject* theta = PyIter_Next(it.ptr())) {
        py::object t = own(theta);
        list_append(angles, own(PyNumber_Negative(theta)));
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object targets = slice_reversed(get_attr(self, names.target_list));
    return make_operator(h1, h2, angles, targets);
}

// One circuit from the factories of one part, each called with
// param * theta and appended on its term's targets; None when nothing was
// appended.
py::object get_circuit(py::handle param, py::handle factories, py::handle angles, py::handle targets) {
    py::object max = py::module_::import("builtins").attr("max");
    py::list largest;
    // The circuit is as wide as the highest target index plus one: targets (0, 1) and (2, 3) give
    // 4 qubits. Terms whose factory is None count as well. targets is walked again below, so it
    // must be a sequence and not a one-shot iterator. Without any terms, max raises ValueError.
    for (py::handle t : targets) largest.append(max(t));
    py::object one = own(PyLong_FromLong(1));
    py::object n = own(PyNumber_Add(max(largest).ptr(), one.ptr()));
    py::object circuit = global(names.Circuit)(n, py::arg("name") = "Differential");
    py::object f_it = own(PyObject_GetIter(factories.ptr()));
    py::object a_it = own(PyObject_GetIter(angles.ptr()));
    py::object t_it = own(PyObject_GetIter(targets.ptr()));
    // Steps through the three lists as Python's zip does, ending at the shortest one. A null item
    // may also mean a failed iterator, which the check after the loop picks up.
    for (;;) {
        PyObject* f = PyIter_Next(f_it.ptr());
        if (f == nullptr) break;
        py::object factory = own(f);
        PyObject* a = PyIter_Next(a_it.ptr());
        if (a == nullptr) break;
        py::object theta = own(a);
        PyObject* t = PyIter_Next(t_it.ptr());
        if (t == nullptr) break;
        py::object target = own(t);
        // Skips after all three iterators have advanced; testing earlier would pair the next
        // factory with this term's angle and target.
        if (factory.is_none()) continue;
        // With param 0.1 and theta 4.0 the factory is called with 0.4.
        py::object angle = own(PyNumber_Multiply(param.ptr(), theta.ptr()));
        py::object sub = own(PyObject_CallOneArg(factory.ptr(), angle.ptr()));
        // Read for each placement: a circuit needs no append while every factory is None.
        own(PyObject_CallMethodObjArgs(circuit.ptr(), names.append, sub.ptr(), target.ptr(), nullptr));
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    // Evaluates circuit.data().data() and uses the length of the result to tell whether anything
    // was placed. Callers must be ready for None, for example when a part consists of None entries
    // alone.
    py::object ops = get_attr(own(PyObject_CallMethodNoArgs(circuit.ptr(), names.data)), names.data)();
    if (length(ops) == 0) return py::none();
    return circuit;
}

// The builders data() hands out: bound to (operator, part) through their
// C-level self, reading the operator's lists at each call.
template <int Part>
PyObject* builder_entry(PyObject* bound, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // CPython calls this function directly, and a C++ exception must not unwind through the
    // interpreter, so the whole body runs inside call_guarded.
    return objmod::call_guarded([&]() -> PyObject* {
        static const objmod::call_signature sig(Part == 0 ? "TrotterOperator.data.<locals>.H1_circuit"
                                                          : "TrotterOperator.data.<locals>.H2_circuit",
                                                {"param"}, 1, 1, false);
        PyObject* v[1];
        sig.bind(args, nargs, kwnames, v);
        // The tuple holds just the operator, while the part is fixed by the template argument. The
        // reference is borrowed; the function object owns the tuple and so keeps the operator
        // alive during the call.
        PyObject* op = PyTuple_GET_ITEM(bound, 0);
        py::object factories = get_attr(op, Part == 0 ? names.H1_list : names.H2_list);
        py::object angles = get_attr(op, names.theta_list);
        py::object targets = get_attr(op, names.target_list);
        // release() hands the reference to the interpreter, which expects a new one from this
        // entry.
        return get_circuit(v[0], factories, angles, targets).release().ptr();
    });
}

template <int Part>
py::object make_builder(PyObject* op) {
    // Static because the function object keeps a pointer to the definition instead of a copy. Each
    // Part has its own instance. The flags must agree with builder_entry's parameters, since the
    // cast hides any mismatch from the compiler.
    static PyMethodDef def = {Part == 0 ? "H1_circuit" : "H2_circuit",
                              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&builder_entry<Part>)),
                              METH_FASTCALL | METH_KEYWORDS, get_circuit_doc};
    // Owns a reference to the operator, so a builder remains usable after the caller has dropped
    // the operator itself.
    py::object bound = py::make_tuple(borrow(op));
    return own(PyCFunction_New(&def, bound.ptr()));
}

py::object trotter_data(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("TrotterOperator.data", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    // No circuit is built yet. Because the builders read the lists when called, later changes to
    // the operator's attributes still take effect.
    return py::make_tuple(make_builder<0>(self.ptr()), make_builder<1>(self.ptr()));
}

py::object trotter_repr(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("TrotterOperator.__repr__", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    // Counts the entries of H1_list, None placeholders included; three terms print as
    // "<TrotterOperator number of differential operators=3 >".
    py::object count = own(PyLong_FromSsize_t(length(get_attr(self, names.H1_list))));
    return join_texts({py::str("<TrotterOperator number of differential operators="), count, py::str(" >")});
}

}  // namespace

py::object make_trotter_operator(py::module_& m, py::handle base) {
    objmod::class_builder b(m, "TrotterOperator", trotter_doc, py::make_tuple(base));
    b.init<&trotter_init>("Store the four term lists as given; a list left out starts empty.")
        .c_method<&trotter_add>("__add__",
                                   "Return a new operator whose term lists are the concatenation of both operands.")
        .c_method<&trotter_sub>("__sub__", "Return a new operator representing the difference via :meth:`dagger`.")
        .c_method<&trotter_mul>("__mul__", "Scale all rotation angles by a scalar factor.")
        .c_method<&trotter_rmul>("__rmul__", "Right-multiply: scale all rotation angles by a scalar factor.")
        .c_method<&trotter_dagger>("dagger", "Return the Hermitian conjugate (time-reversed) operator.")
        .c_method<&trotter_data>("data",
                                    "Return callable circuit factories for the Hermitian and skew-Hermitian parts.")
        .c_method<&trotter_repr>("__repr__");
    return b.type();
}

}  // namespace derivops
