// Construction, the classical record and the values read straight from the
// held state.

#include <cmath>

#include "call_args.hpp"
#include "density_sums.hpp"
#include "matrix_view.hpp"
#include "module_names.hpp"
#include "arg_kind.hpp"
#include "result_members.hpp"

namespace result {

namespace objmod = zelvane::objmod;

namespace {

// NumPy's dtype of complex64, made at start-up (a descriptor NumPy keeps for
// the life of the process).
PyObject* complex64_dtype = nullptr;

py::object dict_result(py::object value) { return objmod::expect_result(std::move(value), &PyDict_Type); }

// Copy-or-empty: a new dict with the entries of `value` (None: none).
py::object fresh_dict(py::handle value) {
    // None has to be tested first, since PyDict_GET_SIZE reads the object as a dict without
    // checking; the constructor has refused all other types by then. The copy is shallow: the
    // values are shared with the caller's dict.
    if (value.is_none() || PyDict_GET_SIZE(value.ptr()) == 0) return own(PyDict_New());
    return own(PyDict_Copy(value.ptr()));
}

void set(py::handle self, PyObject* name, py::handle value) {
    if (PyObject_SetAttr(self.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

// Looks np up in the module at each call, so a replaced np takes effect at once.
py::object numpy_function(PyObject* name) { return get(global(names().np), name); }

[[noreturn]] void non_positive_trace() {
    PyErr_SetString(PyExc_RuntimeError, "Cannot query a density matrix with non-positive trace.");
    throw py::error_already_set();
}

// PyObject_IsTrue returns -1 when the object raises, which would count as true without the check.
bool truth(py::handle value) {
    const int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// As in Python containers, identical objects count as equal without their own comparison being
// called.
bool compare(py::handle a, py::handle b, int op) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

}  // namespace

void init_result_object() {
    py::module_ np = py::module_::import("numpy");
    // release() keeps the reference for good. A static py::object would instead drop it at process
    // exit, when the interpreter may already be gone.
    complex64_dtype = np.attr("dtype")(np.attr("complex64")).release().ptr();
}

void result_init(PyObject* self, call_args args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature signature(
        "DensityMatrixResult.__init__",
        {"backend_state", "classical_results_map", "counts", "shots", "classical_registers"}, 5, 1);
    PyObject* values[5];
    signature.bind(args, nargs, kwnames, values);
    // An omitted optional argument leaves a null entry. Omitted dicts become None here, and an
    // omitted shots becomes 1 below.
    PyObject* none = Py_None;
    PyObject* results_map = values[1] ? values[1] : none;
    PyObject* counts_arg = values[2] ? values[2] : none;
    PyObject* registers = values[4] ? values[4] : none;

    // All conversions and checks come before the first slot is set, so a refused call to __init__
    // on an existing instance leaves its old values in place.
    py::object shots_value = values[3] ? objmod::int_arg(values[3], "shots") : own(PyLong_FromLong(1));
    using objmod::subclass_note;
    objmod::require_exact(results_map, &PyDict_Type, "classical_results_map", objmod::or_none,
                          subclass_note::sentence);
    objmod::require_exact(counts_arg, &PyDict_Type, "counts", objmod::or_none, subclass_note::sentence);
    objmod::require_exact(registers, &PyDict_Type, "classical_registers", objmod::or_none, subclass_note::sentence);
    // Subclasses of the state class are accepted, unlike those of dict above. The error case needs
    // its own test, because -1 would otherwise pass as true.
    const int is_state = PyObject_IsInstance(values[0], global(names().DensityMatrixState).ptr());
    if (is_state < 0) throw py::error_already_set();
    if (!is_state) throw py::type_error("backend_state must be a DensityMatrixState.");

    set(self, names()._backend_state, values[0]);
    set(self, names()._classical_results_map, fresh_dict(results_map));
    set(self, names()._counts, fresh_dict(counts_arg));
    set(self, names()._shots, shots_value);
    set(self, names()._classical_registers, registers);
}

py::object backend_state(py::handle self) { return get(self, names()._backend_state); }

py::object classical_results_map(py::handle self) { return dict_result(get(self, names()._classical_results_map)); }

py::object counts(py::handle self) { return dict_result(get(self, names()._counts)); }

void set_counts(py::handle self, py::handle value) {
    // None is refused here, and the given dict itself is stored, whereas the constructor stores a
    // copy.
    objmod::require_exact(value, &PyDict_Type, "value", false, objmod::subclass_note::sentence);
    set(self, names()._counts, value);
}

py::object shots(py::handle self) { return objmod::int_result(get(self, names()._shots)); }

void set_shots(py::handle self, py::handle value) { set(self, names()._shots, objmod::int_arg(value, "value")); }

py::object classical_registers(py::handle self) { return dict_result(get(self, names()._classical_registers)); }

void set_classical_registers(py::handle self, py::handle value) { set(self, names()._classical_registers, value); }

// Calls to_numpy again at each read, so the queries below fetch the matrix once and keep it in a
// local variable while they use its memory.
py::object state(py::handle self) { return call_method0(get(self, names().backend_state), names().to_numpy); }

py::object num_qubits(py::handle self) {
    return objmod::int_result(get(get(self, names().backend_state), names().num_qubits));
}

// Sums natively when view_matrix accepts the matrix, and otherwise leaves the work to NumPy; both
// paths return a Python complex.
py::object trace(py::handle self) {
    py::object matrix = get(self, names().state);
    matrix_view view;
    if (view_matrix(matrix, view)) {
        complex_sum t = trace_sum(view);
        // Rounds the double sum to the precision of the elements: 0.1 becomes 0.10000000149011612.
        if (view.single) t = {static_cast<float>(t.re), static_cast<float>(t.im)};
        return own(PyComplex_FromDoubles(t.re, t.im));
    }
    py::object value = numpy_function(names().trace)(matrix);
    // Converting gives an exact complex. NumPy's complex128 scalar is a subclass and would miss
    // the PyComplex_CheckExact branch in positive_trace.
    return own(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyComplex_Type), value.ptr()));
}

// For the diagonal matrix with entries 0.5 and 0.5 this is 0.25 + 0.25 = 0.5. Doubling every
// element makes the result four times as large.
py::object purity(py::handle self) {
    py::object matrix = get(self, names().state);
    matrix_view view;
    if (view_matrix(matrix, view)) {
        double p = square_sum(view);
        if (view.single) p = static_cast<float>(p);
        return own(PyFloat_FromDouble(p));
    }
    py::object magnitudes = numpy_function(names().abs)(matrix);
    py::object squares = own(PyNumber_Power(magnitudes.ptr(), py::int_(2).ptr(), Py_None));
    py::object total = numpy_function(names().sum)(squares);
    py::object real = numpy_function(names().real)(total);
    return own(PyNumber_Float(real.ptr()));
}

// Supplies the divisor of the probability queries. It raises RuntimeError rather than return zero,
// a negative number, NaN or infinity.
py::object positive_trace(py::handle self, call_args args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature signature("DensityMatrixResult._positive_trace", {}, 0, 0);
    signature.bind(args, nargs, kwnames, nullptr);
    py::object t = get(self, names().trace);
    py::object dtype = get(get(self, names().backend_state), names().dtype);
    // The allowed imaginary part depends on the dtype of the backend state, not of the matrix. A
    // trace of 1 + 1e-8j passes for complex64 but fails for any other dtype.
    const double tolerance = compare(dtype, complex64_dtype, Py_EQ) ? 1e-6 : 1e-12;
    if (PyComplex_CheckExact(t.ptr())) {
        const Py_complex c = PyComplex_AsCComplex(t.ptr());
        // A NaN imaginary part fails the test as well.
        if (!(std::fabs(c.imag) <= tolerance) || !std::isfinite(c.real) || c.real <= 0.0) non_positive_trace();
        return own(PyFloat_FromDouble(c.real));
    }
    // Reached when an overriding trace returns something other than an exact complex. The same
    // tests are then made through Python operations, and a NaN imaginary part again fails the
    // comparison.
    py::object magnitude = own(PyNumber_Absolute(get(t, names().imag).ptr()));
    if (!compare(magnitude, py::float_(tolerance), Py_LE)) non_positive_trace();
    py::object real = get(t, names().real);
    // Needed besides the sign test below, which NaN and positive infinity would both pass.
    if (!truth(numpy_function(names().isfinite)(real))) non_positive_trace();
    if (compare(real, py::int_(0), Py_LE)) non_positive_trace();
    return own(PyNumber_Float(real.ptr()));
}

py::object result_repr(py::handle self, call_args args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature signature("DensityMatrixResult.__repr__", {}, 0, 0);
    signature.bind(args, nargs, kwnames, nullptr);
    // Taken from the actual type, so a subclass shows its own name.
    py::object name = own(PyType_GetName(Py_TYPE(self.ptr())));
    py::object held = own(PyObject_Repr(get(self, names().backend_state).ptr()));
    return own(PyUnicode_FromFormat("%U(backend_state=%U)", name.ptr(), held.ptr()));
}

}  // namespace result
