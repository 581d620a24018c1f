// The shared vector layer run through both builds of one kernel body, the
// baseline one and the AVX2 one, so tests can compare their bits.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu_dispatch.hpp"
#include "simd_complex.hpp"

namespace py = pybind11;
namespace simd = zelvane::simd;

namespace {

// Runs pack operations over two complex arrays and returns a dict of result arrays keyed by
// operation, for either float width. One generic lambda holds the whole kernel and is handed to
// the baseline or the AVX2 runner, so both execute the same source. The kernel writes through raw
// pointers into one shared buffer, cut into a slice of n elements per operation, and the slices
// are copied into numpy arrays afterwards. Inputs arrive through the alias below as contiguous
// C-order data, converted to the wanted element type if needed.
template <typename T>
using Array = py::array_t<std::complex<T>, py::array::c_style | py::array::forcecast>;

// Every operation of the layer over x and y, a pack at a time; names the
// results after the operation.
template <typename T>
py::dict pack_ops(const Array<T>& x_array, const Array<T>& y_array, bool avx2) {
    using P = simd::Pack<T>;
    using C = std::complex<T>;
    const std::int64_t n = x_array.size();
    // The second loop consumes two packs per step, so n must be a multiple of twice the width:
    // with width 4, 8 elements pass and 12 are refused.
    if (y_array.size() != n || n % (2 * P::width) != 0) throw std::invalid_argument("sizes");
    const C* x = x_array.data();
    const C* y = y_array.data();
    // A name's position is its slice number in the kernel, so product is 0 and scattered is 16;
    // reorder both together.
    const char* names[] = {"product", "sum", "difference", "negation", "scaled", "coefficient", "broadcast",
                           "partner_1", "partner_2", "blend_1", "blend_2", "runs_1", "runs_2", "halves_1",
                           "halves_2", "gathered", "scattered"};
    constexpr int kinds = sizeof(names) / sizeof(names[0]);
    // The fill value marks slots that no store reached.
    std::vector<C> out(static_cast<std::size_t>(kinds * n), C(-7, -7));
    std::vector<std::uint8_t> nan_flags(static_cast<std::size_t>(n / P::width));
    C* results = out.data();
    std::uint8_t* flags = nan_flags.data();
    const simd::Coefficient<T> factor(y[0]);
    // Capturing by value copies the pointers, not the vectors, so writes still land in out and
    // nan_flags.
    auto body = [=](int) ZELVANE_KERNEL_BODY {
        auto at = [&](int kind) { return results + kind * n; };
        for (std::int64_t i = 0; i < n; i += P::width) {
            const P a = P::load(x + i), b = P::load(y + i);
            const P product = a * b;
            product.store(at(0) + i);
            // One flag per pack, not per element: with width 4, i = 8 sets flags[2].
            flags[i / P::width] = any_both_nan(product);
            (a + b).store(at(1) + i);
            (a - b).store(at(2) + i);
            (-a).store(at(3) + i);
            (T(0.75) * a).store(at(4) + i);
            mul(factor, a).store(at(5) + i);
            // Same multiplier as the line above, but passed raw instead of as the prepared
            // coefficient, so the two results can be compared.
            mul(y[0], a).store(at(6) + i);
            simd::partner_lanes<1>(a).store(at(7) + i);
            simd::partner_lanes<2>(a).store(at(8) + i);
            simd::blend_lanes<1>(a, b).store(at(9) + i);
            simd::blend_lanes<2>(a, b).store(at(10) + i);
            std::uint64_t index[P::width];
            // Indices run backwards from the end: with n = 8 and width 4, the first pack gets 7,
            // 6, 5, 4 and the second 3, 2, 1, 0.
            for (std::int64_t lane = 0; lane < P::width; ++lane) index[lane] = n - 1 - (i + lane);
            simd::gather_pack(x, index).store(at(15) + i);
            simd::scatter_pack(a, at(16), index);
        }
        // Runs and halves: copied back through the same shape, with the lower
        // and upper packs of the halves swapped, so every lane shows where it went.
        for (std::int64_t i = 0; i < n; i += 2 * P::width) {
            P::template load_runs<1>(x + i).template store_runs<1>(at(11) + i + 1);
            P lower, upper;
            P::template load_halves<1>(x + i, lower, upper);
            P::template store_halves<1>(at(13) + i, upper, lower);
            // At other widths runs_2 and halves_2 are still returned, holding just the fill value.
            if constexpr (P::width == 4) {
                P::template load_runs<2>(x + i).template store_runs<2>(at(12) + i + 2);
                P low2, up2;
                P::template load_halves<2>(x + i, low2, up2);
                P::template store_halves<2>(at(14) + i, up2, low2);
            }
        }
    };
    if (avx2) {
        // Must come before the AVX2 run, since a CPU lacking those instructions would fault on
        // them.
        if (!simd::cpu_has_avx2()) throw std::runtime_error("no AVX2 here");
        simd::detail::run_avx2(body, 0);
    } else {
        simd::detail::run_baseline(body, 0);
    }
    py::dict named;
    for (int kind = 0; kind < kinds; ++kind) {
        // Given no base object, array_t copies the data, so the result outlives the local buffer.
        named[names[kind]] = py::array_t<C>(n, results + kind * n);
    }
    named["both_nan"] = py::array_t<std::uint8_t>(nan_flags.size(), flags);
    return named;
}

}  // namespace

void register_simd_ops(py::module_& m) {
    m.def("cpu_has_avx2", &simd::cpu_has_avx2);
    m.def("pack_ops_complex64", &pack_ops<float>, py::arg("x"), py::arg("y"), py::arg("avx2"));
    m.def("pack_ops_complex128", &pack_ops<double>, py::arg("x"), py::arg("y"), py::arg("avx2"));
}
