#!/usr/bin/env bash
# CPU per captured frame of mavlin pcap beside tcpdump, interleaved: each repetition runs every
# capturer once on the same veth pair (in a namespace of its own) with the same rate and frame
# count, so that a change in the machine's load hits all of them alike.
#
#   bench/suite/capture_cpu.sh [--reps N] [--perf DIR] [--tools "a b"] mavlin-binary [size:rate:count ...]
#
# A rate of 1e9 is the generator's maximum. Tools: "mavlin" (the binary given), "tcpdump",
# "other" (a second mavlin binary in $MAVLIN_OTHER, to compare two builds), and the bare
# captures of bench_bare_capture, the lower bounds: "bare1" (one thread, ring into the file
# buffer) and "bare2" (a receiving thread and a writer, as the pcap command). With --perf,
# each mavlin run is also recorded by perf record -g into DIR. Prints one line per trial and a
# median per tool and case: clock ticks (user + system, all threads) and microseconds per
# captured frame.
set -euo pipefail

reps=5
perfdir=""
tools="mavlin tcpdump"
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=$2; shift 2 ;;
    --perf) perfdir=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { sed -n 2,12p "$0" >&2; exit 2; }
mavlin=$(realpath "$1"); shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(64:200000:600000 64:1e9:600000 1514:200000:600000 1514:1e9:300000)
wire=${BENCH_WIRE:-$(dirname "$mavlin")/../../bench/suite/bench_wire}
[ -x "$wire" ] || { echo "no $wire: build the target bench_wire" >&2; exit 1; }
wire=$(realpath "$wire")
bare=$(dirname "$wire")/bench_bare_capture

source "$(dirname "$(realpath "$0")")/testbed.sh"
bench_testbed capcpu

# Nanoseconds on the CPU of all the process's threads (the scheduler's count, finer than the
# clock ticks of /proc/<pid>/stat).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d", s }'; }
wait_for() {
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in $1" >&2; cat "$1" >&2; return 1
}
# Context switches of all the process's threads, voluntary and not.
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { printf "%d", s }'; }
kv() { sed -n "s/.*\b$2=\([0-9.]*\).*/\1/p" <<<"$1" | head -1; }

results="$work/results"
: >"$results"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for rep in $(seq "$reps"); do
  for c in "${cases[@]}"; do
    IFS=: read -r size rate count <<<"$c"
    for tool in $tools; do
      rm -f "$work"/cap*
      log="$work/cap.log"
      case $tool in
        mavlin|other)
          bin=$mavlin; [ "$tool" = other ] && bin=$(realpath "$MAVLIN_OTHER")
          file="$work/cap.pcapng"
          ip netns exec "$ns" "$bin" pcap "$work/cap" -n veth1 </dev/null >"$log" 2>&1 &
          pid=$!; pids+=("$pid"); wait_for "$log" "press any key" ;;
        tcpdump)
          file="$work/cap.pcap"
          ip netns exec "$ns" tcpdump -i veth1 -B 65536 -n -Z root -w "$file" </dev/null >"$log" 2>&1 &
          pid=$!; pids+=("$pid"); wait_for "$log" "listening on" ;;
        bare1|bare2)
          file="$work/cap.pcapng"
          ip netns exec "$ns" "$bare" veth1 "$file" 600 "${tool#bare}" </dev/null >"$log" 2>&1 &
          pid=$!; pids+=("$pid"); wait_for "$log" "capturing on" ;;
      esac
      sleep 0.3
      perfpid=""
      if [ -n "$perfdir" ] && [ "$tool" != tcpdump ]; then
        mkdir -p "$perfdir"
        perf record -q -g -p "$pid" -o "$perfdir/$tool-$size-$rate-$rep.data" >/dev/null 2>&1 &
        perfpid=$!
        sleep 0.5
      fi
      t0=$(cpu_ns "$pid"); s0=$(switches "$pid")
      out=$(ip netns exec "$ns" "$wire" blast veth0 "$size" "$rate" "$count")
      # tcpdump and dumpcap are handed the last frames in a block up to a second after the
      # traffic ends: stopped sooner, they lose that block.
      sleep 1.1; settle "$file"
      t1=$(cpu_ns "$pid"); s1=$(switches "$pid")
      [ -n "$perfpid" ] && { kill -INT "$perfpid"; wait "$perfpid" || true; }
      kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
      got=$("$wire" count "$file" 2>/dev/null || echo "test_frames=0")
      captured=$(kv "$got" test_frames)
      ticks=$(( (t1 - t0) / 1000000 ))
      us=$(awk -v t="$((t1 - t0))" -v n="$captured" 'BEGIN{ if (n > 0) printf "%.3f", t / 1000 / n; else print "nan" }')
      printf "rep %d %-7s %4d B  asked %-7s got %8s/s  sent %7s captured %7s  cpu %4d ms  %s us/frame  %d switches\n" \
        "$rep" "$tool" "$size" "$rate" "$(kv "$out" rate)" "$(kv "$out" sent)" "$captured" "$ticks" "$us" $((s1 - s0))
      echo "$size $rate $tool $ticks $us $(kv "$out" sent) $captured" >>"$results"
    done
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median per case: size rate tool cpu-ms us/frame [us/frame of each rep]"
python3 - "$results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    size, rate, tool, ticks, us = line.split()[:5]
    runs.setdefault((int(size), rate, tool), []).append((int(ticks), float(us)))
for (size, rate, tool), r in sorted(runs.items()):
    print(f"{size:5d} {rate:>7s} {tool:<7s} {statistics.median(t for t, _ in r):6.1f} {statistics.median(u for _, u in r):7.3f}   [{' '.join(f'{u:.3f}' for _, u in r)}]")
# The machine's speed drifts over a run; a tool's trial and tcpdump's of the same repetition ran
# seconds apart, so their ratio drifts far less than either figure.
print("ratio to tcpdump within each repetition, median: size rate tool ratio [ratio of each rep]")
for (size, rate, tool), r in sorted(runs.items()):
    ref = runs.get((size, rate, "tcpdump"))
    if tool == "tcpdump" or not ref or len(ref) != len(r):
        continue
    ratios = [u / v for (_, u), (_, v) in zip(r, ref) if v > 0 and u == u]
    if ratios:
        print(f"{size:5d} {rate:>7s} {tool:<7s} {statistics.median(ratios):5.2f}   [{' '.join(f'{x:.2f}' for x in ratios)}]")
PY
