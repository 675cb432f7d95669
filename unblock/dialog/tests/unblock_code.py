#!/usr/bin/env python3
"""The help-desk code's two text forms, from unblock/README.md alone.

Reads one 16-digit hexadecimal value a line on standard input and prints
"<decimal> <alphanumeric>" for each.
"""
import sys

ALPHABET = "0123456789ACDEFGHJKLMNPQRTUVWXYZ"
SEGMENTS = [(0, 16), (16, 20), (20, 32), (32, 40), (40, 48), (48, 60), (60, 64), (64, 80)]


def parity_positions():
    positions = set()
    for begin, end in SEGMENTS:
        count = 2 if end - begin >= 12 else 1
        positions.update(range(end - count, end))
    return positions


def crc4(value_bits):
    r = 0
    for b in value_bits:
        f = ((r >> 3) & 1) ^ b
        r = (r << 1) & 0xF
        if f:
            r ^= 0x3
    return r


def encode(value):
    value_bits = [(value >> (63 - i)) & 1 for i in range(64)]
    check = crc4(value_bits)
    payload = value_bits + [(check >> (3 - i)) & 1 for i in range(4)]
    parity = parity_positions()
    bits = [0] * 80
    data = iter(payload)
    for position in range(80):
        if position not in parity:
            bits[position] = next(data)
    for begin, end in SEGMENTS:
        if end - begin >= 12:
            for last, offset in ((end - 2, 0), (end - 1, 1)):
                x = 0
                for position in range(begin + offset, end - 2, 2):
                    x ^= bits[position]
                bits[last] = x
        else:
            x = 0
            for position in range(begin, end - 1):
                x ^= bits[position]
            bits[end - 1] = x
    return bits


def number(bits, start, width):
    n = 0
    for b in bits[start:start + width]:
        n = (n << 1) | b
    return n


def texts(value):
    bits = encode(value)
    decimal = "".join("%05d" % number(bits, 16 * g, 16) for g in range(5))
    alphanumeric = "".join(ALPHABET[number(bits, 5 * s, 5)] for s in range(16))
    return decimal, alphanumeric


def main():
    for line in sys.stdin:
        line = line.strip()
        if line:
            print("%s %s" % texts(int(line, 16)))


if __name__ == "__main__":
    main()
