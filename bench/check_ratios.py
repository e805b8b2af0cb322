#!/usr/bin/env python3
"""Checks the ratios of the main-road, bitmap, filter, first-load, log relay and picture listener
benchmarks against their targets.

  bench_main_road --benchmark_format=json | bench/check_ratios.py [--report-only] [FILE...]
  bench_relay --benchmark_format=json | bench/check_ratios.py [--report-only] [FILE...]
  bench_picture_listener --benchmark_format=json | bench/check_ratios.py [--report-only] [FILE...]
  bench_camera_model --benchmark_format=json | bench/check_ratios.py [--report-only] [FILE...]
  bench_picture_prep --benchmark_format=json | bench/check_ratios.py [--report-only] [FILE...]
  bench_cameracalib --benchmark_format=json | bench/check_ratios.py [--report-only] [FILE...]
  bench_cameramap --benchmark_format=json | bench/check_ratios.py [--report-only] [FILE...]

Reads Google Benchmark's JSON (the FILEs, taken together, or standard input), prints every
benchmark of the table below with its rate, baseline and ratio, and exits 1 when a ratio
misses its target.
A benchmark missing from the JSON is reported as "not built yet" and does not fail.
--report-only prints the same and always exits 0 (the smoke run of the CI at 1/64 size).
"""
import argparse
import json
import re
import statistics
import sys

