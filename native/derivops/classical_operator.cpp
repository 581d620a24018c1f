// ClassicalOperator: an operator held as one matrix (dense or CSC), with the
// matrix objects' own arithmetic.

#include "class_builder.hpp"
#include "derivops.hpp"

namespace derivops {

namespace {

// Defines an operator type for Python whose state is one `matrix` attribute, read afresh whenever
// a method needs it. Addition and multiplication check the operand's kind first, then read the
// matrices, apply Python's number protocol and pass the result to `wrap`, which builds a new
// operator, so operands are not rebound. Subtraction hands both operators to a shared helper
// instead. Both multiplication methods meet in `product`, which picks the operand order.
constexpr const char* classical_doc =
    "Classical operators: use matrix representation and support linear algebra operations.";

py::object matrix_of(py::handle op) { return get_attr(op, names.matrix); }

// A new ClassicalOperator (the module's class as it is named now) holding `matrix`.
py::object wrap(py::handle matrix) {
    // The result's class comes from the module's name rather than from `self`, so arithmetic on a
    // subclass instance does not yield that subclass.
    py::object cls = global(names.ClassicalOperator);
    return own(PyObject_CallOneArg(cls.ptr(), matrix.ptr()));
}

void classical_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("ClassicalOperator.__init__", {"matrix"}, 1, 0);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    py::object zero = own(PyLong_FromLong(0));
    // Only an omitted argument selects the integer 0; an explicit None is stored as None. No type
    // or shape is checked here, so an unsuitable matrix shows up only when a later method uses it.
    set_attr(self, names.matrix, v[0] != nullptr ? py::handle(v[0]) : py::handle(zero));
}

py::object classical_add(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("ClassicalOperator.__add__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    assert_instance(v[0], global(names.ClassicalOperator));
    // Separate statements: the two reads may run code, and run in this order.
    py::object m = matrix_of(self);
    // `m` holds its own reference, so the first matrix stays alive even if this read runs code
    // that replaces the attribute on `self`.
    py::object b = matrix_of(v[0]);
    return wrap(own(PyNumber_Add(m.ptr(), b.ptr())));
}

py::object classical_sub(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("ClassicalOperator.__sub__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    assert_instance(v[0], global(names.ClassicalOperator));
    // Unlike addition, this passes the operators themselves, so no matrix is read in this method.
    return plus_negated(self, v[0]);
}

// The product of `self` with `other`; `reflected` puts an operator or matrix
// operand on the left. A scalar always multiplies the matrix from the right.
// Each matrix is read only once its case is known, left operand first, so an
// operand of no accepted kind is refused before anything is read.
py::object product(PyObject* self, PyObject* other, bool reflected) {
    // Operators are tested before plain matrices and scalars. For A holding M and B holding K, the
    // plain call gives M @ K and the reflected one K @ M.
    if (is_instance(other, global(names.ClassicalOperator))) {
        py::object left = matrix_of(reflected ? other : self);
        py::object right = matrix_of(reflected ? self : other);
        return wrap(own(PyNumber_MatrixMultiply(left.ptr(), right.ptr())));
    }
    py::object ndarray = get_attr(global(names.np), names.ndarray);
    py::object csc = get_attr(global(names.sp), names.csc_matrix);
    // A zero-dimensional array also lands here, not in the scalar case, and matrix multiplication
    // rejects it.
    if (is_instance(other, py::make_tuple(ndarray, csc))) {
        py::object m = matrix_of(self);
        py::handle left = reflected ? py::handle(other) : py::handle(m);
        py::handle right = reflected ? py::handle(m) : py::handle(other);
        return wrap(own(PyNumber_MatrixMultiply(left.ptr(), right.ptr())));
    }
    if (np_isscalar(other)) {
        py::object m = matrix_of(self);
        // Order is ignored for scalars: both `op * 3` and `3 * op` compute the matrix times 3.
        return wrap(own(PyNumber_Multiply(m.ptr(), other)));
    }
    py::object type = borrow(reinterpret_cast<PyObject*>(Py_TYPE(other)));
    // This call must not return, because no result follows it.
    raise_text(PyExc_TypeError, join_texts({py::str("Unsupported multiplication with "), type}));
}

py::object classical_mul(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("ClassicalOperator.__mul__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    return product(self.ptr(), v[0], false);
}

py::object classical_rmul(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("ClassicalOperator.__rmul__", {"other"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    // Python calls the reflected method on the right operand, so `self` belongs on the right of a
    // matrix product.
    return product(self.ptr(), v[0], true);
}

// Splits M into a1 = (M + T) / 2 and a2 = (M - T) / 2i, with T the transpose, so M = a1 + i*a2.
// For M = [[1, 3], [1, 2]], a1 is [[1, 2], [2, 2]] and a2 is [[0, -i], [i, 0]]. The transpose is
// not conjugated, so complex input need not give Hermitian parts. Both come back as bare matrices,
// not operators.
py::object classical_data(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("ClassicalOperator.data", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    py::object m = matrix_of(self);
    py::object two = own(PyLong_FromLong(2));
    py::object two_i = own(PyComplex_FromDoubles(0.0, 2.0));
    py::object sym = own(PyNumber_Add(m.ptr(), get_attr(m, names.T).ptr()));
    py::object a1 = own(PyNumber_TrueDivide(sym.ptr(), two.ptr()));
    py::object skew = own(PyNumber_Subtract(m.ptr(), get_attr(m, names.T).ptr()));
    py::object a2 = own(PyNumber_TrueDivide(skew.ptr(), two_i.ptr()));
    return py::make_tuple(a1, a2);
}

py::object classical_get_matrix(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("ClassicalOperator.get_matrix", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    // Nothing is copied here, so a caller's in-place change to the result also changes the
    // operator.
    return matrix_of(self);
}

py::object classical_repr(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("ClassicalOperator.__repr__", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    py::object shape = get_attr(matrix_of(self), names.shape);
    return join_texts({py::str("<ClassicalOperator matrix shape="), shape, py::str(">")});
}

}  // namespace

// No pointer to the class is kept here: the methods find it through the module's globals, so
// `ClassicalOperator` must be bound there before any arithmetic runs.
py::object make_classical_operator(py::module_& m, py::handle base) {
    objmod::class_builder b(m, "ClassicalOperator", classical_doc, py::make_tuple(base));
    b.init<&classical_init>("Hold `matrix` (a dense array or a CSC matrix) as it is given.")
        .c_method<&classical_add>("__add__", "Return an operator holding the sum of both matrices.")
        .c_method<&classical_sub>("__sub__", "Return an operator holding the difference of both matrices.")
        .c_method<&classical_mul>("__mul__",
                                     "Return the product with an operator, a matrix (on the right) or a scalar.")
        .c_method<&classical_rmul>("__rmul__",
                                      "Return the product with an operator or a matrix on the left, or a scalar.")
        .c_method<&classical_data>("data", "Return the symmetric half and the scaled antisymmetric half.")
        .c_method<&classical_get_matrix>("get_matrix", "Return the stored matrix itself.")
        .c_method<&classical_repr>("__repr__");
    return b.type();
}

}  // namespace derivops
