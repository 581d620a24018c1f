/*
 * Carries out small Python operations through the C API and turns the failures it detects into
 * py::error_already_set, so that callers in the operator files can be written as plain C++. The
 * comparison, truth and text helpers build on one another: central_order and central_ends compare
 * values as Python would, and on no match they compose a message with join_texts and raise it
 * through raise_text. The interned name table is the one piece of state shared with the other
 * files, and init_names has to fill it before anything else here reads it.
 */
#include "derivops.hpp"

#include "interned.hpp"

namespace derivops {

using objmod::interned;

// Zero-initialised, so each pointer is null until init_names has run. Function-local statics that
// copy pointers out of it, such as list_names() of TrotterOperator, must therefore first be
// reached after start-up.
names_t names{};

void init_names() {
    names.np = interned("np");
    names.sp = interned("sp");
    names.Circuit = interned("Circuit");
    names.fnMatrix = interned("fnMatrix");
    names.fnElement = interned("fnElement");
    names.ClassicalOperator = interned("ClassicalOperator");
    names.TrotterOperator = interned("TrotterOperator");
    names.BlockEncodingOperator = interned("BlockEncodingOperator");
    names.matrix = interned("matrix");
    names.T = interned("T");
    names.shape = interned("shape");
    names.isscalar = interned("isscalar");
    names.ndarray = interned("ndarray");
    names.csc_matrix = interned("csc_matrix");
    names.H1_list = interned("H1_list");
    names.H2_list = interned("H2_list");
    names.theta_list = interned("theta_list");
    names.target_list = interned("target_list");
    names.dagger = interned("dagger");
    names.inverse = interned("inverse");
    names.adjoint = interned("adjoint");
    names.append = interned("append");
    names.data = interned("data");
    names.lower = interned("lower");
    names.build_central = interned("__build_central__");
    names.name = interned("name");
    names.control = interned("control");
    names.control_state = interned("control_state");
    names.dirichlet = interned("dirichlet");
    names.periodic = interned("periodic");
    names.neumann = interned("neumann");
    names.central = interned("central");
    names.circuit_list = interned("circuit_list");
    names.factor_list = interned("factor_list");
    names.ancilla_list = interned("ancilla_list");
    names.qubit_number_list = interned("qubit_number_list");
    names.ancilla_target_list = interned("ancilla_target_list");
    names.first_order_derivative_block = interned("first_order_derivative_block");
    names.second_order_derivative_block = interned("second_order_derivative_block");
    names.third_order_derivative_block = interned("third_order_derivative_block");
    names.fourth_order_derivative_block = interned("fourth_order_derivative_block");
    names.lcu_auxiliary = interned("lcu_auxiliary");
}

// Goes through Python's ==, so 2.0 equals 2 and True equals 1. A comparison whose result has no
// single truth value, as with a numpy array of several items, raises instead of returning.
bool equals_int(py::handle value, long other) {
    py::object number = own(PyLong_FromLong(other));
    return equals(value, number);
}

void assert_instance(py::handle value, py::handle cls) {
    // With the check off, the value passes on whatever its type. The caller has still evaluated
    // cls, including any lookup in the module namespace.
    if (Py_OptimizeFlag != 0) return;
    if (!is_instance(value, cls)) {
        PyErr_SetNone(PyExc_AssertionError);
        throw py::error_already_set();
    }
}

py::object text_of(py::handle value) {
    // An exact str is handed back as it is. A str subclass takes the formatting path below, since
    // it may define its own __format__.
    if (PyUnicode_CheckExact(value.ptr())) return borrow(value.ptr());
    return own(PyObject_Format(value.ptr(), nullptr));
}

py::object join_texts(std::initializer_list<py::handle> parts) {
    py::list pieces;
    for (py::handle part : parts) pieces.append(text_of(part));
    return own(PyUnicode_Join(py::str("").ptr(), pieces.ptr()));
}

// The message is a Python object, so it can contain the text of arbitrary values. It should be a
// str: the interpreter would spread a tuple over the exception's arguments.
void raise_text(PyObject* type, py::handle message) {
    PyErr_SetObject(type, message.ptr());
    throw py::error_already_set();
}

bool np_isscalar(py::handle value) {
    py::object isscalar = get_attr(global(names.np), names.isscalar);
    return truth(own(PyObject_CallOneArg(isscalar.ptr(), value.ptr())));
}

std::vector<py::object> unpack(py::handle value, Py_ssize_t count) {
    py::object it = own(PyObject_GetIter(value.ptr()));
    std::vector<py::object> out;
    out.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyIter_Next(it.ptr());
        // PyIter_Next returns null both at the end and on an error, so a pending exception is
        // passed on before the item count is blamed. Two items for a count of 3 give "expected 3,
        // got 2".
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", count, i);
            throw py::error_already_set();
        }
        out.push_back(own(item));
    }
    // One item beyond count is requested to detect a surplus. The iterator is not drained further,
    // so even an endless one ends here with the ValueError.
    PyObject* extra = PyIter_Next(it.ptr());
    if (extra != nullptr) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
        throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return out;
}

