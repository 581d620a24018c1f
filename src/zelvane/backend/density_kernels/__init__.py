from zelvane._openmp import runtime_defaults

with runtime_defaults():
    from . import dmkern  # noqa: F401  (loads the OpenMP runtime)
