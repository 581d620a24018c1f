// BDiff: the block encoding of a central difference of order 0 to 4, one
// term placed on target and ancilla qubits of an outer circuit.

#include "class_builder.hpp"
#include "derivops.hpp"
#include "interned.hpp"

namespace derivops {

using objmod::interned;

namespace {

// Turns a handful of constructor arguments into an operator that holds exactly one term.
// `bdiff_init` drives the work: it calls the validators and the central builder by name on the
// instance, so a subclass can replace any of them, then settles the two qubit lists and hands six
// one-entry lists to the base initializer. `make_bdiff` has to run before the first instance is
// made, because it fills `bdiff_class`, which that last step needs. Circuits and derivative
// factories are looked up as globals at call time.
constexpr const char* bdiff_doc =
    "Block-encoded central finite-difference operator.\n"
    "\n"
    "One block-encoding term of the central difference of order 0 to 4 on the\n"
    "grid of n qubits spaced dx apart, with Dirichlet, periodic or Neumann ends;\n"
    "order 0 is the identity (an empty circuit). The system qubits land on\n"
    "`target` (default 0 .. n - 1) and the ancillas on `ancilla_target`\n"
    "(default: just above the highest target qubit).";

// The signature passed in must name one required parameter: `v` has a single slot, and it is read
// without a null test.
py::object static_arg(const objmod::call_signature& sig, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    return borrow(v[0]);
}

py::object bdiff_validate_n(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BDiff.__validate_n__", {"n"}, 1, 1, false);
    py::object n = static_arg(sig, args, nargs, kwnames);
    // Subclasses of int pass, so True counts as 1, while 4.0 or a NumPy integer is refused even
    // though its value is whole.
    if (!PyLong_Check(n.ptr())) raise(PyExc_TypeError, "n should be an integer.");
    py::object zero = own(PyLong_FromLong(0));
    // The comparison stays between Python objects, so an n too large for a machine word cannot
    // overflow here.
    if (truth(own(PyObject_RichCompare(n.ptr(), zero.ptr(), Py_LE)))) raise(PyExc_ValueError, "n should be positive.");
    return n;
}

py::object bdiff_validate_dx(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BDiff.__validate_dx__", {"dx"}, 1, 1, false);
    py::object dx = static_arg(sig, args, nargs, kwnames);
    // None is caught ahead of the scalar test so that a forgotten spacing gives a ValueError with
    // a usage example instead of a TypeError.
    if (dx.is_none()) raise(PyExc_ValueError, "dx should be provided explicitly. Example: BDiff(n=4, dx=0.01, order=1).");
    if (!np_isscalar(dx)) raise(PyExc_TypeError, "dx should be a scalar.");
    // `not dx > 0` rather than `dx <= 0`, so that a NaN is refused too.
    py::object zero = own(PyLong_FromLong(0));
    if (!truth(own(PyObject_RichCompare(dx.ptr(), zero.ptr(), Py_GT)))) raise(PyExc_ValueError, "dx should be positive.");
    return dx;
}

py::object bdiff_normalize_boundary(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BDiff.__normalize_boundary__", {"boundary"}, 1, 1, false);
    py::object boundary = static_arg(sig, args, nargs, kwnames);
    py::object lowered = own(PyObject_CallMethodNoArgs(boundary.ptr(), names.lower));
    // For a string this is a substring test, so "Homogeneous Dirichlet" is accepted as Dirichlet.
    // The two other kinds must match in full once lowered: "Periodic" passes, "periodic ends" does
    // not.
    const int has = PySequence_Contains(lowered.ptr(), names.dirichlet);
    if (has < 0) throw py::error_already_set();
    if (has) return borrow(names.dirichlet);
    if (equals(lowered, names.periodic)) return borrow(names.periodic);
    if (equals(lowered, names.neumann)) return borrow(names.neumann);
    raise_text(PyExc_ValueError, join_texts({py::str("Unsupported boundary: "), own(PyObject_Str(boundary.ptr()))}));
}

// Returns the four values of a term in the order `bdiff_init` unpacks them: circuit, factor,
// ancilla count, qubit count. Only n and dx are required; order falls back to 1 and boundary to
// Dirichlet.
py::object bdiff_build_central(py::handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BDiff.__build_central__", {"n", "dx", "order", "boundary"}, 4, 2);
    PyObject* v[4];
    sig.bind(args, nargs, kwnames, v);
    py::object order = v[2] ? borrow(v[2]) : own(PyLong_FromLong(1));
    py::object boundary = v[3] ? borrow(v[3]) : borrow(names.dirichlet);
    // The result indexes a table of five entries below, so it has to lie between 0 and 4.
    const int chosen = central_order(order, "Central difference block-encoding of order ");
    // The identity needs neither dx nor boundary: n = 3 gives an empty circuit on 3 qubits, factor
    // 1, no ancilla and qubit count 3.
    if (chosen == 0) {
        py::object circuit = global(names.Circuit)(borrow(v[0]));
        return py::make_tuple(circuit, 1, 0, borrow(v[0]));
    }
    // Slot 0 is null and must stay unreachable; the return above takes care of order 0.
    PyObject* const factories[5] = {nullptr, names.first_order_derivative_block, names.second_order_derivative_block,
                                    names.third_order_derivative_block, names.fourth_order_derivative_block};
    return global(factories[chosen])(borrow(v[0]), borrow(v[1]), boundary);
}

PyObject* bdiff_class = nullptr;  // held for the life of the process

// Attributes are stored as soon as they are known and the qubit checks follow, so a call that
// raises late leaves a partly filled instance behind. The base initializer runs last, once all six
// values of the term are settled.
void bdiff_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig(
        "BDiff.__init__", {"n", "dx", "order", "scheme", "boundary", "target", "ancilla_target"}, 7, 2);
    static PyObject* validate_n = interned("__validate_n__");
    static PyObject* validate_dx = interned("__validate_dx__");
    static PyObject* normalize_boundary = interned("__normalize_boundary__");
    static PyObject* n_name = interned("n");
    static PyObject* dx_name = interned("dx");
    static PyObject* order_name = interned("order");
    static PyObject* scheme_name = interned("scheme");
    static PyObject* boundary_name = interned("boundary");
    PyObject* v[7];
    sig.bind(args, nargs, kwnames, v);
    py::object order = v[2] ? borrow(v[2]) : own(PyLong_FromLong(1));
    py::object scheme = v[3] ? borrow(v[3]) : borrow(names.central);
    py::object boundary_arg = v[4] ? borrow(v[4]) : borrow(names.dirichlet);

