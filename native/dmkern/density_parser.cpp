#include "density_parser.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>

#include "complex_matrix.hpp"

namespace py = pybind11;

namespace zelvane::density {
namespace {

using ComplexArray = zelvane::complex_matrix<double>;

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

// An attribute name made into a Python string once, not once per read:
// looked up by object, and hasattr() by object needs no AttributeError to say
// that it is absent.
struct Name {
    const char* text;
    py::str object;
    explicit Name(const char* name) : text(name), object(name) {}
};

struct AttributeNames {
    Name operation_kind{"operation_kind"}, target{"target"}, channel_name{"channel_name"},
        kraus_matrices{"kraus_matrices"}, id{"id"}, control{"control"}, control_state{"control_state"},
        parameter{"parameter"}, has_stored_matrix{"has_stored_matrix"}, stored_matrix{"stored_matrix"};
};

py::object read(const py::handle& item, const Name& name) { return item.attr(name.object); }

std::string read_string(const py::handle& item, const Name& name) {
    return convert<std::string>(read(item, name), name.text, "a string");
}

std::vector<std::int64_t> read_indices(const py::handle& item, const Name& name) {
    return convert<std::vector<std::int64_t>>(read(item, name), name.text, "a sequence of integers");
}

// Any array-like of numbers, copied and cast by NumPy; its own errors
// (a ragged nested list, say) reach the caller unchanged.
ComplexArray read_complex_array(const py::handle& item, const Name& name) { return ComplexArray(read(item, name)); }

void parse_kraus(const py::handle& item, const AttributeNames& names, DensityOperation& operation) {
    operation.kind = kKrausKind;
    const std::string kind = read_string(item, names.operation_kind);
    if (kind != "kraus") throw std::runtime_error("unsupported density operation kind '" + kind + "'");
    operation.targets = read_indices(item, names.target);
    if (py::hasattr(item, names.channel_name.object)) {
        operation.channel_name = read_string(item, names.channel_name);
    }
    const ComplexArray matrices = read_complex_array(item, names.kraus_matrices);
    if (matrices.ndim() != 3 || matrices.shape(0) < 1 || matrices.shape(1) < 1 ||
        matrices.shape(1) != matrices.shape(2)) {
        throw std::runtime_error("Kraus matrices must have shape (count, dimension, dimension)");
    }
    operation.kraus_count = matrices.shape(0);
    operation.kraus_dimension = matrices.shape(1);
    operation.kraus_matrices.assign(matrices.data(), matrices.data() + matrices.size());
}

void parse_gate(const py::handle& item, const AttributeNames& names, DensityOperation& operation) {
    operation.kind = kUnitaryKind;
    operation.id = read_string(item, names.id);
    operation.targets = read_indices(item, names.target);
    operation.controls = read_indices(item, names.control);
    operation.control_state = read_indices(item, names.control_state);
    const py::object parameters = read(item, names.parameter);
    if (!parameters.is_none()) {
        operation.parameters = convert<std::vector<double>>(parameters, "parameter", "a sequence of numbers");
    }
    if (!convert<bool>(read(item, names.has_stored_matrix), "has_stored_matrix", "a bool")) return;
    const ComplexArray matrix = read_complex_array(item, names.stored_matrix);
    if (matrix.ndim() != 2 || matrix.shape(0) != matrix.shape(1)) {
        throw std::runtime_error("operation matrix must be square");
    }
    operation.stored_matrix.assign(matrix.data(), matrix.data() + matrix.size());
    operation.has_stored_matrix = true;
}

}  // namespace

std::vector<DensityOperation> parse_density_operations(const py::iterable& operations) {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<AttributeNames> storage;
    const AttributeNames& names = storage.call_once_and_store_result([] { return AttributeNames(); }).get_stored();
    std::vector<DensityOperation> records;
    for (py::handle item : operations) {
        DensityOperation operation;
        // hasattr swallows errors: an operation_kind property that raises makes a gate.
        if (py::hasattr(item, names.operation_kind.object)) {
            parse_kraus(item, names, operation);
        } else {
            parse_gate(item, names, operation);
        }
        records.push_back(std::move(operation));
    }
    return records;
}

}  // namespace zelvane::density
