// Outcome probabilities: one outcome, a marginal table, the full table. Each
// reads the real parts of the diagonal once and divides by the positive
// trace, which the instance computes (a second read of the state).

#include <cmath>
#include <cstdint>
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

constexpr std::uint64_t beyond_index = 64;  // a bit position no basis index reaches

// A qubit from the normalised list as a shift count: negative counts are
// refused as the host's shift refuses them; 64 and above read bits that no
// index has.
std::uint64_t shift_count(PyObject* qubit) {
    py::object index = own(PyNumber_Index(qubit));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0 || (overflow == 0 && value < 0)) throw py::value_error("negative shift count");
    if (overflow > 0 || value >= static_cast<long long>(beyond_index)) return beyond_index;
    return static_cast<std::uint64_t>(value);
}

// The real parts of the diagonal of the state, in place when the state is an
// array the sums read directly, else through NumPy (real(diag(state))).
struct diagonal_source {
    py::object keep;  // whatever owns the memory of `line`
    real_line line;
};

diagonal_source read_diagonal(py::handle self) {
    diagonal_source out;
    out.keep = get(self, names().state);
    matrix_view view;
    if (view_matrix(out.keep, view)) {
        out.line = diagonal_of(view);
        return out;
    }
    py::object np = global(names().np);
    py::object values = get(np, names().real)(get(np, names().diag)(out.keep));
    py::object array = get(np, names().asarray)(values);
    const auto is_real = [](py::handle a, const py::dtype& kind) {
        return py::isinstance<py::array>(a) && py::reinterpret_borrow<py::array>(a).dtype().is(kind);
    };
    if (!is_real(array, py::dtype::of<float>()) && !is_real(array, py::dtype::of<double>())) {
        array = get(np, names().asarray)(values, get(np, names().float64));
    }
    array = own(zelvane::binding::array_from_any(array.ptr(), nullptr, zelvane::binding::aligned_flag));
    auto line = py::reinterpret_borrow<py::array>(array);
    if (line.ndim() != 1) throw py::value_error("The density matrix must be two-dimensional.");
    out.line = real_line{static_cast<const char*>(line.data()), line.strides(0), line.shape(0),
                         line.dtype().is(py::dtype::of<float>())};
    out.keep = line;
    return out;
}

py::object call_positive_trace(py::handle self) { return call_method0(self, names()._positive_trace); }

py::object normalized_qubits(py::handle self, PyObject* qubits) {
    py::object num = get(self, names().num_qubits);
    return own(PyObject_CallFunctionObjArgs(global(names().normalize_qubits).ptr(), qubits, num.ptr(), nullptr));
}

// The bit-string key of a local index over k qubits: character j is bit j.
PyObject* outcome_key(std::uint64_t local, std::size_t k) {
    if (k == 0) return PyUnicode_FromString("0");
    PyObject* key = PyUnicode_New(static_cast<Py_ssize_t>(k), 127);
    if (key == nullptr) return nullptr;
    Py_UCS1* text = PyUnicode_1BYTE_DATA(key);
    for (std::size_t j = 0; j < k; ++j) text[j] = static_cast<Py_UCS1>('0' + ((local >> j) & 1));
    return key;
}

}  // namespace

