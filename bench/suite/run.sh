#!/usr/bin/env bash
# Side-by-side performance suite: mavlin and the tools its users would otherwise pick, on the same
# traffic, on one veth pair inside a private network namespace, in the same run.
#
#   bench/suite/run.sh [--quick] [--reps N] [--only capture,replay,ts2av,av2rtp] [--no-build]
#
# Builds mavlin (Release) and the suite's wire tools in build-bench/, makes its own test captures
# and transport streams (deterministic; kept in build-bench/suite-data/), runs every measurement
# N times (3 by default, 1 with --quick) with mavlin and its peer interleaved, and prints medians
# and ratios (mavlin / peer) as a Markdown table. Results, the table and a PNG of the schedule
# errors land in build-bench/suite-results/. Needs root (network namespace, raw sockets); nothing
# is ever sent on the machine's own interfaces. The default run takes about 20 minutes, --quick
# a few.
set -euo pipefail

quick=0
build=1
tree="an earlier build"
reps=""
only="capture,replay,ts2av,av2rtp"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --reps) reps=$2; shift ;;
    --only) only=$2; shift ;;
    --no-build) build=0 ;;
    *) echo "usage: $0 [--quick] [--reps N] [--only capture,replay,ts2av,av2rtp] [--no-build]" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$reps" ] || reps=$([ "$quick" = 1 ] && echo 1 || echo 3)
wants() { [[ ",$only," == *",$1,"* ]]; }

top=$(cd "$(dirname "$0")/../.." && pwd)
bld="$top/build-bench"
data="$bld/suite-data"
res="$bld/suite-results"
mkdir -p "$data" "$res"

# ---- tools: plotting packages for this suite only, then the build ----
missing=()
for p in python3-matplotlib python3-numpy; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
for t in tcpdump dumpcap tcpreplay ffmpeg; do
  command -v "$t" >/dev/null || case $t in
    dumpcap) missing+=(tshark) ;;
    *) missing+=("$t") ;;
  esac
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
py=/usr/bin/python3

mavlin="$bld/source_linux/mavlin/mavlin"
wire="$bld/bench/suite/bench_wire"
bare="$bld/bench/suite/bench_bare_forward"
if [ "$build" = 1 ]; then
  echo "== building mavlin and the wire tools (Release) in $bld"
  # A failed build stops the suite: figures of binaries built from another tree would be
  # reported as this tree's.
  if ! { cmake -S "$top" -B "$bld" -DCMAKE_BUILD_TYPE=Release -DMAVLIN_TESTS=OFF -DMAVLIN_BENCH=ON >/dev/null &&
         cmake --build "$bld" -j2 --target mavlin tellura2_api bench_wire bench_bare_forward >"$res/build.log" 2>&1; }; then
    tail -n 40 "$res/build.log" >&2
    echo "   build failed (see $res/build.log); nothing measured" >&2
    exit 1
  fi
  tree="tree $(git -C "$top" rev-parse --short HEAD 2>/dev/null)$(git -C "$top" diff --quiet HEAD -- source_common source_linux 2>/dev/null || echo ' with local changes')"
fi

# ---- test bed ----
source "$(dirname "$(realpath "$0")")/testbed.sh"
bench_testbed suite
in_ns() { ip netns exec "$ns" "$@"; }
# Starts a program in the namespace in the background, output to a log; ip execs it, so that
# $spawned is the program itself and a signal sent to it arrives.
spawn() { # log program args...
  local log=$1; shift
  ip netns exec "$ns" "$@" </dev/null >"$log" 2>&1 &
  spawned=$!; pids+=("$spawned")
}

results="$res/results.jsonl"
: > "$results"
arrdir="$res/arrivals"
rm -rf "$arrdir"
mkdir -p "$arrdir"
record() { echo "$1" >> "$results"; }