    // The value returned by the validator, not the raw argument, is used from here on, so an
    // override may convert it.
    py::object n = own(PyObject_CallMethodOneArg(self, validate_n, v[0]));
    set_attr(self, n_name, n);
    set_attr(self, dx_name, own(PyObject_CallMethodOneArg(self, validate_dx, v[1])));
    set_attr(self, order_name, order);
    set_attr(self, scheme_name, scheme);
    set_attr(self, boundary_name, own(PyObject_CallMethodOneArg(self, normalize_boundary, boundary_arg.ptr())));

    // None and a missing argument mean the same: qubits 0 to n - 1. For n = 3 that is range(3),
    // made into the list [0, 1, 2] below.
    py::object target = (v[5] == nullptr || v[5] == Py_None)
                            ? own(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), n.ptr()))
                            : borrow(v[5]);
    target = new_list(target);
    py::object count = own(PyLong_FromSsize_t(length(target)));
    if (!equals(count, n)) {
        raise_text(PyExc_ValueError, join_texts({py::str("target should contain exactly "), own(PyObject_Str(n.ptr())),
                                                 py::str(" qubits.")}));
    }
    // A set drops repeats, so a smaller set reveals them: [0, 1, 1] has length 3 but a set of size
    // 2.
    if (PySet_GET_SIZE(own(PySet_New(target.ptr())).ptr()) < length(target)) {
        raise(PyExc_ValueError, "target contains duplicated qubits.");
    }
    // The scheme is examined only after the target checks, so when both are wrong the target error
    // is the one reported.
    if (!equals(scheme, names.central)) {
        raise_text(PyExc_ValueError, join_texts({py::str("Unsupported scheme: "), own(PyObject_Str(scheme.ptr()))}));
    }
    py::object build = get_attr(self, names.build_central);
    // dx and boundary are read back from the instance, which holds their validated forms; the raw
    // boundary may still be in mixed case.
    py::object built = build(py::arg("n") = n, py::arg("dx") = get_attr(self, dx_name), py::arg("order") = order,
                             py::arg("boundary") = get_attr(self, boundary_name));
    std::vector<py::object> term = unpack(built, 4);
    py::object ancilla = term[2];

    py::object ancilla_target;
    if (v[6] == nullptr || v[6] == Py_None) {
        // With no ancillas there is nothing to place, and the list stays empty.
        if (equals_int(ancilla, 0)) {
            ancilla_target = own(PyList_New(0));
        } else {
            py::object builtins_max = py::module_::import("builtins").attr("max");
            py::object one = own(PyLong_FromLong(1));
            // Starting above the highest target keeps the default ancillas disjoint from the
            // targets, even when these have gaps: target [0, 1, 4] with 2 ancillas gives range(5,
            // 7), that is qubits 5 and 6. The maximum exists because target holds n entries and n
            // is positive.
            py::object start = own(PyNumber_Add(builtins_max(target).ptr(), one.ptr()));
            py::object stop = own(PyNumber_Add(start.ptr(), ancilla.ptr()));
            ancilla_target = own(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyRange_Type), start.ptr(),
                                                              stop.ptr(), nullptr));
        }
    } else {
        ancilla_target = borrow(v[6]);
    }
    ancilla_target = new_list(ancilla_target);
    py::object ancilla_count = own(PyLong_FromSsize_t(length(ancilla_target)));
    // This matters for a list given by the caller; the default range has the right length by
    // construction.
    if (!equals(ancilla_count, ancilla)) {
        raise_text(PyExc_ValueError, join_texts({py::str("ancilla_target should contain exactly "),
                                                 own(PyObject_Str(ancilla.ptr())), py::str(" qubits.")}));
    }
    if (PySet_GET_SIZE(own(PySet_New(ancilla_target.ptr())).ptr()) < length(ancilla_target)) {
        raise(PyExc_ValueError, "ancilla_target contains duplicated qubits.");
    }
    py::object common = own(PyNumber_And(own(PySet_New(target.ptr())).ptr(), own(PySet_New(ancilla_target.ptr())).ptr()));
    if (PySet_GET_SIZE(common.ptr()) > 0) raise(PyExc_ValueError, "target and ancilla_target should be disjoint.");

    py::dict kwargs;
    // The order of `values` must match that of `keys`, entry by entry.
    py::handle values[6] = {term[0], term[1], term[2], term[3], target, ancilla_target};
    PyObject* const keys[6] = {names.circuit_list,      names.factor_list, names.ancilla_list,
                               names.qubit_number_list, names.target_list, names.ancilla_target_list};
    for (int k = 0; k < 6; ++k) {
        py::list one;
        one.append(values[k]);
        kwargs[keys[k]] = one;
    }
    // BDiff itself is passed, not the type of `self`: starting from a subclass would lead back to
    // this same initializer.
    super_init(bdiff_class, self, py::tuple(), kwargs);
}