py::object probability(py::handle self, call_args args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature signature("DensityMatrixResult.probability", {"bitstring", "qubits"}, 2, 1);
    PyObject* values[2];
    signature.bind(args, nargs, kwnames, values);
    objmod::require_exact(values[0], &PyUnicode_Type, "bitstring", false, objmod::subclass_note::sentence);
    const query_nesting entered;

    py::object qubits = normalized_qubits(self, values[1] ? values[1] : Py_None);
    py::object bits = objmod::expect_result(
        own(PyObject_CallFunctionObjArgs(global(names().validate_probability_bitstring).ptr(), values[0],
                                         qubits.ptr(), nullptr)),
        &PyUnicode_Type);

    // Characters and qubits in step, up to the shorter of the two; a
    // character other than "1" counts as 0.
    std::uint64_t mask = 0, requested = 0;
    bool impossible = false;
    py::object chars = own(PyObject_GetIter(bits.ptr()));
    py::object entries = own(PyObject_GetIter(qubits.ptr()));
    for (;;) {
        PyObject* ch = PyIter_Next(chars.ptr());
        if (ch == nullptr) break;
        py::object ch_owned = own(ch);
        PyObject* qubit = PyIter_Next(entries.ptr());
        if (qubit == nullptr) break;
        py::object qubit_owned = own(qubit);
        const std::uint64_t q = shift_count(qubit);
        const bool one = PyUnicode_Check(ch) && PyUnicode_CompareWithASCIIString(ch, "1") == 0;
        if (q >= beyond_index) {
            impossible = impossible || one;
            continue;
        }
        mask |= std::uint64_t{1} << q;
        if (one) requested |= std::uint64_t{1} << q;
    }
    if (PyErr_Occurred()) throw py::error_already_set();

    double sum;
    {
        const diagonal_source diagonal = read_diagonal(self);
        sum = masked_line_sum(diagonal.line, mask, requested, impossible);
    }
    py::object total = own(PyFloat_FromDouble(sum));
    return own(PyNumber_TrueDivide(total.ptr(), call_positive_trace(self).ptr()));
}

py::object marginal_probabilities(py::handle self, call_args args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature signature("DensityMatrixResult.marginal_probabilities",
                                                  {"qubits", "threshold"}, 2, 0);
    PyObject* values[2];
    signature.bind(args, nargs, kwnames, values);
    double threshold = 0.0;
    if (values[1] != nullptr) {
        threshold = PyFloat_AsDouble(values[1]);
        if (threshold == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    }
    const query_nesting entered;

    py::object qubits = normalized_qubits(self, values[0] ? values[0] : Py_None);
    const Py_ssize_t k = PyObject_Length(qubits.ptr());
    if (k < 0) throw py::error_already_set();
    if (!std::isfinite(threshold) || threshold < 0.0) {
        throw py::value_error("threshold must be a finite non-negative number.");
    }
    if (k >= 63) throw std::bad_alloc();

    // Bit p of the local index is bit bits[p] of the basis index. Should the
    // list yield fewer entries than its length, the missing bits stay 0;
    // entries past its length are not used.
    std::vector<std::uint64_t> bits;
    bits.reserve(static_cast<std::size_t>(k));
    {
        py::object entries = own(PyObject_GetIter(qubits.ptr()));
        while (static_cast<Py_ssize_t>(bits.size()) < k) {
            PyObject* qubit = PyIter_Next(entries.ptr());
            if (qubit == nullptr) break;
            py::object owned = own(qubit);
            bits.push_back(shift_count(qubit));
        }
        if (PyErr_Occurred()) throw py::error_already_set();
    }

    const std::size_t size = std::size_t{1} << k;
    std::vector<double> totals(size, 0.0);
    {
        const diagonal_source diagonal = read_diagonal(self);
        marginal_totals(diagonal.line, bits, totals);
    }
    const double divisor = PyFloat_AsDouble(call_positive_trace(self).ptr());
    if (divisor == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    for (double& t : totals) t /= divisor;

    py::object table = own(PyDict_New());
    for (std::size_t local = 0; local < size; ++local) {
        if (!(totals[local] >= threshold)) continue;
        py::object key = own(outcome_key(local, static_cast<std::size_t>(k)));
        py::object value = own(PyFloat_FromDouble(totals[local]));
        if (PyDict_SetItem(table.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
    return table;
}

py::object probabilities(py::handle self) {
    py::object n = get(self, names().num_qubits);
    py::object range = own(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), n.ptr()));
    py::object all = own(PySequence_Tuple(range.ptr()));
    py::object method = get(self, names().marginal_probabilities);
    return objmod::expect_result(own(PyObject_CallOneArg(method.ptr(), all.ptr())), &PyDict_Type);
}

}  // namespace result
