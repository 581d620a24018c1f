// Projective measurement of a state vector held in host memory.

#include "arg_kind.hpp"
#include "call_args.hpp"
#include "executor.hpp"
#include "runner_globals.hpp"

namespace devrunner {

namespace objmod = zelvane::objmod;
using namespace pybind11::literals;

namespace {

py::object compare(py::handle a, py::handle b, int op) { return own(PyObject_RichCompare(a.ptr(), b.ptr(), op)); }

}  // namespace

// Each possible outcome becomes one row of a matrix, so measuring means summing rows, drawing one
// and keeping only that one. For n = 3, targets (2,) and "big", the permutation is (2, 0, 1), its
// inverse (1, 2, 0), and the matrix has 2 rows of 4 amplitudes.
py::object host_measure(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CuCircuitExecutor._measure",
                                            {"n", "quantum_state", "target_indices", "endian"}, 4, 3);
    PyObject* v[4];
    sig.bind(args, nargs, kwnames, v);
    py::object n = borrow(v[0]);
    py::object targets = borrow(v[2]);
    py::object endian = v[3] != nullptr ? borrow(v[3]) : py::str("big");
    if (!PyTuple_CheckExact(targets.ptr()) && !PyLong_Check(targets.ptr())) {
        objmod::throw_arg_kind("target_indices", &PyTuple_Type, targets.ptr(), objmod::subclass_note::sentence);
    }
    py::handle me = self;
    py::object np = borrow(module_global(names.np).ptr());
    // Every NumPy function is looked up before its arguments are evaluated,
    // as a call in Python does.
    py::object to_array = np.attr("array");
    py::object state = to_array(borrow(v[1]), "dtype"_a = me.attr("dtype"));
    if (!PyTuple_CheckExact(targets.ptr())) targets = py::make_tuple(targets);
    const Py_ssize_t target_number = PyTuple_GET_SIZE(targets.ptr());

    py::object target_axes = targets;
    // Once the state is reshaped to n axes of length 2, axis 0 is the most significant index bit,
    // so "big" target numbers are already axis numbers. Otherwise they are mirrored: with n = 3,
    // target 0 becomes axis 2.
    if (!truth(compare(endian, py::str("big"), Py_EQ))) {
        // n - 1 - i for each target: n is the caller's object, so its
        // arithmetic runs once per target, and never without one.
        py::object one = py::int_(1);
        py::list axes;
        for (py::handle index : targets) {
            py::object top = own(PyNumber_Subtract(n.ptr(), one.ptr()));
            axes.append(own(PyNumber_Subtract(top.ptr(), index.ptr())));
        }
        target_axes = py::tuple(axes);
    }
    py::list remaining;
    py::object all_axes = py::module_::import("builtins").attr("range")(n);
    for (py::handle axis : all_axes) {
        const int found = PySequence_Contains(target_axes.ptr(), axis.ptr());
        if (found < 0) throw py::error_already_set();
        if (found == 0) remaining.append(axis);
    }
    // Target axes come first, in the caller's order, so the row number spells the measured bits
    // with the first target as its most significant bit. The remaining axes only need a fixed
    // order that the inverse can undo.
    py::object permutation = own(PySequence_Concat(target_axes.ptr(), py::tuple(remaining).ptr()));
    py::object inverse = py::tuple(np.attr("argsort")(permutation));

    py::object two = borrow(module_global(names.INT_TWO).ptr());
    py::object axes_shape = own(PyNumber_Multiply(py::list(py::make_tuple(two)).ptr(), n.ptr()));
    // One row per outcome, 2**k for k targets; the -1 in the reshape lets NumPy work out the
    // column count.
    py::object rows = own(PyNumber_Power(two.ptr(), py::int_(target_number).ptr(), Py_None));
    py::object transpose = np.attr("transpose");
    py::object reshaped = transpose(state.attr("reshape")(axes_shape), permutation).attr("reshape")(rows, -1);

    py::object sum = np.attr("sum");
    py::object squares = own(PyNumber_Power(np.attr("abs")(reshaped).ptr(), two.ptr(), Py_None));
    py::object probs = sum(squares, "axis"_a = 1);
    py::object prob_sum = np.attr("sum")(probs);
    // The finiteness test is needed beside the comparison, because a NaN sum is not <= 0 and would
    // otherwise reach the division.
    if (!truth(np.attr("isfinite")(prob_sum)) || truth(compare(prob_sum, py::int_(0), Py_LE))) {
        raise(PyExc_RuntimeError, "Quantum state has zero norm.");
    }
    // The drawing call needs weights that add up to 1; dividing here also means the input state
    // need not be normalised.
    probs = own(PyNumber_TrueDivide(probs.ptr(), prob_sum.ptr()));
    const Py_ssize_t count = PyObject_Size(probs.ptr());
    if (count < 0) throw py::error_already_set();
    py::object drawn = me.attr("rng").attr("choice")(py::int_(count), "p"_a = probs);
    py::object sample = own(PyNumber_Long(drawn.ptr()));

    py::object selected = reshaped[sample];
    py::object norm = np.attr("linalg").attr("norm")(selected);
    if (truth(compare(norm, py::int_(0), Py_LE))) raise(PyExc_RuntimeError, "Measured state has zero norm.");
    // The result is built in a fresh array, so the caller's amplitudes stay as they were; only the
    // drawn row is filled, scaled to unit norm.
    py::object collapsed = np.attr("zeros_like")(reshaped);
    collapsed[sample] = own(PyNumber_TrueDivide(selected.ptr(), norm.ptr()));
    transpose = np.attr("transpose");
    py::object new_state = transpose(collapsed.attr("reshape")(axes_shape), inverse);
    // The row number is zero-padded to one digit per target: row 1 with two targets gives "01".
    py::object bits = py::str("{:0{}b}").format(sample, target_number);
    return py::make_tuple(new_state.attr("reshape")(-1), bits);
}

}  // namespace devrunner
