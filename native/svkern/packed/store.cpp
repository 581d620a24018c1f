#include "packed/store.hpp"

namespace zelvane::packed {

GateChainPackedNative::GateChainPackedNative() = default;

GateChainPackedNative::~GateChainPackedNative() = default;

}  // namespace zelvane::packed