py::object plus_negated(py::handle self, py::handle other) {
    py::object minus_one = own(PyLong_FromLong(-1));
    py::object negated = own(PyNumber_Multiply(minus_one.ptr(), other.ptr()));
    return own(PyNumber_Add(self.ptr(), negated.ptr()));
}

// The result is a plain int from 0 to 4, which callers can use as a table index even if order was
// 2.0 or True. An order of 5 with the prefix "Central difference of order " raises "Central
// difference of order 5 not implemented!".
int central_order(py::handle order, const char* prefix) {
    for (int k = 0; k <= 4; ++k) {
        if (equals_int(order, k)) return k;
    }
    raise_text(PyExc_ValueError, join_texts({py::str(prefix), order, py::str(" not implemented!")}));
}

// order indexes the message table, whose entry 0 is null, so it must be 1 to 4;
// tdiff_build_central skips the call for order 0.
ends central_ends(int order, py::handle boundary) {
    static const char* const prefix[5] = {
        nullptr,
        "Unsupported boundary for first order central method: ",
        "Unsupported boundary for second order central method: ",
        "Unsupported boundary for third order central method: ",
        "Unsupported boundary for fourth order central method: ",
    };
    py::object lowered = own(PyObject_CallMethodNoArgs(boundary.ptr(), names.lower));
    // For a str this is a substring test on the lowered text, so "Zero-Dirichlet" matches. The two
    // comparisons after it use boundary in its given case.
    const int has = PySequence_Contains(lowered.ptr(), names.dirichlet);
    if (has < 0) throw py::error_already_set();
    if (has) return ends::dirichlet;
    if (equals(boundary, names.periodic)) return ends::periodic;
    if (equals(boundary, names.neumann)) return ends::neumann;
    raise_text(PyExc_ValueError, join_texts({py::str(prefix[order]), boundary, py::str("!")}));
}

py::object power(py::handle value, long exponent) {
    py::object e = own(PyLong_FromLong(exponent));
    // None as the third operand means no modulus, which makes this the plain ** operator.
    return own(PyNumber_Power(value.ptr(), e.ptr(), Py_None));
}

void super_init(py::handle cls, py::handle self, py::handle args, py::handle kwargs) {
    // cls must be the class whose __init__ is running, not the type of self: for an instance of a
    // subclass, the latter would find the same __init__ again and recurse.
    py::object super = own(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), cls.ptr(),
                                                        self.ptr(), nullptr));
    py::object init = own(PyObject_GetAttrString(super.ptr(), "__init__"));
    own(PyObject_Call(init.ptr(), args.ptr(), kwargs ? kwargs.ptr() : nullptr));
}

}  // namespace derivops
