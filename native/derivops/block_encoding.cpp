// BlockEncodingOperator: an operator held as a formal sum of block-encoding
// terms, factor * <0|U|0> each.

#include "class_builder.hpp"
#include "derivops.hpp"

namespace derivops {

py::object make_block_encoding_operator(py::module_& m, py::handle base) {
    objmod::class_builder b(m, "BlockEncodingOperator", "Differential operator as a sum of block-encoding terms.",
                            py::make_tuple(base));
    return b.type();
}

py::object make_bdiff(py::module_& m, py::handle family) {
    objmod::class_builder b(m, "BDiff", "Block-encoded central finite-difference operator.", py::make_tuple(family));
    return b.type();
}

}  // namespace derivops
