"""Complex arithmetic done part by part in one precision, to predict gate
results bit for bit: constants in the state's precision (angles rounded to it
first; single-precision sine and cosine from the C library) and full complex
products, no fused forms."""

import ctypes
import math

import numpy as np

_libm = ctypes.CDLL("libm.so.6")
for _f in ("sinf", "cosf"):
    getattr(_libm, _f).restype = ctypes.c_float
    getattr(_libm, _f).argtypes = [ctypes.c_float]


def precision_math(dtype):
    """The scalar type of the precision of `dtype`, and its sine and cosine."""
    if dtype == np.complex64:
        f = np.float32
        return f, (lambda x: f(_libm.sinf(f(x)))), (lambda x: f(_libm.cosf(f(x))))
    return float, math.sin, math.cos


def cmul(a, b):
    return (a[0] * b[0] - a[1] * b[1], a[0] * b[1] + a[1] * b[0])


def cadd(a, b, sign=1):
    return (a[0] + sign * b[0], a[1] + sign * b[1])
