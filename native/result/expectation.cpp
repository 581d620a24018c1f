// Expectation values Tr(O·ρ) / Tr(ρ). A product observable is summed in C++
// from the elements of ρ that its operators reach, without forming O or O·ρ.
// A state or operator the sums cannot read (another layout, dtype or shape),
// and one holding NaN or inf where the sums would skip a product with zero,
// is handled by NumPy's tensordot over the reshaped state instead, so such
// inputs give exactly NumPy's results and errors.

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "binding_internals.hpp"
#include "call_args.hpp"
#include "density_sums.hpp"
#include "matrix_view.hpp"
#include "module_names.hpp"
#include "arg_kind.hpp"
#include "result_members.hpp"

namespace result {

namespace objmod = zelvane::objmod;

namespace {

constexpr int max_fast_qubits = 31;

// Unpacks an iterable into exactly `count` items, with the texts of the
// host's unpacking.
std::vector<py::object> unpack(py::handle value, Py_ssize_t count) {
    std::vector<py::object> items;
    PyObject* v = value.ptr();
    const auto too_few = [&](Py_ssize_t found) {
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", found, found == 1 ? "" : "s");
        throw py::error_already_set();
    };
    const auto too_many = [&]() {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
        throw py::error_already_set();
    };
    if (PyTuple_CheckExact(v) || PyList_CheckExact(v)) {
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(v);
        if (size > count) too_many();
        if (size < count) too_few(size);
        for (Py_ssize_t i = 0; i < count; ++i) {
            items.push_back(py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(v, i)));
        }
        return items;
    }
    py::object iterator = own(PyObject_GetIter(v));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyIter_Next(iterator.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            too_few(i);
        }
        items.push_back(own(item));
    }
    PyObject* extra = PyIter_Next(iterator.ptr());
    if (extra != nullptr) {
        Py_DECREF(extra);
        too_many();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return items;
}

bool compare(py::handle a, py::handle b, int op) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// The operator as 2×2 complex doubles when it converts to a 2×2 array of
// booleans, integers, floats or complex numbers (at most double precision);
// nullopt otherwise, with no error left set (NumPy meets it again).
std::optional<qubit_operator> numeric_2x2(py::handle op) {
    namespace binding = zelvane::binding;
    PyObject* raw = binding::array_from_any(op.ptr(), nullptr, 0);
    if (raw == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    auto array = py::reinterpret_steal<py::array>(raw);
    if (array.ndim() != 2 || array.shape(0) != 2 || array.shape(1) != 2) return std::nullopt;
    const py::dtype kind = array.dtype();
    const char k = kind.kind();
    const bool numeric = k == 'b' || k == 'i' || k == 'u' || (k == 'f' && kind.itemsize() <= 8) ||
                         (k == 'c' && kind.itemsize() <= 16);
    if (!numeric) return std::nullopt;
    PyObject* descr = py::dtype::of<std::complex<double>>().release().ptr();  // stolen below
    PyObject* converted = binding::array_from_any(
        array.ptr(), descr, binding::c_contiguous_flag | binding::aligned_flag | binding::forcecast_flag);
    if (converted == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    auto values = py::reinterpret_steal<py::array>(converted);
    const auto* z = static_cast<const std::complex<double>*>(values.data());
    qubit_operator out;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) out.op[i][j] = {z[2 * i + j].real(), z[2 * i + j].imag()};
    }
    return out;
}

// a·b for 2×2 operators.
qubit_operator times(const qubit_operator& a, const qubit_operator& b) {
    qubit_operator out;
    out.qubit = b.qubit;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            double re = 0.0, im = 0.0;
            for (int m = 0; m < 2; ++m) {
                const complex_sum x = a.op[i][m], y = b.op[m][j];
                re += x.re * y.re - x.im * y.im;
                im += x.re * y.im + x.im * y.re;
            }
            out.op[i][j] = {re, im};
        }
    }
    return out;
}

