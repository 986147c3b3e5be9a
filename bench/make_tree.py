#!/usr/bin/env python3
"""Writes the benchmarks' game tree: files of 256 KiB to 2 MiB below data/area0..7, alternately
random bytes (maps, textures: incompressible) and repetitive text (scripts, lore), until SIZE_MIB
are written. The same seed gives the same tree on every run.
   bench/make_tree.py FOLDER SIZE_MIB"""
import os
import random
import sys

root, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(4711)
words = b"tide harbour lantern glacier forest ember wind stone river crown".split()
made, n = 0, 0
while made < total:
    n += 1
    size = rng.randint(256 << 10, 2 << 20)
    folder = os.path.join(root, "data", f"area{n % 8}")
    os.makedirs(folder, exist_ok=True)
    if n % 2:
        data = rng.randbytes(size)
        name = f"chunk{n}.map"
    else:
        line = lambda: b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        data = b"".join(line() for _ in range(size // 80))[:size]
        name = f"script{n}.txt"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    made += len(data)