# CPU seconds (user + system, all threads) of a running process.
cpu_of() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / hz }' "/proc/$1/stat" 2>/dev/null || echo 0
}
rx_packets() { in_ns cat /sys/class/net/veth1/statistics/rx_packets; }
wait_for() { # file pattern tries(0.1 s)
  for _ in $(seq "$3"); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in $1:" >&2; cat "$1" >&2; return 1
}
# Background jobs start through ip netns exec directly, so that $! is the program itself.
stop_pid() { kill -INT "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
kv() { sed -n "s/.*\b$2=\([0-9.]*\).*/\1/p" <<<"$1" | head -1; }

# ---- far-end receiver: tcpdump on veth1 with nanosecond kernel time stamps ----
start_receiver() { # file [iface] [filter]
  local log="$1.log"
  spawn "$log" tcpdump -i "${2:-veth1}" -B 65536 -n -Z root --time-stamp-precision=nano -w "$1" ${3:+"$3"}
  rx_pid=$spawned
  wait_for "$log" "listening on" 100
}
# tcpdump hands frames over in blocks that it is given up to a second after they filled; a stop
# sooner loses the last block (a few hundred frames missing at the tail of every trial).
stop_receiver() { sleep 1.1; stop_pid "$rx_pid"; }
# Frames the far-end tcpdump itself lost (its own report), so that they are not blamed on the sender.
rx_dropped() { sed -n 's/^\([0-9]*\) packets dropped by kernel.*/\1/p' "$work/rx.pcap.log" | head -n 1 | grep . || echo 0; }

# =====================================================================================
# 1. Capture: highest lossless rate and CPU per frame, mavlin pcap vs tcpdump vs dumpcap
# =====================================================================================
capture_trial() { # tool size rate count rep
  local tool=$1 size=$2 rate=$3 count=$4 rep=$5 file log pid
  rm -f "$work"/cap*
  log="$work/cap.log"
  case $tool in
    mavlin)
      file="$work/cap.pcapng"
      spawn "$log" "$mavlin" pcap "$work/cap" -n veth1
      pid=$spawned; wait_for "$log" "press any key" 100 ;;
    tcpdump)
      file="$work/cap.pcap"
      spawn "$log" tcpdump -i veth1 -B 65536 -n -Z root -w "$file"
      pid=$spawned; wait_for "$log" "listening on" 100 ;;
    dumpcap)
      file="$work/cap.pcapng"
      spawn "$log" dumpcap -i veth1 -B 64 -w "$file"
      pid=$spawned; wait_for "$log" "Capturing on" 100 ;;
  esac
  sleep 0.3
  local cpu0 rx0 out cpu1 rx1 got
  cpu0=$(cpu_of "$pid"); rx0=$(rx_packets)
  out=$(in_ns "$wire" blast veth0 "$size" "$rate" "$count")
  rx1=$(rx_packets)
  # tcpdump and dumpcap are handed the last frames in a block up to a second after the
  # traffic ends: stopped sooner, they lose that block.
  sleep 1.1; settle "$file"
  cpu1=$(cpu_of "$pid")
  stop_pid "$pid"
  got=$("$wire" count "$file" 2>/dev/null || echo "test_frames=0")
  record "{\"test\":\"capture\",\"tool\":\"$tool\",\"size\":$size,\"rate\":$rate,\"rep\":$rep,\"sent\":$(kv "$out" sent),\"secs\":$(kv "$out" secs),\"offered\":$((rx1 - rx0)),\"captured\":$(kv "$got" test_frames),\"cpu\":$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN{print b-a}')}"
  printf "  %-8s %5d B  asked %8s/s  got %8s/s  offered %8d  captured %8s\n" "$tool" "$size" "$rate" "$(kv "$out" rate)" $((rx1 - rx0)) "$(kv "$got" test_frames)"
  rm -f "$work"/cap*
}

