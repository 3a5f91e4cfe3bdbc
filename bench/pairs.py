"""What both benchmarks feed the program: seeded, valid parent and child positions."""

import random


def write_input(path, pairs, seed):
    """Writes pairs parent/child position pairs, drawn from seed, one number a line."""
    rng = random.Random(seed)
    with open(path, "w", encoding="ascii") as out:
        for _ in range(pairs):
            out.write(f"{rng.randrange(25)}\n{rng.randrange(25)}\n")
