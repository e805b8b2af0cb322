#!/usr/bin/env python3
"""Decodes one half of a row angle table stream on its own: checks the text lines and the
trailer and prints every entry as two hexadecimal doubles (encoder index, theta), one entry a
line. Exit code 1 when the stream is malformed."""
import struct
import sys


def main(path):
    data = open(path, 'rb').read()
    lines = data.split(b'\n', 2)
    if len(lines) < 3 or lines[0] != b'Version 2' or not lines[1].startswith(b'TableSize '):
        return 1
    count = int(lines[1][len(b'TableSize '):])
    body = lines[2]
    if not body.startswith(b'Table { ') or len(body) != 8 + 16 * count + 2 or body[-2:] != b'\n}':
        return 1
    for k in range(count):
        index, theta = struct.unpack('<d', body[8 + 16 * k:16 + 16 * k])[0], \
            struct.unpack('<d', body[16 + 16 * k:24 + 16 * k])[0]
        print(index.hex(), theta.hex())
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