if wants capture; then
  echo "== capture: mavlin pcap vs tcpdump -B 65536 vs dumpcap -B 64 (1 s of traffic per trial)"
  if [ "$quick" = 1 ]; then r64="100000 300000 1e9"; r1514="50000 150000 1e9"; else
    r64="50000 100000 200000 300000 450000 1e9"; r1514="25000 50000 100000 200000 1e9"; fi
  for rep in $(seq "$reps"); do
    for size in 64 1514; do
      rates=$([ "$size" = 64 ] && echo "$r64" || echo "$r1514")
      for rate in $rates; do
        # A rate of 1e9 means "as fast as the path takes them": a fixed count instead of 1 s.
        count=$([ "$rate" = 1e9 ] && { [ "$size" = 64 ] && echo 600000 || echo 300000; } || echo "${rate%%.*}")
        for tool in mavlin tcpdump dumpcap; do capture_trial "$tool" "$size" "$rate" "$count" "$rep"; done
      done
    done
  done
fi

# =====================================================================================
# 2. Replay: mavlin playpcap vs tcpreplay at recorded timing (and --topspeed) on dense files
# =====================================================================================
make_capture() { # name subcommand args...
  local name=$1 sub=$2; shift 2
  [ -s "$data/$name.pcapng" ] && return 0
  "$wire" "$sub" "$data/$name.pcapng.tmp" "$@"
  mv "$data/$name.pcapng.tmp" "$data/$name.pcapng"
}
replay_trial() { # tool name rep [topspeed]
  local tool=$1 name=$2 rep=$3 mode=${4:-timed} file="$data/$2.pcapng" tfile="$work/time.txt" out
  start_receiver "$work/rx.pcap"
  local rx0 rx1
  rx0=$(rx_packets)
  case $tool in
    mavlin) in_ns /usr/bin/time -f "%e %U %S" -o "$tfile" "$mavlin" playpcap "$file" -n veth0 </dev/null >"$work/play.log" 2>&1 || true ;;
    tcpreplay)
      if [ "$mode" = topspeed ]; then
        in_ns /usr/bin/time -f "%e %U %S" -o "$tfile" tcpreplay -q -i veth0 --topspeed "$file" >"$work/play.log" 2>&1 || true
      else
        in_ns /usr/bin/time -f "%e %U %S" -o "$tfile" tcpreplay -q -i veth0 "$file" >"$work/play.log" 2>&1 || true
      fi ;;
    # The machine's share: one thread that sleeps, spins 50 us and sends each frame at its time.
    bare) in_ns /usr/bin/time -f "%e %U %S" -o "$tfile" "$wire" replay veth0 "$file" 50000 >"$work/play.log" 2>&1 || true ;;
  esac
  rx1=$(rx_packets)
  stop_receiver
  local tag="replay-$name-$mode-$tool-$rep"
  out=$("$wire" arrivals "$work/rx.pcap" "$arrdir/$tag.bin")
  read -r wall user sys < <(tail -n 1 "$tfile")
  record "{\"test\":\"replay\",\"tool\":\"$tool\",\"file\":\"$name\",\"mode\":\"$mode\",\"rep\":$rep,\"arrived\":$(kv "$out" test_frames),\"on_wire\":$((rx1 - rx0)),\"rx_dropped\":$(rx_dropped),\"wall\":$wall,\"cpu\":$(awk -v a="$user" -v b="$sys" 'BEGIN{print a+b}'),\"arr\":\"$tag.bin\",\"ref\":\"ref-$name.bin\"}"
  printf "  %-9s %-14s %-8s arrived %8s  wall %6ss\n" "$tool" "$name" "$mode" "$(kv "$out" test_frames)" "$wall"
  rm -f "$work/rx.pcap"
}

