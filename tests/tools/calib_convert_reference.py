#!/usr/bin/env python3
"""Raw distances to real ones, written independently of the library (standard library only).

    calib_convert_reference.py FACTOR OFFSET TABLE IN OUT

TABLE is "x0:y0,x1:y1,..." (the stored distance table: real x is measured as x + y). Each line
"raw grey" of IN becomes "real grey" in OUT: basic = raw * FACTOR * 0.001 + OFFSET, then the
forward table (x + y, -y) interpolated linearly, clamped to its end values as numpy.interp
does, and rounded to 1e-5 (halves away from zero).
"""
import bisect
import math
import sys


def interp(x, xs, ys):
    if x <= xs[0]:
        return ys[0]
    if x >= xs[-1]:
        return ys[-1]
    i = bisect.bisect_right(xs, x) - 1
    t = (x - xs[i]) / (xs[i + 1] - xs[i])
    return ys[i] + t * (ys[i + 1] - ys[i])


def main():
    factor, offset = float(sys.argv[1]), float(sys.argv[2])
    table = [tuple(map(float, e.split(":"))) for e in sys.argv[3].split(",")]
    fx = [x + y for x, y in table]
    fy = [-y for _, y in table]
    with open(sys.argv[4]) as src, open(sys.argv[5], "w") as dst:
        for line in src:
            raw, grey = map(float, line.split()[:2])
            basic = raw * factor * 0.001 + offset
            real = basic + (interp(basic, fx, fy) if basic >= 0 else 0.0)
            rounded = math.copysign(math.floor(abs(real) * 100000.0 + 0.5), real) / 100000.0
            dst.write(f"{rounded:.10f} {grey}\n")


if __name__ == "__main__":
    main()
