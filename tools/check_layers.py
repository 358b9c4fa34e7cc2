#!/usr/bin/env python3
"""Checks that the emulator's layers include only downward.

Each folder under emulator/ is a layer; a file may include headers of its own
layer and of the layers it is built on, never of one above it or beside it.
Prints every include that breaks this and exits 1; exits 0 when there is none.
Usage: check_layers.py [EMULATOR_DIR]
"""
import pathlib
import re
import sys

# Each layer and the layers it may use (its CMake links, followed down).
USES = {
    "time": set(),
    "link": {"time"},
    "chip": {"link", "time"},
    "core": {"chip", "link", "time"},
    "board": {"core", "chip", "link", "time"},
    "far_end": {"board", "core", "chip", "link", "time"},
    "debug": {"board", "core", "chip", "link", "time"},
    "app": {"far_end", "debug", "board", "core", "chip", "link", "time"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "emulator")
    if not root.is_dir():
        print(f"check_layers: no folder {root}", file=sys.stderr)
        return 2
    sources = [p for p in root.rglob("*") if p.suffix in (".h", ".cpp")]
    layer_of = {}
    by_name = {}
    for p in sources:
        rel = p.relative_to(root)
        layer = rel.parts[0] if len(rel.parts) > 1 else "program"
        layer_of[p.resolve()] = layer
        by_name.setdefault(p.name, []).append(p)
    broken = []
    for p in sources:
        own = layer_of[p.resolve()]
        for name in INCLUDE.findall(p.read_text(encoding="utf-8")):
            candidates = [p.parent / name, root / name]
            target = next((c for c in candidates if c.is_file()), None)
            if target is None:
                found = [q for q in by_name.get(pathlib.Path(name).name, [])
                         if str(q).endswith(name)]
                if len(found) != 1:
                    continue  # not an emulator header (protocol/, a library)
                target = found[0]
            layer = layer_of.get(target.resolve())
            if layer is None or layer == own or own == "program":
                continue
            if layer not in USES.get(own, set()):
                broken.append(f"{p.relative_to(root)}: includes {name} ({layer}), above or beside {own}")
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
