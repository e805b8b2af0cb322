#!/usr/bin/env python3
"""Scan estimates and the older sensors' eye-safety distance, from their formulas alone.

    estimates_oracle.py

Prints one line per case, as key=value pairs; the first word names the case:
  ext P= n= s= result= steps1= steps2=       the eye-safety iteration
  rec <record parameters> <estimates>       every static estimate of one scanner record
Numbers are printed with repr(), so they read back exactly. Standard library only.
"""
import itertools
import math

BASE_RATE = 122070.3125
PER_POINT = {True: 2.4 / 2**20, False: 3.25 / 2**20}


def round_half_away(x):
    return math.copysign(math.floor(abs(x) + 0.5), x)


def eye_safety_ext(s, power, n):
    """The distance, and the steps of both iterations."""
    P = 0.01 if power == 0 or math.isnan(power) else power
    a = 120000 / (n * s)
    k = 0.007 * 0.007

    def share(x, g):
        D = (x * 0.000125) * 2 + 0.003
        return (g * k) * (1 / D) * (1 / D) if D > 0.007 else P

    d, f, e, g = 1.0, -1.0, -1.0, P
    steps1 = 0
    while abs(f - d) > 0.001 or abs(e - g) > 1e-5:
        steps1 += 1
        f = 0.1 * f + 0.9 * d
        e = share(f, g)
        g = 0.1 * e + 0.9 * g
        d = (g * g) * (g * g) * (1444063415.9957335 / a)
    r1 = round_half_away(d * 10 + 0.5) * 0.1
    l, o, m = 1.0, -1.0, -1.0
    steps2 = 0
    while abs(o - l) > 0.001 or abs(m - g) > 1e-4:
        steps2 += 1
        o = 0.1 * o + 0.9 * l
        m = share(o, g)
        g = 0.1 * m + 0.9 * g
        l = (5591.961412828499 / a) * g
    r2 = round_half_away(l * 10 + 0.5) * 0.1
    return (r1 if r1 < 88.41941282883076 / a else r2), steps1, steps2


def subsampling(r):
    over = r["over"] if r["over"] > 0 else 1
    s = r["sub"] * over
    return s if s > 0 else 1


def estimates(r):
    s = subsampling(r)
    rate = r["rate"] if r["rate"] > 0 else BASE_RATE
    span = r["c1"] - r["c0"]
    pictures = int(round_half_away(span * 11.459155902616464)) + 4
    out = {}
    for flag in (False, True):
        out["size%d" % flag] = r["rows"] * r["cols"] * PER_POINT[flag] + 3
    extra = pictures * (0.8 if r["a81"] != 0 else 0.4) * (r["N"] if r["N"] > 0 else 1)
    out["extraSize"] = extra
    out["sizeColor"] = out["size0"] + extra
    helical = (1 / s) * 2 * r["vert"] * 0.5 * r["n"]
    out["helicalPoints"] = helical
    out["helicalSize1"] = helical * PER_POINT[True]
    out["points"] = round_half_away(r["vert"] / s * span * 0.15915494309189535)
    out["pointDistance"] = 62831.853071795864 / (r["vert"] / s)
    e = ((2 * r["vert"] / s) * r["over"]) ** 2 * (0.125 / rate)
    out["scanTime"] = 36.62 + (e if span > math.pi else e * span * 0.3183098861837907)
    out["helicalTime"] = helical * r["over"] / rate
    m = 5.05 if r["a53"] == 1 else 0.5 if r["a54"] == 1 else 1
    N = r["N"]
    o = m * 0.2945 if N < 2 else (N - 1) * 0.89456 + N * 0.2945
    color = (o + 1.0276) * pictures + 16.66
    if r["T"] > 0:
        color += math.ceil(span * 0.15915494309189535) * (m * 40.31)
    out["colorTime"] = color
    if r["mode"] in (1, 2):
        out["totalTime"] = r["cols"] * (1 / s) * 2 * r["vert"] * 0.5 * r["over"] / rate
    else:
        out["totalTime"] = out["scanTime"] + (color if r["color"] != 0 else 0)
    return out


def main():
    for P, n, inv in itertools.product((0.001, 0.01, 0.1, 1), (1000, 10000, 100000),
                                       (1, 2, 4, 8, 16, 32)):
        s = 1 / inv
        result, s1, s2 = eye_safety_ext(s, P, n)
        print("ext P=%r n=%d s=%r result=%r steps1=%d steps2=%d" % (P, n, s, result, s1, s2))

    spans = ((0.0, math.pi / 2), (0.0, math.pi), (0.0, 2 * math.pi), (1.0, 4.0), (0.5, 0.5 + 7 * math.pi))
    camera = ((0, 0, 0, 0, 0), (3, 0, 0, 0, 1), (1, 1, 0, 1, 0), (2, 0, 1, 2, 1))
    sensor = ((0, 0), (1, 0), (0, 1), (1, 2))
    grid = itertools.product((10000, 40000), (0, 1, 2, 5), (-1, 0, 1, 3), (0.0, BASE_RATE, 488281.25),
                             spans, camera, sensor)
    for i, (vert, sub, over, rate, (c0, c1), (N, a53, a54, T, a81), (color, mode)) in enumerate(grid):
        if i % 3:  # a third of the grid keeps the run short and still meets every value
            continue
        r = dict(vert=vert, sub=sub, over=over, rate=rate, rows=1000 + i, cols=2000 + 3 * i, c0=c0, c1=c1,
                 N=N, a53=a53, a54=a54, T=T, a81=a81, color=color, mode=mode, n=500 + i)
        values = estimates(r)
        print("rec " + " ".join("%s=%r" % kv for kv in list(r.items()) + list(values.items())))


if __name__ == "__main__":
    main()
