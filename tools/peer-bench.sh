#!/usr/bin/env bash
# Runs bench_transform and the skcms peer benchmark on this machine (one thread, the same synthetic
# images and profiles) and prints, per case, both throughputs, the ratio ours / skcms and how far the
# two outputs of the same input differ (maximum and mean, in codes of the output format).
# Builds nothing: uses an existing build folder ($BUILD, default build/).
#   BUILD=build SKCMS=../shared/peers/skcms-bench SIZE=4096x4096 RUNS=7 CPU=0 tools/peer-bench.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$repo/build}
skcms=${SKCMS:-$repo/../shared/peers/skcms-bench}
[ -x "$skcms" ] || skcms=$repo/../../shared/peers/skcms-bench
profiles=${PROFILES:-$(cd "$(dirname "$skcms")/../testdata/profiles" && pwd)}
size=${SIZE:-4096x4096}
runs=${RUNS:-7}
cpu=${CPU:-0} # the core both programs are pinned to
bench=$build/bench_transform
[ -x "$bench" ] || { echo "no $bench: build first" >&2; exit 1; }
[ -x "$skcms" ] || { echo "no skcms-bench at $skcms (set SKCMS)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ours: every transform case, min time 1 s each, medians of repetitions; images written once.
KRO_BENCH_SIZE=$size KRO_BENCH_PROFILES=$profiles KRO_BENCH_WRITE=$work \
    taskset -c "$cpu" "$bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null 2>&1 ||
    KRO_BENCH_SIZE=$size KRO_BENCH_PROFILES=$profiles KRO_BENCH_WRITE=$work \
    "$bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null

declare -A fmt=([matrix-shaper-rgba8]=rgba8 [lut-rgba8]=rgba8 [matrix-shaper-rgba16]=rgba16 [matrix-shaper-rgbaf]=rgbaf)
declare -A dst=([matrix-shaper-rgba8]=v4-colord/AdobeRGB1998.icc [lut-rgba8]=v2-made/disp-rec2020-xyzlut.icc
    [matrix-shaper-rgba16]=v4-colord/AdobeRGB1998.icc [matrix-shaper-rgbaf]=v4-colord/AdobeRGB1998.icc)

printf '%-22s %-9s %10s %10s %7s %6s %9s %9s\n' case image "ours Mpx/s" "skcms" ratio "same" "max diff" "mean diff"
for c in matrix-shaper-rgba8 lut-rgba8 matrix-shaper-rgba16 matrix-shaper-rgbaf; do
    for img in noise gradient; do
        line=$(taskset -c "$cpu" "$skcms" "$profiles/v4-colord/sRGB.icc" "$profiles/${dst[$c]}" --format "${fmt[$c]}" \
            --size "$size" --runs "$runs" --image "$img" --write-input "$work/s.in" --write-output "$work/s.out" 2>/dev/null ||
            "$skcms" "$profiles/v4-colord/sRGB.icc" "$profiles/${dst[$c]}" --format "${fmt[$c]}" --size "$size" \
            --runs "$runs" --image "$img" --write-input "$work/s.in" --write-output "$work/s.out")
        theirs=$(sed -n 's/.*median \([0-9.]*\) Mpx\/s.*/\1/p' <<<"$line")
        python3 - "$work/ours.json" "$c" "$img" "$theirs" "$work/$c-$img.in" "$work/s.in" "$work/$c-$img.out" \
            "$work/s.out" "${fmt[$c]}" <<'PY'
import json, struct, sys
path, case, img, theirs, oin, sin, oout, sout, fmt = sys.argv[1:]
name = "BM_Transform/%s/%s/real_time_median" % (case, img)
ours = next((b["Mpx/s"] for b in json.load(open(path))["benchmarks"] if b["name"] == name), float("nan"))
same = open(oin, "rb").read() == open(sin, "rb").read()
a, b = open(oout, "rb").read(), open(sout, "rb").read()
code = {"rgba8": "B", "rgba16": "H", "rgbaf": "f"}[fmt]
n = len(a) // struct.calcsize(code)
va, vb = struct.unpack("<%d%s" % (n, code), a), struct.unpack("<%d%s" % (n, code), b)
scale = 65535.0 if fmt == "rgbaf" else 1.0  # floats: differences in 16-bit codes
d = [abs(x - y) * scale for i, (x, y) in enumerate(zip(va, vb)) if i % 4 != 3]
print("%-22s %-9s %10.1f %10.1f %7.2f %6s %9.2f %9.4f" % (case, img, ours, float(theirs), ours / float(theirs),
      "input" if same else "DIFFER", max(d), sum(d) / len(d)))
PY
    done
done
create=$(python3 -c "import json,sys; print(next(b['real_time'] for b in json.load(open(sys.argv[1]))['benchmarks'] if b['name']=='BM_CreateLutTransform_median'))" "$work/ours.json")
echo "creating the 8-bit transform to the LUT profile: $create ms"
