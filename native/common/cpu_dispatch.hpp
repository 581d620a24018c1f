#pragma once

// The one way kernels pick their instruction set: a kernel body is compiled
// twice from the same source, once for baseline x86-64 and once for AVX2, and
// the processor decides at run time which one runs.
//
// A body is a lambda marked ZELVANE_KERNEL_BODY whose every callee is always
// inlined (the pack operations of simd_complex.hpp are): inlined into the
// AVX2 instantiation below, it becomes AVX2 code. Whatever it calls out of
// line runs as baseline code, which is correct, only slower. The instructions
// differ, the arithmetic does not: no contraction and no reassociation in
// either build, so every value gets the same bits either way. Nothing is
// built with -mavx2 for a whole file, so no shared inline function can be
// emitted twice with two instruction sets.

#include <cstdint>
#include <cstdlib>
#include <type_traits>

// Marks a kernel body lambda: `[=](std::int64_t unit) ZELVANE_KERNEL_BODY {...}`.
#define ZELVANE_KERNEL_BODY __attribute__((always_inline))

namespace zelvane::simd {

// Whether the AVX2 instantiations may run here; asked once per process.
// ZELVANE_NO_AVX2 set to anything but "" keeps a process on the baseline
// build: how the code that processors without AVX2 run is tested on one that
// has it.
inline bool cpu_has_avx2() {
    static const bool has = [] {
        const char* off = std::getenv("ZELVANE_NO_AVX2");
        if (off != nullptr && *off != '\0') return false;
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// The build a body is being compiled into, for a body that takes it as its
// first argument: a body may keep special cases that only pay in one build
// out of the other, whose code then costs no compile time there.
struct BaselineBuild {
    static constexpr bool avx2 = false;
};
struct Avx2Build {
    static constexpr bool avx2 = true;
};

namespace detail {

template <typename Build, typename Body, typename... Args>
[[gnu::always_inline]] inline void call_body(const Body& body, Args... args) {
    if constexpr (std::is_invocable_v<const Body&, Build, Args...>) {
        body(Build{}, args...);
    } else {
        body(args...);
    }
}

template <typename Body, typename... Args>
void run_baseline(const Body& body, Args... args) {
    call_body<BaselineBuild>(body, args...);
}

template <typename Body, typename... Args>
[[gnu::target("avx2")]] void run_avx2(const Body& body, Args... args) {
    call_body<Avx2Build>(body, args...);
}

}  // namespace detail

// The build of `Body` for this processor, taking Args: pick it once, outside
// any loop or parallel region, and call it as run(body, args...).
template <typename... Args, typename Body>
auto for_this_cpu(const Body&) -> void (*)(const Body&, Args...) {
    return cpu_has_avx2() ? &detail::run_avx2<Body, Args...> : &detail::run_baseline<Body, Args...>;
}

}  // namespace zelvane::simd
