#!/usr/bin/env python3
"""Raw distances to real ones through a reflectance table and one multi-wave dataset,
written independently of the library (standard library only).

    calib_refl_wave_reference.py FACTOR OFFSET TABLE WAVES IN OUT

TABLE is "x0:y0,x1:y1,..." (distance correction over the reflectance, here the grey value),
WAVES "period:amplitude:phase,...". Each line "raw grey" of IN becomes "real grey" in OUT:
basic = raw * FACTOR * 0.001 + OFFSET, d = basic - TABLE(grey) (linear, clamped), then
d - sum(a * cos(6.2831853 * d / p + phase)), rounded to 1e-5 (halves away from zero).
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
    waves = [tuple(map(float, e.split(":"))) for e in sys.argv[4].split(",")]
    xs = [x for x, _ in table]
    ys = [y for _, y in table]
    with open(sys.argv[5]) as src, open(sys.argv[6], "w") as dst:
        for line in src:
            raw, grey = map(float, line.split()[:2])
            d = raw * factor * 0.001 + offset
            d -= interp(grey, xs, ys)
            d -= sum(a * math.cos(6.2831853 * d / p + phi) for p, a, phi in waves)
            rounded = math.copysign(math.floor(abs(d) * 100000.0 + 0.5), d) / 100000.0
            dst.write(f"{rounded:.10f} {grey}\n")


if __name__ == "__main__":
    main()
