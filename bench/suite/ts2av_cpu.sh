#!/usr/bin/env bash
# ts2av's CPU and pacing at several bitrates, for one or more builds side by side:
#
#   bench/suite/ts2av_cpu.sh [--secs S] [--reps N] [--rates "20 50 100 200"] NAME=MAVLIN [NAME=MAVLIN ...]
#
# For each bitrate a synthetic CBR transport stream (PCR every 20 ms, `bench_wire mkts`) is sent by
# each build in turn (interleaved, so that they share the machine's load) from veth0 of a private
# network namespace; tcpdump stamps the frames on veth1 in ns. Per run it prints the CPU (user +
# system over wall, % of a core), arrival minus PCR time (p1 to p99 spread and peak-to-peak), the
# largest inter-frame gap and how many gaps exceed twice the mean frame interval, and the load
# average at the start. Needs root; nothing is sent outside the namespace. bench_wire comes from
# build-bench/ (bench/suite/run.sh builds it).
set -euo pipefail

secs=10
reps=2
rates="20 50 100 200"
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --secs) secs=$2; shift ;;
    --reps) reps=$2; shift ;;
    --rates) rates=$2; shift ;;
    *=*) builds+=("$1") ;;
    *) echo "usage: $0 [--secs S] [--reps N] [--rates \"20 50\"] NAME=MAVLIN ..." >&2; exit 2 ;;
  esac
  shift
done
[ ${#builds[@]} -gt 0 ] || { echo "usage: $0 [--secs S] [--reps N] [--rates \"20 50\"] NAME=MAVLIN ..." >&2; exit 2; }

top=$(cd "$(dirname "$0")/../.." && pwd)
wire="$top/build-bench/bench/suite/bench_wire"
[ -x "$wire" ] || { echo "$wire missing: build it with bench/suite/run.sh first" >&2; exit 1; }
py=/usr/bin/python3

source "$(dirname "$(realpath "$0")")/testbed.sh"
bench_testbed ts2av-cpu

for mbps in $rates; do
  ts="$work/cbr-$mbps.ts"
  "$wire" mkts "$ts" "${mbps}e6" "$secs" >/dev/null
  for rep in $(seq "$reps"); do
    for build in "${builds[@]}"; do
      name=${build%%=*}
      mavlin=${build#*=}
      cap="$work/rx.pcap"
      ip netns exec "$ns" tcpdump -i veth1 -B 65536 -n -Z root --time-stamp-precision=nano -w "$cap" \
        >"$work/tcpdump.log" 2>&1 &
      td=$!; pids+=("$td")
      for _ in $(seq 100); do grep -q "listening on" "$work/tcpdump.log" && break; sleep 0.1; done
      load=$(cut -d' ' -f1 /proc/loadavg)
      ip netns exec "$ns" /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$mavlin" ts2av "$ts" -n veth0 \
        </dev/null >"$work/ts2av.log" 2>&1 || true
      sleep 0.3
      kill -INT "$td" 2>/dev/null || true
      wait "$td" 2>/dev/null || true
      td=""
      read -r wall user sys < <(tail -n 1 "$work/time.txt")
      "$wire" pcrs "$cap" "$work/pcrs.bin" >/dev/null
      tcpdump -r "$cap" -n --time-stamp-precision=nano -tt 'ether proto 0x22f0' 2>/dev/null |
        awk '$1 ~ /^[0-9]+\.[0-9]+$/ { print $1 }' >"$work/frames.txt"
      discarded=$(grep -o "discarded: [0-9]*" "$work/ts2av.log" | tail -n 1 | grep -o "[0-9]*" || echo "?")
      "$py" - "$work/pcrs.bin" "$work/frames.txt" "$name" "$mbps" "$rep" "$wall" "$user" "$sys" "$load" "$discarded" <<'PY'
import sys
import numpy as np
pcrs, frames, name, mbps, rep, wall, user, sys_, load, discarded = sys.argv[1:]
d = np.fromfile(pcrs, dtype=np.dtype([("ts", "<i8"), ("pcr", "<i8")]))
off = ((d["ts"] - d["ts"][0]) / 1e9 - (d["pcr"] - d["pcr"][0]) / 27e6) * 1e3
gaps = np.diff(np.loadtxt(frames)) * 1e6
mean = gaps.mean()
cpu = (float(user) + float(sys_)) / float(wall) * 100
print(f"{name} {mbps} Mbit/s rep {rep}: CPU {cpu:.1f} % | arrival - PCR p1 to p99 "
      f"{np.percentile(off, 99) - np.percentile(off, 1):.3f} ms, peak-to-peak {off.max() - off.min():.3f} ms | "
      f"{len(gaps) + 1} frames, mean gap {mean:.1f} us, max {gaps.max():.1f} us, "
      f"{int(np.sum(gaps > 2 * mean))} gaps over twice the mean | discarded {discarded} | load {load}", flush=True)
PY
      rm -f "$cap"
    done
  done
  rm -f "$ts"
done
