"""The shared vector layer: the baseline and the AVX2 build of one body give
the same bits, and each operation does what the scalar steps do."""

import numpy as np
import pytest

DTYPES = [np.complex64, np.complex128]
SPECIAL = [np.inf, -np.inf, np.nan, 0.0, -0.0, 1e-40, -3e38, 5e-324, 1.5]


def operands(dtype):
    rng = np.random.default_rng(17)
    n = 64
    parts = rng.normal(size=(2, 2, n)) * rng.choice([1e-3, 1.0, 1e3], size=(2, 2, n))
    # special values in either part of either operand, in every lane position
    for k, value in enumerate(SPECIAL):
        parts[k % 2, (k // 2) % 2, 3 * k % n] = value
        parts[(k + 1) % 2, k % 2, (5 * k + 1) % n] = value
    parts[0, :, 40:48] = np.nan  # lanes NaN in both parts
    x, y = (p[0] + 1j * p[1] for p in parts)
    return x.astype(dtype), y.astype(dtype)


def run(probe, dtype, x, y, avx2):
    return getattr(probe, f"pack_ops_{np.dtype(dtype).name}")(x, y, avx2)


def bits(a):
    return a.view(np.uint32 if a.dtype in (np.complex64, np.float32) else np.uint64)


@pytest.mark.parametrize("dtype", DTYPES)
def test_avx2_and_baseline_builds_give_the_same_bits(probe, dtype):
    if not probe.cpu_has_avx2():
        pytest.skip("this processor has no AVX2")
    x, y = operands(dtype)
    baseline, avx2 = run(probe, dtype, x, y, False), run(probe, dtype, x, y, True)
    assert baseline.keys() == avx2.keys()
    for name in baseline:
        assert baseline[name].tobytes() == avx2[name].tobytes(), name


def same_values(actual, expected):
    """Equal bit for bit where a part is a number (zero signs included); NaN
    where it is NaN."""
    a, e = (np.ascontiguousarray(v).view(v.real.dtype) for v in (actual, expected))
    nan = np.isnan(e)
    return np.array_equal(np.isnan(a), nan) and np.array_equal(bits(a[~nan]), bits(e[~nan]))


@pytest.mark.parametrize("avx2", [False, True], ids=["baseline", "avx2"])
@pytest.mark.parametrize("dtype", DTYPES)
def test_each_operation_matches_the_scalar_steps(probe, dtype, avx2):
    if avx2 and not probe.cpu_has_avx2():
        pytest.skip("this processor has no AVX2")
    x, y = operands(dtype)
    out = run(probe, dtype, x, y, avx2)
    real = np.dtype(dtype).type(0).real.dtype.type
    xr, xi, yr, yi = x.real, x.imag, y.real, y.imag
    width = 32 // np.dtype(dtype).itemsize
    n = x.size
    lane = np.arange(n) % width
    untouched = np.full(n, -7 - 7j, dtype)

    with np.errstate(over="ignore", invalid="ignore"):
        product = _pack(xr * yr - xi * yi, xr * yi + xi * yr, dtype)
        textbook = _pack(yr[0] * xr - yi[0] * xi, yr[0] * xi + yi[0] * xr, dtype)
    expected = {
        "product": product,
        "sum": _pack(xr + yr, xi + yi, dtype),
        "difference": _pack(xr - yr, xi - yi, dtype),
        "negation": _pack(-xr, -xi, dtype),
        "scaled": _pack(real(0.75) * xr, real(0.75) * xi, dtype),
        "partner_1": x[np.arange(n) ^ 1] if width > 1 else x,
        "partner_2": x[np.arange(n) ^ 2] if width > 2 else x,
        "blend_1": np.where(lane & 1, y, x),
        "blend_2": np.where(lane & 2, y, x),
        "gathered": x[::-1],
        "scattered": x[::-1],
    }
    for name, values in expected.items():
        assert same_values(out[name], values), name
    both_nan = np.isnan(product.real) & np.isnan(product.imag)
    assert np.array_equal(out["both_nan"].astype(bool), both_nan.reshape(-1, width).any(axis=1))
    # the prepared and the broadcast factor give the textbook product for finite values
    finite = np.isfinite(x.real) & np.isfinite(x.imag)
    for name in ("coefficient", "broadcast"):
        assert same_values(out[name][finite], textbook[finite]), name

    # shapes: every lane lands where the shape puts it, nothing else is written
    runs_1 = untouched.copy()
    runs_1[1::2] = x[0::2]
    assert np.array_equal(bits(out["runs_1"]), bits(runs_1))
    halves_1 = x.reshape(-1, 2)[:, ::-1].reshape(-1)
    assert np.array_equal(bits(out["halves_1"]), bits(halves_1))
    if width == 4:
        runs_2 = untouched.copy()
        source = np.arange(0, n, 8)[:, None] + np.array([0, 1, 4, 5])
        runs_2[source + 2] = x[source]
        assert np.array_equal(bits(out["runs_2"]), bits(runs_2))
        halves_2 = x.reshape(-1, 2, 2)[:, ::-1].reshape(-1)
        assert np.array_equal(bits(out["halves_2"]), bits(halves_2))


def _pack(re, im, dtype):
    out = np.empty(re.shape, dtype)
    out.real, out.imag = re, im
    return out