if wants replay; then
  echo "== replay: mavlin playpcap vs tcpreplay and a bare paced sender (far end: tcpdump on veth1, nanosecond stamps)"
  if [ "$quick" = 1 ]; then n1=50000; n10=50000; n100=10000; real=3; else n1=200000; n10=200000; n100=50000; real=10; fi
  # name: spacing and size; the 2.5 us file asks for 400k frames/s of 64-byte frames.
  files=("d1-64 64 1000 $n1" "d1-1514 1514 1000 $n1" "d10-64 64 10000 $n10" "d10-1514 1514 10000 $n10"
         "d2.5-64 64 2500 $((n1 * 2))" "d100-64 64 100000 $n100")
  names=()
  for f in "${files[@]}"; do
    read -r name size spacing count <<<"$f"
    name="$name-n$count"; names+=("$name")
    make_capture "$name" mkpcapng "$size" "$spacing" "$count"
  done
  make_capture "real-${real}s" mkpcapng-real "$real" 10000 7
  names+=("real-${real}s")
  for name in "${names[@]}"; do "$wire" arrivals "$data/$name.pcapng" "$arrdir/ref-$name.bin" >/dev/null; done
  for rep in $(seq "$reps"); do
    for name in "${names[@]}"; do
      for tool in mavlin tcpreplay bare; do replay_trial "$tool" "$name" "$rep"; done
    done
    for name in d1-64-n$n1 d1-1514-n$n1; do replay_trial tcpreplay "$name" "$rep" topspeed; done
  done
fi

