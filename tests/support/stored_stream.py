#!/usr/bin/env python3
"""Encoder and decoder of the stored scan streams, on its own (standard library only).

A stream is a keyword frame followed by its payload:

    DataMode 16                    values, one a line: key, blank, integer
    DistDataFormat 1
    Scan2DataBase <2 x cells> {    the payload block; its size is declared, never used
    <payload bytes>
    }

Cells run column by column, each column from top to bottom. Codings:
  compr2   one signed number in 1..5 bytes: first byte bits 0-5 magnitude, bit 6 sign,
           bit 7 more; further bytes 7 magnitude bits and bit 7 more (at most five bytes)
  compr1   16-bit little-endian words: bit 15 an extension word follows, bit 14 sign,
           bits 0-13 number; with extension a 30-bit two's complement number (bits 14-29 in
           the extension word), then the sign bit negates
  format0  one signed 16-bit little-endian word per cell
  normal   one unsigned 16-bit little-endian word per cell, no delta
Delta rule (all but normal): a column's first cell carries its value, every further cell the
difference to the previous cell of its column.

Colour code (32 bits): bit 24 set: bit 3i / 3i+1 / 3i+2 are bit i of red / green / blue and
bits 24-31 the flags byte; bit 24 clear: bits 0-15 a 16-bit grey value (red = low byte,
green = high byte).

Commands (values are decimal integers; distances are the stored integers):
  decode KIND FILE [--rect L T R B] [--factor F]
        KIND dist|color|normal. Prints the frame's values as "value KEY N", the rectangle as
        "rect L T R B" and then one line per cell: dist "d ROW COL METRES" (repr of the
        float), color "c ROW COL R G B FLAGS CODE", normal "n ROW COL CODE". Exit 1 when the
        frame or the payload is broken.
  encode CODING OUT --rect L T R B [--datarect L T R B] [--format N] [--datamode N]
         [--sign-extension] VALUES...
        CODING compr1|compr2|format0|normal. Writes a framed stream. --format writes the
        stream's format value (DistDataFormat for compr*, ColorDataFormat for format0 and for
        compr2 with --color); without it none is written. --sign-extension codes negative
        values beyond 14 bits with the sign bit and a positive 30-bit number.
  merge
        Prints "S C RESULT" for every stored and current data mode of bits 0-4.
  bytes N...
        Prints the compr2 bytes of each N in hexadecimal.
"""
import struct
import sys


class Broken(Exception):
    pass


# ---- codings ---------------------------------------------------------------------------------