// Tr(O·ρ) by the sum where it is the contraction's value, else nullopt. The
// sum leaves out the products with zero entries of O, which is exact only for
// finite operators and when every element those entries would multiply is
// finite, since 0·NaN and 0·inf are NaN. With no zero entry the sum reads all
// that the operators reach, and a sum that is not finite shows that
// something it read was not (or that it overflowed): NumPy then decides.
std::optional<complex_sum> exact_sum(const matrix_view& view, int n, const std::vector<qubit_operator>& ops) {
    std::uint64_t on_ops = 0;
    bool skips = false;
    for (const qubit_operator& o : ops) {
        on_ops |= std::uint64_t{1} << o.qubit;
        for (const auto& row : o.op) {
            for (const complex_sum& z : row) {
                if (!std::isfinite(z.re) || !std::isfinite(z.im)) return std::nullopt;
                skips = skips || (z.re == 0.0 && z.im == 0.0);
            }
        }
    }
    if (skips && !operator_reach_finite(view, n, on_ops)) return std::nullopt;
    const complex_sum sum = operator_trace(view, n, ops);
    if (!skips && !(std::isfinite(sum.re) && std::isfinite(sum.im))) return std::nullopt;
    return sum;
}

// The qubit count of the state when the sums can read it in place: an int
// n with a (2**n, 2**n) array the sums accept.
std::optional<int> fast_qubits(py::handle matrix, py::handle n, matrix_view& view) {
    if (!PyLong_Check(n.ptr()) || !view_matrix(matrix, view)) return std::nullopt;
    const long value = PyLong_AsLong(n.ptr());
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (value < 0 || value > max_fast_qubits) return std::nullopt;
    const std::int64_t dim = std::int64_t{1} << value;
    if (view.rows != dim || view.cols != dim) return std::nullopt;
    return static_cast<int>(value);
}

// The state reshaped into 2n axes of length 2 and contracted with each
// operator on its row axis, all through NumPy.
class numpy_contraction {
public:
    numpy_contraction(py::handle matrix, py::handle n)
        : np_(global(names().np)), matrix_(py::reinterpret_borrow<py::object>(matrix)) {
        py::object two = py::int_(2);
        py::object count = own(PyNumber_Multiply(two.ptr(), n.ptr()));
        py::object shape = own(PyNumber_Multiply(py::make_tuple(2).ptr(), count.ptr()));
        tensor_ = get(np_, names().reshape)(matrix_, shape);
    }

    void apply(py::handle op, py::handle row_axis) {
        py::list first, second;
        first.append(py::int_(1));
        second.append(row_axis);
        py::object contracted =
            get(np_, names().tensordot)(op, tensor_, py::arg("axes") = py::make_tuple(first, second));
        tensor_ = get(np_, names().moveaxis)(contracted, 0, row_axis);
    }

    py::object trace() {
        py::object shape = get(matrix_, names().shape);
        return get(np_, names().trace)(get(np_, names().reshape)(tensor_, shape));
    }

private:
    py::object np_;
    py::object matrix_;
    py::object tensor_;
};

