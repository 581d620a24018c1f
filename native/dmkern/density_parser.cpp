#include "density_parser.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace zelvane::density {
namespace {

using ComplexArray = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;

// Converts one attribute value, naming the attribute and the Python type
// that did not convert when the value is of the wrong kind.
template <typename Value>
Value convert(const py::object& value, const char* attribute, const char* expected) {
    try {
        return py::cast<Value>(value);
    } catch (const py::cast_error&) {
        throw std::runtime_error(std::string("density operation attribute '") + attribute + "' of type '" +
                                 Py_TYPE(value.ptr())->tp_name + "' cannot be converted to " + expected);
    }
}

std::string read_string(const py::handle& item, const char* attribute) {
    return convert<std::string>(item.attr(attribute), attribute, "a string");
}

std::vector<std::int64_t> read_indices(const py::handle& item, const char* attribute) {
    return convert<std::vector<std::int64_t>>(item.attr(attribute), attribute, "a sequence of integers");
}

// Any array-like of numbers, copied and cast by NumPy; its own errors
// (a ragged nested list, say) reach the caller unchanged.
ComplexArray read_complex_array(const py::handle& item, const char* attribute) {
    return ComplexArray(item.attr(attribute));
}

void parse_kraus(const py::handle& item, DensityOperation& operation) {
    operation.kind = kKrausKind;
    const std::string kind = read_string(item, "operation_kind");
    if (kind != "kraus") throw std::runtime_error("unsupported density operation kind '" + kind + "'");
    operation.targets = read_indices(item, "target");
    if (py::hasattr(item, "channel_name")) operation.channel_name = read_string(item, "channel_name");
    const ComplexArray matrices = read_complex_array(item, "kraus_matrices");
    if (matrices.ndim() != 3 || matrices.shape(0) < 1 || matrices.shape(1) < 1 ||
        matrices.shape(1) != matrices.shape(2)) {
        throw std::runtime_error("Kraus matrices must have shape (count, dimension, dimension)");
    }
    operation.kraus_count = matrices.shape(0);
    operation.kraus_dimension = matrices.shape(1);
    operation.kraus_matrices.assign(matrices.data(), matrices.data() + matrices.size());
}

void parse_gate(const py::handle& item, DensityOperation& operation) {
    operation.kind = kUnitaryKind;
    operation.id = read_string(item, "id");
    operation.targets = read_indices(item, "target");
    operation.controls = read_indices(item, "control");
    operation.control_state = read_indices(item, "control_state");
    const py::object parameters = item.attr("parameter");
    if (!parameters.is_none()) {
        operation.parameters = convert<std::vector<double>>(parameters, "parameter", "a sequence of numbers");
    }
    if (!convert<bool>(item.attr("has_stored_matrix"), "has_stored_matrix", "a bool")) return;
    const ComplexArray matrix = read_complex_array(item, "stored_matrix");
    if (matrix.ndim() != 2 || matrix.shape(0) != matrix.shape(1)) {
        throw std::runtime_error("operation matrix must be square");
    }
    operation.stored_matrix.assign(matrix.data(), matrix.data() + matrix.size());
    operation.has_stored_matrix = true;
}

}  // namespace

std::vector<DensityOperation> parse_density_operations(const py::iterable& operations) {
    std::vector<DensityOperation> records;
    for (py::handle item : operations) {
        DensityOperation operation;
        // hasattr swallows errors: an operation_kind property that raises makes a gate.
        if (py::hasattr(item, "operation_kind")) {
            parse_kraus(item, operation);
        } else {
            parse_gate(item, operation);
        }
        records.push_back(std::move(operation));
    }
    return records;
}

}  // namespace zelvane::density
