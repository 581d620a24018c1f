"""Prints the thread settings of the native kernel module."""

from zelvane.backend.cgates import svkern

print("OpenMP enabled:", svkern.openmp_enabled())
print("max threads:", svkern.max_threads())
