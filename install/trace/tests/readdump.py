#!/usr/bin/env python3
"""Reads the hex dump lines of each log file back into bytes; prints them as hex, a line a file."""
import re
import sys

LINE = re.compile(r"^\t([0-9a-f]{4})\(\s*(\d+)\)  (.{65})$")

def read(path):
    out = bytearray()
    with open(path, encoding="latin-1") as log:
        for raw in log:
            m = LINE.match(raw.rstrip("\n"))
            if not m:
                continue
            offset, decimal, body = int(m.group(1), 16), int(m.group(2)), m.group(3)
            if offset != decimal or offset != len(out):
                sys.exit("offset mismatch at %d" % len(out))
            for i in range(16):
                pair = body[3 * i:3 * i + 2]
                if pair == "  ":
                    break
                out.append(int(pair, 16))
    return out


for path in sys.argv[1:]:
    print(read(path).hex())
