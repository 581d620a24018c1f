#pragma once

// The list view over a packed sequence (_PackedDataProxy) and the read-only
// child view over one store (_PackedBlockView).

#include <pybind11/pybind11.h>

namespace packed_facade {

namespace py = pybind11;

void block_view_init(py::handle self, py::handle native);
py::object block_view_store(py::handle self);
py::object block_view_len(py::handle self);
py::object block_view_getitem(py::handle self, py::handle index);

void proxy_init(py::handle self, py::handle owner);
py::object proxy_len(py::handle self);
py::object proxy_store(py::handle self);
py::object proxy_getitem(py::handle self, py::handle index);
void proxy_setitem(py::handle self, py::handle index, py::handle value);
void proxy_delitem(py::handle self, py::handle index);
void proxy_insert(py::handle self, py::handle index, py::handle value);
py::object proxy_copy(py::handle self);

// Equality of both views against any sequence.
bool view_equals(py::handle self, py::handle other);

}  // namespace packed_facade
