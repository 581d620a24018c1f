/*
 * Holds the process-wide names and the executor class, and supplies the call and unpacking helpers
 * that the other sources build on. init_names must run once before any method uses the table,
 * since its entries are null until then. The helpers turn a failed C API call into a C++ exception
 * carrying the Python error, so callers need no null checks of their own. Everything here touches
 * interpreter objects and needs the interpreter lock.
 */
#include "runner_globals.hpp"

#include <vector>

#include "interned.hpp"

namespace devrunner {

using zelvane::objmod::interned;

names_t names{};

namespace {

// An owned reference, null until set_executor_class has run.
PyObject* g_executor_class = nullptr;

// Only the split at two matters for the message, so a caller that merely knows there are too many
// items can pass 3.
[[noreturn]] void unpack_count_error(Py_ssize_t got) {
    if (got < 2) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", got);
    } else {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    throw py::error_already_set();
}

}  // namespace

void init_names() {
    names.id = interned("id");
    names.target = interned("target");
    names.control = interned("control");
    names.control_state = interned("control_state");
    names.parameter = interned("parameter");
    names.name = interned("name");
    names.block_gate_sequence = interned("block_gate_sequence");
    names.stored_matrix = interned("stored_matrix");
    names.classical_target = interned("classical_target");
    names.class_ = interned("__class__");
    names.lower = interned("lower");
    names.n = interned("n");
    names.to_numpy = interned("to_numpy");
    names.iter_flatten_sequence = interned("_iter_flatten_sequence");
    names.remap_block_child = interned("_remap_block_child");
    names.x = interned("x");
    names.rz = interned("rz");
    names.rzz = interned("rzz");
    names.i = interned("i");
    names.measure = interned("measure");
    names.QuantumGate = interned("QuantumGate");
    names.np = interned("np");
    names.ExecutionResult = interned("ExecutionResult");
    names.ThreadPoolExecutor = interned("ThreadPoolExecutor");
    names.INT_TWO = interned("INT_TWO");
    // The order inside each tuple is binding: a call matches keyword values to names by position,
    // so its argument list must follow the same order.
    names.lowered_x_kwnames = kwnames_of({"target", "control", "control_state"});
    names.lowered_rz_kwnames = kwnames_of({"target", "control", "control_state", "parameter"});
    names.rebuild_kwnames = kwnames_of({"id", "target", "control", "control_state", "name", "parameter",
                                        "block_gate_sequence", "matrix", "classical_target"});
}

PyObject* kwnames_of(std::initializer_list<const char*> keys) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(keys.size()));
    if (tuple == nullptr) throw py::error_already_set();
    Py_ssize_t i = 0;
    for (const char* key : keys) {
        PyObject* name = interned(key);
        // PyTuple_SET_ITEM takes over a reference, so the tuple needs one of its own beside the
        // one that keeps the interned name alive.
        Py_INCREF(name);
        PyTuple_SET_ITEM(tuple, i++, name);
    }
    return tuple;  // kept for the life of the process
}

void set_executor_class(py::handle cls) {
    // The new reference is taken before the old one is dropped, so setting the same class again
    // cannot free it in between.
    Py_INCREF(cls.ptr());
    Py_XDECREF(g_executor_class);
    g_executor_class = cls.ptr();
}

py::handle executor_class() { return g_executor_class; }

py::object call_method(py::handle obj, PyObject* name, std::initializer_list<PyObject*> args, PyObject* kwnames) {
    std::vector<PyObject*> stack;
    stack.reserve(args.size() + 1);
    stack.push_back(obj.ptr());
    stack.insert(stack.end(), args.begin(), args.end());
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    // The receiver counts as the first positional argument, keyword values do not count. With one
    // positional and two keyword values the stack holds four entries and nargs is 2.
    const auto nargs = static_cast<Py_ssize_t>(stack.size()) - nkw;
    return own(PyObject_VectorcallMethod(name, stack.data(), static_cast<size_t>(nargs), kwnames));
}

py::object call(py::handle callable, std::initializer_list<PyObject*> args, PyObject* kwnames) {
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    // No receiver here, so three values with two keyword names leave nargs at 1.
    const auto nargs = static_cast<Py_ssize_t>(args.size()) - nkw;
    return own(PyObject_Vectorcall(callable.ptr(), args.begin(), static_cast<size_t>(nargs), kwnames));
}

std::pair<py::object, py::object> unpack_pair(py::handle value) {
    PyObject* v = value.ptr();
    // Only exact tuples and lists are read directly; a subclass may define its own iteration, so
    // it takes the iterator path below.
    if (PyTuple_CheckExact(v) || PyList_CheckExact(v)) {
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(v);
        if (size != 2) unpack_count_error(size);
        PyObject** items = PySequence_Fast_ITEMS(v);
        return {borrow(items[0]), borrow(items[1])};
    }
    PyObject* it = PyObject_GetIter(v);
    if (it == nullptr) {
        // The message is replaced only when the type offers no iteration at all. A TypeError
        // raised inside an object's own __iter__ is passed on unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr && !PySequence_Check(v)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(v)->tp_name);
        }
        throw py::error_already_set();
    }
    py::object iter = own(it);
    py::object items[2];
    for (Py_ssize_t k = 0; k < 2; ++k) {
        PyObject* item = PyIter_Next(iter.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            // k items had arrived when the iterator ended, so the message reports 0 or 1.
            unpack_count_error(k);
        }
        items[k] = own(item);
    }
    // One further item is enough to prove there are too many, so even an endless iterator is
    // refused without being read on.
    PyObject* extra = PyIter_Next(iter.ptr());
    if (extra != nullptr) {
        Py_DECREF(extra);
        unpack_count_error(3);
    }
    // The null may also mean that the iterator failed while looking for a third item, and that
    // error must not be lost.
    if (PyErr_Occurred()) throw py::error_already_set();
    return {std::move(items[0]), std::move(items[1])};
}

}  // namespace devrunner
