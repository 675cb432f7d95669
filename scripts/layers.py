#!/usr/bin/env python3
"""Checks that includes go down the layers of the tree, never up.

Layers, lowest first: platform/ (stand-ins and the base helpers), libs/,
outside/, the deliverables (every other top folder), and the simulator's
bridge and tools (sim/*/bridge, sim/*/tools). The simulator's card models
(sim/cardsim) stand apart: they include nothing of the project but
platform/win, the base that includes nothing itself, so any layer may use them. Test, benchmark and fuzz code may include from any layer.

Usage: layers.py SOURCE_DIR. Prints each include that goes up and exits 1 if
there is one.
"""
import collections
import os
import re
import sys

APART = -1
TOP_LAYERS = {'platform': 0, 'libs': 1, 'outside': 2, 'sim': 4}
TEST_CODE = re.compile(r'/(tests|bench|fuzz|testing)/')
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def unit(path):
    parts = path.split('/')
    if parts[0] == 'sim' and len(parts) > 2 and parts[2] in ('bridge', 'tools'):
        return '/'.join(parts[:3])
    if parts[:3] == ['libs', 'cci', 'cam']:
        return 'libs/cci/cam'
    return '/'.join(parts[:2])


def layer(u):
    parts = u.split('/')
    if parts[0] == 'sim' and len(parts) == 2:
        return APART
    if parts[0] == 'fuzz':
        return 5
    return TOP_LAYERS.get(parts[0], 3)


def sources(root):
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [d for d in subfolders if not d.startswith(('build', '.'))]
        for name in names:
            if name.endswith(('.h', '.hpp', '.cpp', '.cc', '.c')):
                yield os.path.relpath(os.path.join(folder, name), root)


def main(root):
    owners = collections.defaultdict(set)
    files = list(sources(root))
    for path in files:
        if path.endswith(('.h', '.hpp')) and '/include/' in path:
            owners[path.split('/include/', 1)[1]].add(unit(path))
    found = []
    for path in files:
        if TEST_CODE.search('/' + path) or '/' not in path:
            continue
        here = unit(path)
        with open(os.path.join(root, path), errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                for there in owners.get(m.group(1), ()):
                    if there == here or layer(there) == APART:
                        continue
                    if layer(here) == APART and there == 'platform/win':
                        continue
                    if layer(here) == APART or layer(there) > layer(here):
                        found.append(f'{path}:{number}: {here} includes {m.group(1)} of {there}')
    for line in sorted(set(found)):
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else '.'))