# =====================================================================================
# 3. ts2av: pacing against the PCRs and CPU, vs FFmpeg -re sending the stream over UDP
# =====================================================================================
if wants ts2av; then
  if [ "$quick" = 1 ]; then secs=10; else secs=60; fi
  ts="$data/testsrc-20M-${secs}s.ts"
  if [ ! -s "$ts" ]; then
    echo "== making a 20 Mbit/s ${secs}-second H.264 transport stream with FFmpeg"
    ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=size=1280x720:rate=25" -t "$secs" \
      -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -b:v 18M -minrate 18M -maxrate 18M -bufsize 4M \
      -x264-params nal-hrd=cbr:threads=2 -muxrate 20M -f mpegts "$ts.tmp.ts"
    mv "$ts.tmp.ts" "$ts"
  fi
  echo "== ts2av: $(basename "$ts") through the veth pair vs FFmpeg -re over UDP on loopback"
  for rep in $(seq "$reps"); do
    tfile="$work/time.txt"
    start_receiver "$work/rx.pcap"
    in_ns /usr/bin/time -f "%e %U %S" -o "$tfile" "$mavlin" ts2av "$ts" -n veth0 </dev/null >"$work/ts2av.log" 2>&1 || true
    stop_receiver
    out=$("$wire" pcrs "$work/rx.pcap" "$arrdir/ts2av-mavlin-$rep.bin")
    read -r wall user sys < <(tail -n 1 "$tfile")
    last=$(grep "AVTP packets discarded" "$work/ts2av.log" | tail -n 1 || true)
    disc=$(sed -n 's/.*discarded: \([0-9]*\).*/\1/p' <<<"$last")
    record "{\"test\":\"ts2av\",\"tool\":\"mavlin\",\"rep\":$rep,\"secs\":$secs,\"wall\":$wall,\"cpu\":$(awk -v a="$user" -v b="$sys" 'BEGIN{print a+b}'),\"discarded\":${disc:-0},\"frames\":$(kv "$out" frames),\"arr\":\"ts2av-mavlin-$rep.bin\"}"
    echo "  mavlin ts2av  wall ${wall}s cpu $(awk -v a="$user" -v b="$sys" 'BEGIN{print a+b}')s  frames $(kv "$out" frames)  discarded ${disc:-?}"
    start_receiver "$work/rx.pcap" lo "udp port 5004"
    in_ns /usr/bin/time -f "%e %U %S" -o "$tfile" ffmpeg -nostdin -loglevel error -re -i "$ts" -c copy -f mpegts \
      "udp://127.0.0.1:5004?pkt_size=1316" >"$work/ffmpeg.log" 2>&1 || true
    stop_receiver
    out=$("$wire" pcrs "$work/rx.pcap" "$arrdir/ts2av-ffmpeg-$rep.bin")
    read -r wall user sys < <(tail -n 1 "$tfile")
    record "{\"test\":\"ts2av\",\"tool\":\"ffmpeg\",\"rep\":$rep,\"secs\":$secs,\"wall\":$wall,\"cpu\":$(awk -v a="$user" -v b="$sys" 'BEGIN{print a+b}'),\"discarded\":0,\"frames\":$(kv "$out" frames),\"arr\":\"ts2av-ffmpeg-$rep.bin\"}"
    echo "  ffmpeg -re    wall ${wall}s cpu $(awk -v a="$user" -v b="$sys" 'BEGIN{print a+b}')s  datagrams $(kv "$out" frames)"
    rm -f "$work/rx.pcap"
    # The machine's share: a bare paced sender (no mavlin code) at the stream's AVTP frame rate,
    # one frame per wake-up as ts2av sends them, without and with a 50-us spin.
    period=$(awk -v s="$secs" -v f="$(grep -F '"test":"ts2av","tool":"mavlin"' "$results" | tail -n 1 | sed -n 's/.*"frames":\([0-9]*\).*/\1/p')" \
      'BEGIN { printf "%d", (f > 0 ? s * 1e9 / f : 526000) }')
    for spin in 0 50000; do
      start_receiver "$work/rx.pcap"
      out=$(in_ns "$wire" wakeloop "$period" "$([ "$quick" = 1 ] && echo 5 || echo 10)" "$spin" veth0)
      stop_receiver
      record "{\"test\":\"wakeloop\",\"rep\":$rep,\"period_ns\":$period,\"spin_ns\":$spin,\"cpu_pct\":$(kv "$out" cpu_pct),\"late_p50\":$(kv "$out" late_p50_us),\"late_p99\":$(kv "$out" late_p99_us),\"late_max\":$(kv "$out" late_max_us)}"
      echo "  bare sender   period ${period}ns spin ${spin}ns: $out"
      rm -f "$work/rx.pcap"
    done
  done

  echo "== ts2av: largest bitrate kept up with (synthetic CBR streams, PCR every 20 ms)"
  if [ "$quick" = 1 ]; then ladder="50 200 700"; lsecs=2; else ladder="50 100 200 400 600 700 750"; lsecs=3; fi
  for mbps in $ladder; do
    f="$work/cbr-$mbps.ts"
    "$wire" mkts "$f" "${mbps}e6" "$lsecs"
    for rep in $(seq "$reps"); do
      start_receiver "$work/rx.pcap"
      rx0=$(rx_packets)
      in_ns /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$mavlin" ts2av "$f" -n veth0 </dev/null >"$work/ts2av.log" 2>&1 || true
      rx1=$(rx_packets)
      stop_receiver
      out=$("$wire" pcrs "$work/rx.pcap" "$arrdir/ts2av-cbr$mbps-$rep.bin")
      read -r wall user sys < <(tail -n 1 "$work/time.txt")
      last=$(grep "AVTP packets discarded" "$work/ts2av.log" | tail -n 1 || true)
      sentf=$(sed -n 's/.*AVTP packets sent: \([0-9]*\).*/\1/p' <<<"$last")
      disc=$(sed -n 's/.*discarded: \([0-9]*\).*/\1/p' <<<"$last")
      err=$(grep -o "[A-Za-z]* failed, st=[^ ]*" "$work/ts2av.log" | head -n 1 | tr -d '"' || true)
      record "{\"test\":\"ts2av-ladder\",\"tool\":\"mavlin\",\"mbps\":$mbps,\"error\":\"$err\",\"rep\":$rep,\"secs\":$lsecs,\"wall\":$wall,\"cpu\":$(awk -v a="$user" -v b="$sys" 'BEGIN{print a+b}'),\"sent\":${sentf:-0},\"discarded\":${disc:-0},\"arrived\":$((rx1 - rx0)),\"arr\":\"ts2av-cbr$mbps-$rep.bin\"}"
      echo "  $mbps Mbit/s: frames sent ${sentf:-?} arrived $((rx1 - rx0)) discarded ${disc:-?} wall ${wall}s $err"
      rm -f "$work/rx.pcap"
    done
    rm -f "$f"
  done
