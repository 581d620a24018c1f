#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvane::density {

// Native copy of one Python operation object. It owns every value it holds so
// that the run can proceed without the interpreter lock, whatever happens to
// the Python object afterwards.
struct DensityOperation {
    std::int32_t kind = 0;  // 0: unitary gate, 1: Kraus channel
    std::string id;
    std::vector<std::int64_t> targets;
    std::vector<std::int64_t> controls;
    std::vector<std::int64_t> control_state;
    std::vector<double> parameters;
    // Row-major d x d; bit m of a local index belongs to targets[m].
    std::vector<std::complex<double>> stored_matrix;
    bool has_stored_matrix = false;
    std::string channel_name;
    std::int64_t kraus_dimension = 0;
    std::int64_t kraus_count = 0;
    // kraus_count matrices of d x d: element (r, c) of matrix i at i*d*d + r*d + c.
    std::vector<std::complex<double>> kraus_matrices;
};

constexpr std::int32_t kUnitaryKind = 0;
constexpr std::int32_t kKrausKind = 1;

}  // namespace zelvane::density