py::object single_observable(py::handle self, py::handle observable, py::handle qubits) {
    py::object convert = global(names().observable_to_local_operators);
    py::object num = get(self, names().num_qubits);
    py::dict keywords;
    keywords[py::handle(names().qubits)] = qubits;
    keywords[py::handle(names().num_qubits)] = num;
    py::object operators = convert(observable, **keywords);

    py::object matrix = get(self, names().state);
    py::object n_value = get(self, names().num_qubits);
    matrix_view view;
    std::optional<int> fast = fast_qubits(matrix, n_value, view);
    std::optional<numpy_contraction> numpy;
    if (!fast) numpy.emplace(matrix, n_value);

    // Operators per qubit, a later one on the left; and every key's row
    // axis with its operator, so that NumPy can take over from any key.
    std::vector<std::optional<qubit_operator>> per_qubit(fast ? static_cast<std::size_t>(*fast) : 0);
    std::vector<std::pair<py::object, py::object>> applied;

    py::object zero = py::int_(0), one = py::int_(1);
    py::object iterator = own(PyObject_GetIter(get(operators, names().items)().ptr()));
    for (;;) {
        PyObject* raw = PyIter_Next(iterator.ptr());
        if (raw == nullptr) break;
        py::object item = own(raw);
        std::vector<py::object> pair = unpack(item, 2);
        const py::object& qubit = pair[0];
        const py::object& op = pair[1];
        if (compare(qubit, zero, Py_LT) || compare(qubit, get(self, names().num_qubits), Py_GE)) {
            throw py::value_error("Observable qubit index out of range.");
        }
        py::object bound = own(PyNumber_Subtract(get(self, names().num_qubits).ptr(), one.ptr()));
        py::object row_axis = own(PyNumber_Subtract(bound.ptr(), own(PyNumber_Long(qubit.ptr())).ptr()));
        if (fast) {
            std::optional<qubit_operator> local;
            const long axis = PyLong_Check(row_axis.ptr()) ? PyLong_AsLong(row_axis.ptr()) : -1;
            if (axis == -1 && PyErr_Occurred()) PyErr_Clear();
            if (axis >= 0 && axis < *fast) local = numeric_2x2(op);
            if (local) {
                local->qubit = *fast - 1 - static_cast<int>(axis);
                auto& slot = per_qubit[static_cast<std::size_t>(local->qubit)];
                slot = slot ? times(*local, *slot) : *local;
                applied.emplace_back(row_axis, op);
                continue;
            }
            numpy.emplace(matrix, n_value);
            for (const auto& [axis_before, op_before] : applied) numpy->apply(op_before, axis_before);
            fast.reset();
        }
        numpy->apply(op, row_axis);
    }
    if (PyErr_Occurred()) throw py::error_already_set();

    std::optional<complex_sum> sum;
    // The walk ran Python code: the state must still be the array it was.
    if (fast && fast_qubits(matrix, n_value, view) == fast) {
        std::vector<qubit_operator> ops;
        for (const auto& slot : per_qubit) {
            if (slot) ops.push_back(*slot);
        }
        sum = exact_sum(view, *fast, ops);
    }
    py::object value;
    if (sum) {
        value = own(PyComplex_FromDoubles(sum->re, sum->im));
    } else {
        if (fast) {
            numpy.emplace(matrix, n_value);
            for (const auto& [axis_before, op_before] : applied) numpy->apply(op_before, axis_before);
        }
        value = numpy->trace();
    }
    py::object divisor = call_method0(self, names()._positive_trace);
    py::object quotient = own(PyNumber_TrueDivide(value.ptr(), divisor.ptr()));
    return own(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyComplex_Type), quotient.ptr()));
}

// Σ coefficient · self.expectation(term observable, qubits=term qubits).
py::object term_sum(py::handle self, py::handle terms) {
    py::object total = own(PyComplex_FromDoubles(0.0, 0.0));
    py::object iterator = own(PyObject_GetIter(terms.ptr()));
    static PyObject* qubits_keyword = own(PyTuple_Pack(1, names().qubits)).release().ptr();
    for (;;) {
        PyObject* raw = PyIter_Next(iterator.ptr());
        if (raw == nullptr) break;
        py::object term = own(raw);
        py::object parsed = global(names().parse_observable_term)(term);
        std::vector<py::object> parts = unpack(parsed, 3);
        py::object method = get(self, names().expectation);
        PyObject* call[2] = {parts[1].ptr(), parts[2].ptr()};
        // A term list that holds itself recurses through here.
        if (Py_EnterRecursiveCall(" while calling a Python object")) throw py::error_already_set();
        PyObject* result = PyObject_Vectorcall(method.ptr(), call, 1, qubits_keyword);
        Py_LeaveRecursiveCall();
        py::object value = own(result);
        py::object product = own(PyNumber_Multiply(parts[0].ptr(), value.ptr()));
        total = own(PyNumber_Add(total.ptr(), product.ptr()));
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return total;
}

}  // namespace

py::object expectation(py::handle self, call_args args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature signature("DensityMatrixResult.expectation", {"observable", "qubits"}, 2, 1);
    PyObject* values[2];
    signature.bind(args, nargs, kwnames, values);
    const query_nesting entered;
    py::handle observable = values[0];
    py::handle qubits = values[1] ? values[1] : Py_None;
    if (PyList_Check(observable.ptr())) return term_sum(self, observable);
    return single_observable(self, observable, qubits);
}

}  // namespace result