# (row, benchmark names as regular expressions, counter, target, unit of rate and baseline,
# the baseline, counters printed for information). A row that matches several benchmarks
# passes when the best of them reaches the target. Names are taken without a "/real_time" or
# "/manual_time" suffix.
TARGETS = [
    ("BM_Demarshal", ["BM_Demarshal"], "ratio", 0.25, "GB/s", "memcpy of the same blocks", ["bytes"]),
    ("BM_ParseScanLines/SCN", ["BM_ParseScanLines/SCN"], "ratio", 25.0, "points/s", "recording rate", []),
    ("BM_ParseScanLines/CSD", ["BM_ParseScanLines/CSD"], "ratio", 25.0, "points/s", "recording rate", []),
    ("BM_RawLoad/threads:1", ["BM_RawLoad/threads:1"], "ratio", 8.0, "points/s", "recording rate",
     ["locked_share"]),
    ("BM_RawLoad best of 2, 4, N", [r"BM_RawLoad/threads:([2-9]|[1-9][0-9]+)"],
     "ratio", 25.0, "points/s", "recording rate", ["locked_share"]),
    ("BM_Save", ["BM_Save"], "ratio", 10.0, "points/s", "recording rate", []),
    ("BM_StoredLoad", ["BM_StoredLoad"], "ratio", 30.0, "points/s", "recording rate", ["points"]),
    ("BM_StoredLoad vs PCD", ["BM_StoredLoad"], "ratio_pcd", 0.5, "points/s", "PCD load of the same points",
     ["pcd_points"]),
    ("BM_Verify/threads:1", ["BM_Verify/threads:1"], "ratio", 0.9, "MB/s",
     "one-thread SHA-256 pass with 64 KiB reads", ["bytes", "sha256sum_MBps"]),
    ("BM_Verify/threads:8", ["BM_Verify/threads:8"], "ratio", 3.0, "MB/s",
     "one-thread SHA-256 pass with 64 KiB reads", ["bytes", "files"]),
    # bench_bitmap: whole-scan grey bitmaps; the rate is at least a tenth of the plain loop's.
    ("BM_Bitmap/bands:1", ["BM_Bitmap/bands:1"], "ratio", 0.1, "Mpx/s",
     "plain loop, 18-byte records through a 2,048-entry table", ["pixels"]),
    ("BM_Bitmap/bands:8 vs 1 band", ["BM_Bitmap/bands:8"], "ratio_bands", 4.0, "Mpx/s",
     "one band in the same run", ["pixels"]),
    ("BM_BitmapR/bands:1", ["BM_BitmapR/bands:1"], "ratio", 0.0, "Mpx/s",
     "plain loop (reported only)", ["pixels"]),
    ("BM_BitmapProgress/bands:8", ["BM_BitmapProgress/bands:8"], "ratio_bands", 0.0, "Mpx/s",
     "one band with progress (reported only)", ["pixels"]),
    # bench_filter_window
    ("BM_FilterDark", ["BM_FilterDark"], "ratio", 20.0, "points/s", "recording rate", []),
    ("BM_FilterStray5", ["BM_FilterStray5"], "ratio", 0.2, "points/s", "plain 5 x 5 window over floats", []),
    ("BM_FilterStray5 8 threads", ["BM_FilterStray5Parallel"], "ratio", 0.7, "points/s",
     "8 x its one-thread rate", ["machine_efficiency"]),
    ("BM_FilterStrayDirections", ["BM_FilterStrayDirections"], "ratio", 2.0, "points/s", "recording rate",
     ["direction_share"]),
    ("BM_FilterStrayDir 8 threads", ["BM_FilterStrayDirectionsParallel"], "ratio", 0.7, "points/s",
     "8 x its one-thread rate", ["machine_efficiency"]),
    # bench_archive: scan archive entries through ZipExtIStream in 64 KiB blocks.
    ("BM_ArchiveStored", ["BM_ArchiveStored"], "ratio", 0.8, "MB/s", "the same bytes in the folder form",
     ["bytes"]),
    ("BM_ArchiveDeflated", ["BM_ArchiveDeflated"], "ratio", 0.9, "MB/s", "a bare zip_fread loop",
     ["bytes"]),
    # bench_apd: goal 150 x the recording rate, and a block_ratio of 2 (ratio_block 0.5).
    ("BM_ApdApplyToScan", ["BM_ApdApplyToScan"], "ratio", 40.0, "points/s", "recording rate",
     ["block_ratio", "setup_seconds"]),
    ("BM_ApdApplyToScan blocks", ["BM_ApdApplyToScan"], "ratio_block", 0.25, "points/s",
     "getScanPt/setScanPt over the block columns", ["block_ratio"]),
    # The detection takes at most 3 times (goal 1.5) a plain read of its two images.
    ("BM_ApdDetection", ["BM_ApdDetection"], "ratio", 1.0 / 3.0, "points/s",
     "getScanPt into the two images", ["detection_ratio", "rss_growth_mb", "sky_ratio"]),
    # The high-reflectivity search at all hardware threads: a speedup of min(4, threads / 2)
    # over one thread (ratio 1); goal 0.75 x threads (goal_ratio 1).
    ("BM_ApdHighRefl", [r"BM_ApdHighRefl(/iterations:\d+)?"], "ratio", 1.0, "searches/s", "the same search on one thread",
     ["speedup", "threads", "goal_ratio", "duplicate_dips", "pairs"]),
    # bench_seamline: hinted closest points against a nearest-vertex query (goal 1), the eight
    # tasks against one (target on 8 cores), the extraction against a one-thread loop of the
    # calibration's cell query over the strip cells (goal 1).
    ("BM_SeamLineErrors", ["BM_SeamLineErrors"], "ratio", 0.5, "points/s", "nanoflann nearest vertex",
     ["points"]),
    ("BM_SeamLineErrorsParallel", ["BM_SeamLineErrorsParallel"], "ratio", 4.0, "points/s", "computeErrors",
     ["cores"]),
    ("BM_SeamLineExtraction", ["BM_SeamLineExtraction"], "ratio", 0.7, "cells/s",
     "getFractionalColRowInScanHalf on one thread", ["cells"]),
    # bench_targets: the candidate search against a plain loop over the same points (goal 0.6),
    # its eight threads against one in the same run (goal 6); one optimisation pass against its
    # 170 x 5 blurs alone (goal 0.8).
    ("BM_CandidateSearch/threads:1", ["BM_CandidateSearch/threads:1"], "ratio", 0.3, "points/s",
     "plain loop over the points (squared distance, odd test)", ["points"]),
    ("BM_CandidateSearch/threads:8", ["BM_CandidateSearch/threads:8"], "speedup", 4.0, "points/s",
     "one thread in the same run", ["ratio"]),
    ("BM_OptimizeIteration", ["BM_OptimizeIteration"], "ratio", 0.5, "passes/s", "its 170 x 5 cv::GaussianBlur calls",
     []),
    # One search step (ten candidates, both seam lines) against the same candidates one after
    # another: target on 8 cores (goal 6). A whole run on the room's raw recording against the
    # raw load of that recording, load seconds / run seconds (goal 5).
    ("BM_DoOptimization", ["BM_DoOptimization"], "ratio", 4.0, "candidates/s", "the candidates one after another",
     ["cores"]),
    ("BM_SeamLineRun", [r"BM_SeamLineRun(/iterations:\d+)?"], "ratio", 0.5, "cells/s",
     "raw load of the same recording", ["seconds", "load_seconds", "result"]),
    # A block's solve takes at most 15 times (goal 5) the normal equations of its linear problem.
    ("BM_ApdBlockSolve", ["BM_ApdBlockSolve"], "ratio", 1.0 / 15.0, "solves/s", "Eigen normal equations (LDLT)",
     ["solve_ratio", "iterations", "max_difference", "peak_rss_mb"]),
    ("BM_ApdCreatorPreset", ["BM_ApdCreatorPreset"], "ratio", 0.0, "points/s", "recording rate (reported only)",
     ["detection_share", "artifacts"]),
    # bench_relay: the log relay's log() against an append to a mutex-guarded vector
    ("BM_RelayLog", [r"BM_RelayLog(/iterations:\d+)?"], "ratio", 0.5, "calls/s", "append to a mutex-guarded vector",
     ["drain_rate", "ns_per_log", "ns_per_append"]),
    # bench_first_load: 1M, 4M and 16M cells
    ("BM_FirstLoad 1M 1 thread", ["BM_FirstLoad/side:1000/threads:1"], "ratio", 0.1, "points/s",
     "plain 15-point line fit per cell", ["ns_per_point", "precision", "recall"]),
    ("BM_FirstLoad 4M 1 thread", ["BM_FirstLoad/side:2000/threads:1"], "ratio", 0.1, "points/s",
     "plain 15-point line fit per cell", ["ns_per_point", "precision", "recall"]),
    ("BM_FirstLoad 16M 1 thread", ["BM_FirstLoad/side:4000/threads:1"], "ratio", 0.1, "points/s",
     "plain 15-point line fit per cell", ["ns_per_point", "precision", "recall"]),
    ("BM_FirstLoad 1M vs recording", ["BM_FirstLoad/side:1000/threads:1"], "ratio_recording", 3.0, "points/s",
     "recording rate", []),
    ("BM_FirstLoad 16M vs recording", ["BM_FirstLoad/side:4000/threads:1"], "ratio_recording", 3.0, "points/s",
     "recording rate", []),
    ("BM_FirstLoad 16M linear", ["BM_FirstLoad/side:4000/threads:1"], "ratio_linear", 0.8, "-",
     "ns per point at 1M / at 16M", ["ns_per_point"]),
    ("BM_FirstLoad 16M 8 threads", ["BM_FirstLoad/side:4000/threads:8"], "ratio", 0.7, "points/s",
     "8 x its one-thread rate", ["machine_efficiency"]),
    ("BM_Streak 16M 8 threads", ["BM_Streak/side:4000"], "ratio", 0.0, "points/s", "recording rate (reported)", []),
    ("BM_FirstLoad 1M vs PCL SOR", ["BM_FirstLoadVsPcl/side:1000"], "ratio_sor", 50.0, "points/s",
     "StatisticalOutlierRemoval, one thread",
     ["ratio_ror", "ratio_sor_1thread", "ratio_ror_1thread", "precision_first_load", "recall_first_load",
      "precision_sor", "recall_sor", "precision_ror", "recall_ror"]),
    ("BM_FirstLoad 4M vs PCL SOR", ["BM_FirstLoadVsPcl/side:2000"], "ratio_sor", 50.0, "points/s",
     "StatisticalOutlierRemoval, one thread",
     ["ratio_ror", "ratio_sor_1thread", "ratio_ror_1thread", "precision_first_load", "recall_first_load",
      "precision_sor", "recall_sor", "precision_ror", "recall_ror"]),
    # bench_recalib: at most 1.3, 1.5 and 2 times the time of their baselines, 5.6 times one thread.
    ("BM_AdjustScanPtsToNewCalib/1", ["BM_AdjustScanPtsToNewCalib/threads:1"], "ratio", 1 / 1.3, "points/s",
     "raw distance and point of each cell", []),
    ("BM_AdjustScanPtsToNewCalib/8", ["BM_AdjustScanPtsToNewCalib/threads:8"], "ratio", 5.6, "points/s",
     "the same on one thread", []),
    ("BM_DistanceCalibrationVisitor", ["BM_DistanceCalibrationVisitor"], "ratio", 1 / 1.5, "points/s",
     "real to raw, raw to real and the point", []),
    ("BM_NonCompensatedIntensity", ["BM_NonCompensatedIntensity"], "ratio", 0.5, "points/s",
     "getReflWithRevertedSignalLossCompensation", []),
    # bench_inclinometer: a single-point fit of 10,000 samples in at most 3 times the solve of
    # its 20,000 x 2 rows; bench_subsampler: the median at most 3 times the mean's time.
    ("BM_SinglePointEvaluation", ["BM_SinglePointEvaluation"], "ratio", 1 / 3, "evaluations/s",
     "LinearSolver::solve of the same rows", []),
    ("BM_MedianSubsampler", ["BM_MedianSubsampler"], "ratio", 1 / 3, "points/s",
     "the mean subsampler on the same lines", []),
    # bench_ops: the scans' reflection getter in at most 3 times a plain scanPtReflection loop.
    ("BM_ReflectionGetter", ["BM_ReflectionGetter"], "ratio", 1 / 3, "points/s",
     "scanPtReflection of the same points", ["points"]),
    # bench_camera_model: goal 0.6 for the query (the cone rejects most pairs first).
    ("BM_InqPositionForScanPoint/version:0", ["BM_InqPositionForScanPoint/version:0"], "ratio", 0.3, "pairs/s",
     "the view-cone test alone over the same pairs", ["hit_share", "cone_share"]),
    ("BM_InqPositionForScanPoint/version:2", ["BM_InqPositionForScanPoint/version:2"], "ratio", 0.3, "pairs/s",
     "the view-cone test alone over the same pairs", ["hit_share", "cone_share"]),
    ("BM_OpenCVProject", ["BM_OpenCVProject"], "ratio", 0.8, "points/s", "cv::projectPoints of the same points",
     ["points"]),
    # bench_picture_prep: goals 0.8 (weights) and 0.5 (reference correction).
    ("BM_ComputeWeight", ["BM_ComputeWeight"], "ratio", 0.5, "lookups/s",
     "reads of the same cells from nested vectors", ["build_ms"]),
    ("BM_ReferenceCorrection", ["BM_ReferenceCorrection"], "ratio", 0.25, "pixels/s",
     "a per-channel 256-entry lookup of the same pixels", []),
    # bench_cameracalib: goal 3 for the picture calibration term, 1 for the pose fit.
    ("BM_PictureCalibrationTerm", ["BM_PictureCalibrationTerm"], "ratio", 1.0, "terms/s",
     "Ceres AutoDiffCostFunction of the same residuals with their Jacobian", []),
    ("BM_ExternalPoseFit", ["BM_ExternalPoseFit"], "ratio", 0.5, "fits/s",
     "cv::solvePnP (iterative, extrinsic guess) of the same pairs", ["accepted_share"]),
    # bench_cameramap: goals 0.5 (windows) and 0.8 (points of interest).
    ("BM_QualifyCandidate/N:100", [r"BM_QualifyCandidate/N:100(/iterations:\d+)?"], "ratio", 0.25, "candidates/s",
     "cv::matchTemplate (TM_SQDIFF) of an N x N window in a 2N x 2N image", ["candidates"]),
    ("BM_QualifyCandidate/N:200", [r"BM_QualifyCandidate/N:200(/iterations:\d+)?"], "ratio", 0.25, "candidates/s",
     "cv::matchTemplate (TM_SQDIFF) of an N x N window in a 2N x 2N image", ["candidates"]),
    ("BM_FindScanPoi", [r"BM_FindScanPoi(/iterations:\d+)?"], "ratio", 0.5, "searches/s",
     "400 corner searches on tiles painted before", ["pois"]),
    # bench_picture_listener: goal 0.3 for "COO", 0.1 for "COL" and "COR".
    ("BM_PictureListener/COO", ["BM_PictureListener/COO"], "ratio", 0.1, "MB/s", "memcpy of the payload bytes",
     ["pictures"]),
    ("BM_PictureListener/COL", ["BM_PictureListener/COL"], "ratio", 0.03, "MB/s", "memcpy of the payload bytes",
     ["pictures"]),
    ("BM_PictureListener/COR", ["BM_PictureListener/COR"], "ratio", 0.03, "MB/s", "memcpy of the payload bytes",
     ["pictures"]),
    # bench_distcalib: kinds 4, 8, 32 and 64 cost nothing without data and little with it
    # (goal 0.75 on one thread); the multi-wave tables in at most 1.3 times their cosines.
    ("BM_ConvertRaw2Real_Idle", ["BM_ConvertRaw2Real_Idle"], "ratio", 0.95, "points/s",
     "BM_ConvertRaw2Real's calibration", ["recordings"]),
    ("BM_ConvertRaw2Real_All", ["BM_ConvertRaw2Real_All/threads:1/random:0/phase1:0"], "ratio", 0.6, "points/s",
     "BM_ConvertRaw2Real's calibration", ["recordings"]),
    ("BM_ConvertRaw2Real_All random", ["BM_ConvertRaw2Real_All/threads:1/random:1/phase1:0"], "ratio", 0.0,
     "points/s", "BM_ConvertRaw2Real's calibration (reported only)", ["recordings"]),
    ("BM_ConvertRaw2Real_All phase 1", ["BM_ConvertRaw2Real_All/threads:1/random:0/phase1:1"], "ratio", 0.0,
     "points/s", "BM_ConvertRaw2Real's calibration (reported only)", ["recordings"]),
    ("BM_ConvertRaw2Real_All/8", ["BM_ConvertRaw2Real_All/threads:8/random:0/phase1:0"], "ratio", 6.0, "points/s",
     "the same on one thread", ["recordings"]),
    ("BM_PrepareMultiWave", ["BM_PrepareMultiWave(/iterations:\\d+)?"], "ratio", 1 / 1.3, "1/s",
     "plain loop over the same cosines", ["bytes_per_dataset", "build_ms", "loop_ms"]),
    # bench_colorize_visitor: one colouring pass against the recording rate (goals 3 and 15).
    ("BM_ColorizeOnePass/visitors:1", ["BM_ColorizeOnePass/visitors:1"], "ratio", 1.0, "points/s",
     "recording rate", ["decodes"]),
    ("BM_ColorizeOnePass/visitors:8", ["BM_ColorizeOnePass/visitors:8"], "ratio", 5.0, "points/s",
     "recording rate", ["decodes"]),
    # bench_orvix: the imaging-library stand-in (goal 20 for the colouring)
    ("BM_ImvexColorize", ["BM_ImvexColorize"], "ratio", 5.0, "cells/s", "recording rate", ["remap_rate"]),
    ("BM_ImvexDecode", ["BM_ImvexDecode"], "ratio", 0.9, "MB/s", "cv::imdecode of the same TIFFs", []),
]


