#include "packed/bind_operations.hpp"

namespace svkern {

void bind_packed_operations(pybind11::module_&, PackedStoreClass&) {}

}  // namespace svkern
