/*
 * Constructs a circuit executor and runs circuits on a device state, working on Python objects
 * throughout. Construction fills in defaults, runs the base initializer and stores the companion
 * module on the instance, where later calls read it. A run picks its starting state, either made
 * on the device or uploaded from a host array, then passes it with the gates to _execute_sequence
 * and wraps the returned pair. The steps are looked up on self, so a subclass can replace them.
 * set_default_dtype has to come before a construction that relies on the default.
 */
#include "executor.hpp"

#include "arg_kind.hpp"
#include "call_args.hpp"
#include "import_from.hpp"
#include "runner_globals.hpp"

namespace devrunner {

namespace objmod = zelvane::objmod;
using namespace pybind11::literals;

namespace {

PyObject* g_default_dtype = nullptr;

// A null slot means the argument was omitted, so an explicit None is kept and does not become the
// default: seed=None stays None, while a missing seed becomes 42.
py::object value_or(PyObject* given, py::object fallback) { return given != nullptr ? borrow(given) : fallback; }

// from zelvane_cu12 import cuvkern, with a missing companion reported as
// such (the import's own ImportError as the cause).
py::object import_companion() {
    try {
        return objmod::import_from(module_namespace(), "zelvane_cu12", "cuvkern");
    } catch (py::error_already_set& e) {
        // ModuleNotFoundError derives from ImportError and so matches too; other errors pass
        // through unchanged.
        if (!e.matches(PyExc_ImportError)) throw;
        e.restore();
    }
    // Fetching clears the error indicator, which must be empty when ImportError is called below,
    // and hands over owned references. Normalizing makes cause a real exception instance that can
    // be chained.
    PyObject *type, *cause, *tb;
    PyErr_Fetch(&type, &cause, &tb);
    PyErr_NormalizeException(&type, &cause, &tb);
    // The fetched traceback is separate from the exception; unless attached, the chained cause
    // would be shown without its origin.
    if (tb != nullptr) PyException_SetTraceback(cause, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    PyObject* error = PyObject_CallOneArg(
        PyExc_ImportError,
        py::str("CUDA backend requires zelvane-cu12. Install it with: pip install \"zelvane[cuda]\"").ptr());
    if (error == nullptr) {
        Py_DECREF(cause);
        throw py::error_already_set();
    }
    // PyException_SetContext and PyException_SetCause each steal a reference, and only one is
    // owned here, so a second is taken first.
    Py_INCREF(cause);
    PyException_SetContext(error, cause);
    PyException_SetCause(error, cause);  // also suppresses the context, as `raise ... from` does
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(error))), error, nullptr);
    throw py::error_already_set();
}

// self.cuvkern.DeviceState.zero_state(n, dtype=np.dtype(self.dtype).name, device=self.device)
py::object zero_device_state(py::handle self, py::handle n) {
    py::object make = py::getattr(self, "cuvkern").attr("DeviceState").attr("zero_state");
    py::object to_dtype = module_global(names.np).attr("dtype");
    // np.dtype gives equivalent inputs one spelling: the class np.complex64 and the string
    // "complex64" both yield "complex64".
    py::object dtype_name = to_dtype(py::getattr(self, "dtype")).attr("name");
    return make(n, "dtype"_a = dtype_name, "device"_a = py::getattr(self, "device"));
}

// a != b, as Python evaluates it.
bool differs(py::handle a, py::handle b) { return truth(own(PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE))); }

// A host state whose amplitude count is not 2**n would be uploaded as a
// state of another size than the circuit's.
void check_host_size(py::handle host_state, py::handle n) {
    py::object size = host_state.attr("size");
    // The shift is done on Python integers, so it does not wrap at 64 bits. For n = 3 it gives 8,
    // and a host state of 4 amplitudes is rejected.
    if (differs(size, own(PyNumber_Lshift(py::int_(1).ptr(), n.ptr())))) {
        PyErr_Format(PyExc_ValueError, "quantum_state must have 2**n amplitudes (n = %S), got %S.", n.ptr(),
                     size.ptr());
        throw py::error_already_set();
    }
}

}  // namespace

void set_default_dtype(py::handle dtype) {
    // Taking the new reference first keeps the object alive when it is the one already stored.
    Py_INCREF(dtype.ptr());
    Py_XDECREF(g_default_dtype);
    g_default_dtype = dtype.ptr();
}

void executor_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CuCircuitExecutor.__init__", {"backend", "device", "dtype", "seed"}, 4,
                                            0);
    PyObject* v[4];
    sig.bind(args, nargs, kwnames, v);
    py::object backend = value_or(v[0], py::str("cpp"));
    py::object device = value_or(v[1], py::str("gpu"));
    py::object dtype = value_or(v[2], borrow(g_default_dtype));
    py::object seed = value_or(v[3], py::int_(42));
    // None bypasses the integer conversion and reaches the base initializer as it is.
    if (!seed.is_none()) seed = objmod::int_arg(seed, "seed");
    objmod::require_exact(device, &PyUnicode_Type, "device", false, objmod::subclass_note::sentence);
    // super().__init__ of the class built here, whatever type(self) is.
    py::object base = own(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type),
                                                       executor_class().ptr(), self, nullptr));
    base.attr("__init__")("backend"_a = backend, "device"_a = device, "dtype"_a = dtype, "seed"_a = seed);
    // The import comes after the argument checks and the base initializer, so their errors are
    // reported ahead of a missing companion.
    py::object companion = import_companion();
    if (PyObject_SetAttrString(self, "cuvkern", companion.ptr()) < 0) throw py::error_already_set();
}