def runs_by_name(document):
    """Counters of each benchmark; repeated runs give the median of each counter."""
    runs = {}
    for b in document.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name = re.sub(r"/(real|manual)_time$", "", b.get("run_name", b["name"]))
        runs.setdefault(name, []).append(b)
    merged = {}
    for name, items in runs.items():
        keys = set().union(*(i.keys() for i in items))
        merged[name] = {}
        for k in keys:
            values = [i[k] for i in items if isinstance(i.get(k), (int, float))]
            if values:
                merged[name][k] = statistics.median(values)
        merged[name]["label"] = items[0].get("label", "")
    return merged


def errors_by_name(document):
    return {re.sub(r"/(real|manual)_time$", "", b.get("run_name", b["name"])): b.get("error_message", "error")
            for b in document.get("benchmarks", []) if b.get("error_occurred")}


def fmt(value):
    if value is None:
        return "-"
    if abs(value) >= 1e5:
        return "%.4g" % value
    return "%.3f" % value


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--report-only", action="store_true", help="print, never fail")
    parser.add_argument("files", nargs="*", help="the JSON outputs (standard input when absent)")
    args = parser.parse_args(argv)

    texts = [open(f).read() for f in args.files] if args.files else [sys.stdin.read()]
    document = {"benchmarks": []}
    for text in texts:
        try:
            document["benchmarks"].extend(json.loads(text).get("benchmarks", []))
        except (json.JSONDecodeError, AttributeError) as e:
            print("check_ratios: not Google Benchmark JSON: %s" % e, file=sys.stderr)
            return 2
    runs = runs_by_name(document)
    errors = errors_by_name(document)

    missed = []
    print("%-28s %12s %12s %-9s %9s %8s  %s" % ("benchmark", "rate", "baseline", "unit", "ratio", "target",
                                                "result"))
    for row, names, counter, target, unit, baseline_text, info in TARGETS:
        present = sorted(n for n in runs if any(re.fullmatch(p, n) for p in names))
        failed = sorted(n for n in errors if any(re.fullmatch(p, n) for p in names))
        if failed:
            print("%-28s %12s %12s %-9s %9s %8s  error: %s" % (row, "-", "-", unit, "-", fmt(target),
                                                               "; ".join(errors[n] for n in failed)))
            missed.append(row)
            continue
        if not present:
            print("%-28s %12s %12s %-9s %9s %8s  not built yet" % (row, "-", "-", unit, "-", fmt(target)))
            continue
        with_counter = [n for n in present if counter in runs[n]]
        if not with_counter:
            note = runs[present[0]]["label"] or "skipped: no %s counter" % counter
            print("%-28s %12s %12s %-9s %9s %8s  %s" % (row, "-", "-", unit, "-", fmt(target), note))
            continue
        best = max(with_counter, key=lambda n: runs[n][counter])
        r = runs[best]
        baseline_key = "baseline" if counter == "ratio" else "baseline" + counter[len("ratio"):]
        ok = r[counter] >= target
        label = row if len(present) == 1 else "%s best (%s)" % (row.split(" ")[0], best.split("/", 1)[-1])
        extra = "".join(", %s=%s" % (k, fmt(r[k])) for k in info if k in r)
        print("%-28s %12s %12s %-9s %9s %8s  %s (baseline: %s%s)" % (
            label, fmt(r.get("rate")), fmt(r.get(baseline_key)), unit, fmt(r[counter]), fmt(target),
            "ok" if ok else "MISSED", baseline_text, extra))
        if not ok:
            missed.append(row)

    scales = {r.get("scale") for r in runs.values() if "scale" in r}
    if scales and scales != {1.0}:
        print("note: run at scale %s; the targets are for BENCH_SCALE=full" %
              ", ".join("1/%g" % (1 / s) for s in sorted(scales)))
    if missed and not args.report_only:
        print("check_ratios: missed: %s" % ", ".join(missed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
