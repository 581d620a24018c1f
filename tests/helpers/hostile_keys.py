"""Instance dictionary keys whose comparison replaces the dictionary being searched."""

kept = []


def replacing_key(owner, name):
    """A key for owner.__dict__ that collides with `name`. The first time a
    look-up compares it, owner.__dict__ is replaced by a copy without it and
    the searched dictionary is freed for good (the dictionaries' free list is
    full) and its memory filled with other objects. Run it in a child process."""

    class Key:
        fired = False

        def __hash__(self):
            return hash(name)

        def __eq__(self, other):
            if Key.fired:
                return False
            Key.fired = True
            full = [{} for _ in range(200)]
            replacement = dict(owner.__dict__)
            del replacement[self]
            del full
            owner.__dict__ = replacement
            kept.extend(bytes([0x41]) * n for n in range(1, 64) for _ in range(50))
            return False

    return Key()