fi

# =====================================================================================
# 4. av2rtp: highest lossless AVTP frame rate (7 source packets each), veth to RTP on loopback
# =====================================================================================
if wants av2rtp; then
  echo "== av2rtp: AVTP frames offered on veth0, RTP counted on 127.0.0.1:5004 (and the bare forwarding loop, the lower bound)"
  if [ "$quick" = 1 ]; then arates="20000 100000 400000 1e9"; else arates="20000 50000 100000 150000 200000 400000 1e9"; fi
  for rep in $(seq "$reps"); do
    for rate in $arates; do
      count=$([ "$rate" = 1e9 ] && echo 300000 || echo "${rate%%.*}")
      for tool in mavlin bare; do
        spawn "$work/udp.log" "$wire" udpsink 5004 1500 60
        upid=$spawned
        wait_for "$work/udp.log" listening 50
        if [ "$tool" = mavlin ]; then
          spawn "$work/av2rtp.log" "$mavlin" av2rtp 127.0.0.1 -p 5004 -n veth1
          apid=$spawned
          wait_for "$work/av2rtp.log" "Receive AVTP" 100
        else
          spawn "$work/av2rtp.log" "$bare" veth1 127.0.0.1 5004 120
          apid=$spawned
          wait_for "$work/av2rtp.log" "forwarding" 100
        fi
        sleep 0.3
        cpu0=$(cpu_of "$apid"); rx0=$(rx_packets)
        out=$(in_ns "$wire" blast-avtp veth0 "$rate" "$count")
        rx1=$(rx_packets)
        sleep 0.5
        cpu1=$(cpu_of "$apid")
        wait "$upid" || true
        stop_pid "$apid"
        got=$(tail -n 1 "$work/udp.log")
        record "{\"test\":\"av2rtp\",\"tool\":\"$tool\",\"rate\":$rate,\"rep\":$rep,\"sent\":$(kv "$out" sent),\"secs\":$(kv "$out" secs),\"offered\":$((rx1 - rx0)),\"datagrams\":$(kv "$got" datagrams),\"gaps\":$(kv "$got" rtp_gaps),\"cpu\":$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN{print b-a}')}"
        printf "  %-6s asked %8s/s  got %8s/s  offered %8d  RTP datagrams %8s  gaps %s\n" "$tool" "$rate" "$(kv "$out" rate)" $((rx1 - rx0)) "$(kv "$got" datagrams)" "$(kv "$got" rtp_gaps)"
      done
    done
  done
fi

# ---- machine and summary ----
{
  echo "cores=$(nproc)"
  echo "cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "kernel=$(uname -r)"
  echo "mavlin=$("$mavlin" help 2>/dev/null | sed -n 's/^mavlin \(v[^ ]*\) (\(.*\))/\1, built \2/p') from $tree"
  echo "mem_gb=$(awk '/MemTotal/ {printf "%.0f", $2 / 1048576}' /proc/meminfo)"
  echo "mode=$([ "$quick" = 1 ] && echo quick || echo full)"
  echo "reps=$reps"
  echo "peers=tcpdump $(tcpdump --version 2>&1 | head -n 1 | awk '{print $3}'), dumpcap $(dumpcap --version 2>&1 | head -n 1 | awk '{print $3}'), tcpreplay $(tcpreplay -V 2>&1 | head -n 1 | awk '{print $3}'), ffmpeg $(ffmpeg -version | head -n 1 | awk '{print $3}')"
} > "$res/machine.txt"
"$py" "$top/bench/suite/report.py" "$res"
