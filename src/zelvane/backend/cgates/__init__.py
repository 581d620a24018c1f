from zelvane._openmp import runtime_defaults

with runtime_defaults():
    from . import svkern  # noqa: F401  (loads the OpenMP runtime)