// The factor and ancilla shown are not stored by `bdiff_init`; they are read from the instance
// like the rest, so the base class has to provide them.
py::object bdiff_repr(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("BDiff.__repr__", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    auto text = [&](const char* name) { return own(PyObject_Str(self.attr(name).ptr())); };
    return join_texts({py::str("<BDiff order="), text("order"), py::str(", scheme="), text("scheme"),
                       py::str(", boundary="), text("boundary"), py::str(", n="), text("n"), py::str(", dx="),
                       text("dx"), py::str(", factor="), text("factor"), py::str(", ancilla="), text("ancilla"),
                       py::str(" >")});
}

}  // namespace

py::object make_bdiff(py::module_& m, py::handle family) {
    objmod::class_builder b(m, "BDiff", bdiff_doc, py::make_tuple(family));
    b.init<&bdiff_init>("Validate the arguments and build the single block-encoding term.")
        .c_method<&bdiff_build_central>("__build_central__",
                                        "Return (circuit, factor, ancilla, qubit_number) of the term of `order`.")
        .c_static_method<&bdiff_validate_n>("__validate_n__", "Return n, a positive int.")
        .c_static_method<&bdiff_validate_dx>("__validate_dx__", "Return dx, a positive scalar.")
        .c_static_method<&bdiff_normalize_boundary>("__normalize_boundary__",
                                                    "Return 'dirichlet', 'periodic' or 'neumann'.")
        .c_method<&bdiff_repr>("__repr__");
    py::object cls = b.type();
    // The extra reference keeps the raw pointer valid even if the module drops its own name for
    // the class.
    bdiff_class = cls.inc_ref().ptr();
    return cls;
}

}  // namespace derivops