py::object executor_run(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CuCircuitExecutor.run",
                                            {"circuit", "quantum_state", "skip_measurements"}, 2, 1);
    PyObject* v[3];
    sig.bind(args, nargs, kwnames, v);
    py::handle circuit = v[0];
    py::object quantum_state = value_or(v[1], py::none());
    py::object skip = value_or(v[2], py::bool_(false));
    py::handle me = self;

    py::object gate_sequence = circuit.attr("gate_sequence").attr("data")();
    py::object n = circuit.attr("get_num_qubits")();
    py::object device_state;
    if (quantum_state.is_none()) {
        device_state = zero_device_state(me, n);
    } else {
        py::object convert = module_global(names.np).attr("ascontiguousarray");
        // Converted before the zero-state test, so that the test and the upload see the same
        // contiguous array in the executor's dtype.
        py::object host_state = convert(quantum_state, "dtype"_a = me.attr("dtype"));
        // A host array that merely spells out the starting state is not uploaded; the state is
        // made on the device instead. is_zero_state itself demands 2**n amplitudes before it
        // answers true, so the size check is left to the other branch.
        if (truth(me.attr("_is_zero_state")(host_state, n))) {
            device_state = zero_device_state(me, n);
        } else {
            check_host_size(host_state, n);
            py::object upload = me.attr("cuvkern").attr("DeviceState").attr("from_numpy");
            device_state = upload(n, host_state, "device"_a = me.attr("device"), "use_pinned_host"_a = true);
        }
    }
    py::object outcome = me.attr("_execute_sequence")(gate_sequence, device_state, "skip_measurements"_a = skip);
    auto [state, cl_map] = unpack_pair(outcome);
    return module_global(names.ExecutionResult)("backend_state"_a = state, "classical_results_map"_a = cl_map);
}

py::object execute_sequence(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CuCircuitExecutor._execute_sequence",
                                            {"gate_sequence", "device_state", "skip_measurements"}, 2, 2);
    PyObject* v[3];
    sig.bind(args, nargs, kwnames, v);
    py::object skip = value_or(v[2], py::bool_(false));
    // Only AttributeError means absent; any other error of a read propagates.
    for (PyObject* name : {names.n, names.to_numpy}) {
        PyObject* found = nullptr;
        // The lookup gives 1 for found, 0 for absent and -1 for an error, and leaves found null
        // unless it gives 1. Only presence matters, so the value is dropped at once.
        const int has = _PyObject_LookupAttr(v[1], name, &found);
        Py_XDECREF(found);
        if (has < 0) throw py::error_already_set();
        if (has == 0) raise(PyExc_TypeError, "CuCircuitExecutor._execute_sequence expects cuvkern.DeviceState.");
    }
    return py::handle(self).attr("_execute_sequence_double_buffered")(borrow(v[0]), borrow(v[1]),
                                                                      "skip_measurements"_a = skip);
}

// Tests run from cheap to costly, and the first failure decides. With n = 2, [1, 0, 0, 0] passes,
// [0, 1, 0, 0] fails on its first amplitude and a 2x2 array fails on ndim although its size is 4.
// The comparison is exact, so [-1, 0, 0, 0] is not a zero state.
py::object is_zero_state(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CuCircuitExecutor._is_zero_state", {"host_state", "n"}, 2, 2);
    PyObject* v[2];
    sig.bind(args, nargs, kwnames, v);
    py::handle host_state = v[0];
    py::object one = py::int_(1);
    // Each comparison evaluates its left side first, as Python does.
    if (differs(host_state.attr("ndim"), one)) return py::bool_(false);
    py::object size = host_state.attr("size");
    if (differs(size, own(PyNumber_Lshift(one.ptr(), v[1])))) return py::bool_(false);
    py::object first = host_state[py::int_(0)];
    py::object to_dtype = module_global(names.np).attr("dtype");
    py::object unit = to_dtype(py::handle(self).attr("dtype")).attr("type")(1);
    if (differs(first, unit)) return py::bool_(false);
    py::object any = module_global(names.np).attr("any");
    py::object rest = host_state[py::slice(py::int_(1), py::none(), py::none())];
    return py::bool_(!truth(any(rest)));
}

py::object apply_backend_gate(py::handle /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CuCircuitExecutor._apply_backend_gate", {"quantum_state", "gate", "n"},
                                            3, 3);
    PyObject* v[3];
    // Binding first means a malformed call gets its argument error and not NotImplementedError.
    sig.bind(args, nargs, kwnames, v);
    raise(PyExc_NotImplementedError, "_apply_backend_gate is not implemented for cpp gpu backend.");
}

}  // namespace devrunner
