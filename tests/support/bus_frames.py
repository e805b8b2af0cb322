#!/usr/bin/env python3
"""Bus frames with the standard library only: an encoder and a strict decoder written from
the frame layout, used to cross-check the C++ writer and reader and to make seed corpora.

Frame: [4 stamp bytes when written with stamps] '!' sel '$' T T T '$' LEN(<H) payload
[one zero pad byte when LEN is even]. Stamp byte k = 0x80 | ((t >> 7k) & 0x7F).

  bus_frames.py list                 the fixed message list, one line each
  bus_frames.py encode [--stamps] OUT   its frames into OUT
  bus_frames.py decode [--stamps] IN    the messages of IN, one line each
  bus_frames.py camera OUT1 OUT2 SRCDIR N
                                     N JPEG-like pictures SRCDIR/src_K.jpg and their camera
                                     messages (ENC, PIC, COO pieces) as frames, cut into two
                                     files in the middle of a frame
Lines: "TYPE sel=N len=N t=MS|- data=HEX" (lower-case hex, "-" for no stamp).
"""
import struct
import sys


def fixed_messages():
    """(type, selection, time or None, payload) tuples covering the length and pad cases."""
    msgs = [
        (b"DAT", 0, 43200000, bytes([1, 2])),
        (b"DAT", 0, 0, b""),
        (b"INF", 1, 1, b"OK"),
        (b"ENC", 255, 86399999, bytes(range(8))),
        (b"ONE", 7, 127, b"\x00"),
        (b"$!$", 33, 128, b"!$!$!$"),
        (b"ODD", 2, 16383, bytes(range(255))),
        (b"EVN", 3, 16384, bytes((k * 7) & 0xFF for k in range(256))),
        (b"BIG", 4, 2097151, bytes((k * 31 + 5) & 0xFF for k in range(65535))),
        (b"BG2", 5, 2097152, bytes((k ^ 0x5A) & 0xFF for k in range(65534))),
        (b"END", 6, 268435455, struct.pack("<Q", 0x4000000000000001)),
    ]
    return msgs


def stamp_bytes(t):
    return bytes(0x80 | ((t >> (7 * k)) & 0x7F) for k in range(4))


def stamp_value(b):
    if not all(x & 0x80 for x in b):
        return None
    return sum((x & 0x7F) << (7 * k) for k, x in enumerate(b))


def encode(messages, stamps):
    out = bytearray()
    for typ, sel, t, payload in messages:
        if len(typ) != 3 or len(payload) > 0xFFFF:
            raise ValueError("bad message")
        if stamps:
            out += stamp_bytes(t) if t is not None else b"\0\0\0\0"
        out += struct.pack("<cBc3scH", b"!", sel, b"$", typ, b"$", len(payload))
        out += payload
        if len(payload) % 2 == 0:
            out += b"\0"
    return bytes(out)


def decode(data, stamps):
    """Reads frames back to back; any deviation from the layout raises ValueError."""
    msgs = []
    pos = 0
    header = struct.Struct("<cBc3scH")
    while pos < len(data):
        t = None
        if stamps:
            if pos + 4 > len(data):
                raise ValueError("cut stamp at %d" % pos)
            t = stamp_value(data[pos:pos + 4])
            pos += 4
        if pos + header.size > len(data):
            raise ValueError("cut header at %d" % pos)
        bang, sel, d1, typ, d2, length = header.unpack_from(data, pos)
        if bang != b"!" or d1 != b"$" or d2 != b"$":
            raise ValueError("no header at %d" % pos)
        pos += header.size
        if pos + length > len(data):
            raise ValueError("cut payload at %d" % pos)
        payload = data[pos:pos + length]
        pos += length
        if length % 2 == 0:
            if pos >= len(data) or data[pos] != 0:
                raise ValueError("missing pad at %d" % pos)
            pos += 1
        msgs.append((typ, sel, t, payload))
    return msgs


def line(msg):
    typ, sel, t, payload = msg
    return "%s sel=%d len=%d t=%s data=%s" % (
        typ.decode("latin-1"), sel, len(payload), "-" if t is None else str(t), payload.hex())


def camera_pictures(count):
    """(encoders, identifier, bytes) per picture: FF D8, bytes with stuffed FF 00, FF D9."""
    import random
    rng = random.Random(40)
    out = []
    for k in range(count):
        body = bytearray()
        for _ in range(200 + 997 * k):
            b = rng.randrange(256)
            body.append(b)
            if b == 0xFF:
                body.append(0)
        out.append(((1000 + 7 * k, 300 + k), 2000 + k, b"\xff\xd8" + bytes(body) + b"\xff\xd9"))
    return out


def camera_messages(pictures):
    import random
    rng = random.Random(41)
    msgs = []
    for (h, v), ident, data in pictures:
        msgs.append((b"ENC", 0, None, struct.pack("<II", h, v)))
        msgs.append((b"PIC", 0, None, struct.pack("<I", ident)))
        at = 0
        while at < len(data):
            n = min(len(data) - at, rng.randrange(1, 5000))
            msgs.append((b"COO", 0, None, data[at:at + n]))
            at += n
    return msgs


def main(argv):
    if len(argv) == 5 and argv[0] == "camera":
        pictures = camera_pictures(int(argv[4]))
        frames = encode(camera_messages(pictures), False)
        middle = len(frames) // 2 + 3
        with open(argv[1], "wb") as f:
            f.write(frames[:middle])
        with open(argv[2], "wb") as f:
            f.write(frames[middle:])
        for k, (_, _, data) in enumerate(pictures):
            with open("%s/src_%d.jpg" % (argv[3], k), "wb") as f:
                f.write(data)
        return 0
    if len(argv) >= 1 and argv[0] == "list":
        for m in fixed_messages():
            print(line(m))
        return 0
    if len(argv) >= 2 and argv[0] in ("encode", "decode"):
        stamps = "--stamps" in argv[1:]
        path = [a for a in argv[1:] if a != "--stamps"][0]
        if argv[0] == "encode":
            with open(path, "wb") as f:
                f.write(encode(fixed_messages(), stamps))
            return 0
        with open(path, "rb") as f:
            data = f.read()
        try:
            for m in decode(data, stamps):
                print(line(m))
        except ValueError as e:
            print("bus_frames: %s" % e, file=sys.stderr)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