def compr2_bytes(value):
    negative = value < 0
    magnitude = -value if negative else value
    bits = max(6, magnitude.bit_length())
    count = min(5, (bits + 1 + 6) // 7)
    out = [magnitude & 0x3F | (0x40 if negative else 0) | (0x80 if count > 1 else 0)]
    rest = magnitude >> 6
    for i in range(1, count):
        out.append(rest & 0x7F | (0x80 if i + 1 < count else 0))
        rest >>= 7
    return bytes(out)


def compr2_read(data, pos):
    if pos >= len(data):
        raise Broken('payload ends before a number')
    first = data[pos]
    magnitude = first & 0x3F
    used, shift, more = 1, 6, first & 0x80
    while more and used < 5:
        if pos + used >= len(data):
            raise Broken('payload ends inside a number')
        b = data[pos + used]
        magnitude |= (b & 0x7F) << shift
        shift += 7
        used += 1
        more = b & 0x80
    return (-magnitude if first & 0x40 else magnitude), pos + used


def compr1_words(value, sign_extension=False):
    if -16383 <= value <= 16383:
        return [abs(value) | (0x4000 if value < 0 else 0)]
    if not -(1 << 29) <= value < (1 << 29):
        raise ValueError('compr1 holds 30 bits')
    sign = 0
    if sign_extension and value < 0:
        sign, value = 0x4000, -value
    t = value & 0x3FFFFFFF
    return [0x8000 | sign | (t & 0x3FFF), t >> 14]


def word(data, pos):
    if pos + 2 > len(data):
        raise Broken('payload ends inside a word')
    return struct.unpack_from('<H', data, pos)[0], pos + 2


def compr1_read(data, pos):
    w, pos = word(data, pos)
    if w & 0x8000:
        x, pos = word(data, pos)
        t = (x << 14) | (w & 0x3FFF)
        number = t - (1 << 30) if t & (1 << 29) else t
    else:
        number = w & 0x3FFF
    return (-number if w & 0x4000 else number), pos


def to_int32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def color_code(r, g, b, flags):
    if not flags & 1:
        return r | g << 8
    v = 0
    for i in range(8):
        v |= ((r >> i) & 1) << (3 * i) | ((g >> i) & 1) << (3 * i + 1) | ((b >> i) & 1) << (3 * i + 2)
    return v | (flags & ~0x06 & 0xFF) << 24


def color_of(code):
    code &= 0xFFFFFFFF
    if not code & 0x01000000:
        return code & 0xFF, (code >> 8) & 0xFF, 0, 0
    c = [0, 0, 0]
    for i in range(8):
        for ch in range(3):
            c[ch] |= ((code >> (3 * i + ch)) & 1) << i
    return c[0], c[1], c[2], code >> 24


# ---- frame -----------------------------------------------------------------------------------

def tokens_until_payload(data):
    """The frame's (key, [value tokens]) lines and the offset of the first payload byte."""
    values = []
    pos = 0
    while True:
        end = data.find(b'\n', pos)
        if end < 0:
            raise Broken('no payload block')
        line = data[pos:end].split()
        pos = end + 1
        if not line:
            continue
        if line[-1] == b'{':
            if line[0] != b'Scan2DataBase' or len(line) != 3 or not line[1].isdigit():
                raise Broken('unexpected block ' + line[0].decode(errors='replace'))
            return values, pos
        values.append((line[0].decode(), [t.decode() for t in line[1:]]))


def cells(rect):
    left, top, right, bottom = rect
    for col in range(left, right):
        for row in range(top, bottom):
            yield row, col


def decode(kind, data, rect, factor):
    values, pos = tokens_until_payload(data)
    fmt = 0
    for key, toks in values:
        print('value', key, ' '.join(toks))
        if key == 'DataRect' and kind != 'normal':
            rect = tuple(int(t) for t in toks)
        if (key == 'DistDataFormat' and kind == 'dist') or (key == 'ColorDataFormat' and kind == 'color'):
            fmt = int(toks[0])
    if rect[2] < rect[0] or rect[3] < rect[1]:
        rect = (0, 0, 0, 0)
    print('rect', *rect)
    prev = 0
    for row, col in cells(rect):
        first = row == rect[1]
        if kind == 'normal':
            v, pos = word(data, pos)
            print('n', row, col, v)
            continue
        if kind == 'dist':
            if fmt == 1:
                n, pos = compr2_read(data, pos)
                total = n if first else prev + n
            else:
                n, pos = compr1_read(data, pos)
                total = to_int32(n if first else prev + n)
            prev = to_int32(total)
            metres = total / factor
            print('d', row, col, repr(metres if metres > 0.0 else 0.0))
            continue
        if fmt == 1:
            n, pos = compr2_read(data, pos)
        else:
            w, pos = word(data, pos)
            n = w - 0x10000 if w & 0x8000 else w
        total = n if first else prev + n
        code = total & 0xFFFFFFFF
        prev = to_int32(code)
        print('c', row, col, *color_of(code), code)


def encode(coding, rect, stream_rect, fmt, datamode, sign_extension, color, values):
    payload_rect = stream_rect if stream_rect else rect
    n = max(0, payload_rect[2] - payload_rect[0]) * max(0, payload_rect[3] - payload_rect[1])
    if len(values) != n:
        raise ValueError('%d values for %d cells' % (len(values), n))
    head = b''
    if datamode is not None:
        head += b'DataMode %d\n' % datamode
    if stream_rect:
        head += b'DataRect %d %d %d %d\n' % stream_rect
    if fmt is not None:
        key = b'ColorDataFormat' if coding == 'format0' or color else b'DistDataFormat'
        head += b'%s %d\n' % (key, fmt)
    body = bytearray()
    prev = 0
    for k, (row, col) in enumerate(cells(payload_rect)):
        v = values[k]
        first = row == payload_rect[1]
        if coding == 'normal':
            body += struct.pack('<H', v & 0xFFFF)
            continue
        if coding == 'compr2':
            d = (v & 0xFFFFFFFF) if first else (v & 0xFFFFFFFF) - (prev & 0xFFFFFFFF)
            body += compr2_bytes(d)
        elif coding == 'compr1':
            d = v if first else v - prev
            for w in compr1_words(d, sign_extension):
                body += struct.pack('<H', w)
        else:
            d = v if first else v - prev
            if not -32768 <= d <= 32767:
                raise ValueError('format 0 holds 16-bit differences')
            body += struct.pack('<h', d)
        prev = v
    return head + b'Scan2DataBase %d {\n' % (2 * n) + bytes(body) + b'\n}\n'


def merge(s, c):
    m = s
    if c & 4:
        m |= 4
    if c & 1:
        m = (m | 1) & ~2
    if s & 8:
        bit4 = 1
    elif (c & 16) == (s & 16):
        bit4 = (c >> 4) & 1
    else:
        bit4 = 0 if c & 8 else 1
    return (m & ~16) | (bit4 << 4)


# ---- command line ----------------------------------------------------------------------------

def take_rect(args, name):
    if name not in args:
        return None
    i = args.index(name)
    rect = tuple(int(x) for x in args[i + 1:i + 5])
    del args[i:i + 5]
    return rect


def take_value(args, name, conv=int):
    if name not in args:
        return None
    i = args.index(name)
    v = conv(args[i + 1])
    del args[i:i + 2]
    return v


def take_flag(args, name):
    if name in args:
        args.remove(name)
        return True
    return False


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    cmd, args = argv[0], list(argv[1:])
    if cmd == 'merge':
        for s in range(32):
            for c in range(32):
                print(s, c, merge(s, c))
        return 0
    if cmd == 'bytes':
        for a in args:
            print(compr2_bytes(int(a)).hex())
        return 0
    if cmd == 'decode':
        rect = take_rect(args, '--rect') or (0, 0, 0, 0)
        factor = take_value(args, '--factor', float) or 1000.0
        kind, path = args
        try:
            decode(kind, open(path, 'rb').read(), rect, factor)
        except Broken as e:
            print('broken', e)
            return 1
        return 0
    if cmd == 'encode':
        rect = take_rect(args, '--rect')
        stream_rect = take_rect(args, '--datarect')
        fmt = take_value(args, '--format')
        datamode = take_value(args, '--datamode')
        sign_extension = take_flag(args, '--sign-extension')
        color = take_flag(args, '--color')
        coding, out = args[0], args[1]
        values = [int(v) for v in args[2:]]
        data = encode(coding, rect, stream_rect, fmt, datamode, sign_extension, color, values)
        open(out, 'wb').write(data)
        return 0
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
