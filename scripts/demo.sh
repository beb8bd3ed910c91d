#!/usr/bin/env bash
# The main job end to end, on a fresh machine as root: install what is missing, build, make a real
# H.264 transport stream, and run all four commands on a veth pair inside a private network
# namespace (nothing is sent on the machine's own interfaces):
#   1. ts2av sends the stream on veth0; tcpdump captures veth1; tshark dissects one frame;
#   2. ts2av -> av2rtp -> RTP/UDP on the namespace's loopback; FFmpeg receives and decodes it;
#   3. pcap captures the AVTP stream on veth1 into a pcap-ng file;
#   4. playpcap replays that capture on veth0; tcpdump captures veth1 again; the frames are compared.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
out="$top/demo-out"
mkdir -p "$out"

./scripts/install-deps.sh
cmake -S . -B build-demo -DMAVLIN_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target mavlin >/dev/null
mavlin="$top/build-demo/source_linux/mavlin/mavlin"

ts="$out/testsrc-h264.ts"
if [ ! -s "$ts" ]; then
  echo "== making a 10-second H.264 transport stream with FFmpeg"
  ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=640x360:rate=25 -t 10 \
         -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -f mpegts "$ts"
fi

ns="mavlin-demo-$$"
pids=()
cleanup() {
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
# Background jobs are started with ip netns exec directly, so that $! is the program itself
# (ip execs it) and a signal sent to it arrives.
in_ns() { ip netns exec "$ns" "$@"; }

ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" link add veth0 type veth peer name veth1
# No IPv6 chatter on the pair, so that the captures hold only what mavlin sends.
in_ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
ip -n "$ns" link set veth0 up
ip -n "$ns" link set veth1 up

# Starts tcpdump on veth1 writing $1 and waits until it listens.
start_tcpdump() {
  local file=$1 log=$1.log
  ip netns exec "$ns" tcpdump -i veth1 -Z root -U --immediate-mode --time-stamp-precision=nano -w "$file" >"$log" 2>&1 &
  tcpdump_pid=$!
  pids+=("$tcpdump_pid")
  for _ in $(seq 100); do grep -q "listening on" "$log" 2>/dev/null && return 0; sleep 0.1; done
  echo "tcpdump did not start" >&2; return 1
}
stop_pid() { kill -INT "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

echo
echo "== 1. ts2av on veth0, tcpdump on veth1"
start_tcpdump "$out/ts2av.pcap"
in_ns "$mavlin" ts2av "$ts" -n veth0 </dev/null
sleep 0.5; stop_pid "$tcpdump_pid"
frames=$(tshark -r "$out/ts2av.pcap" -Y ieee1722 2>/dev/null | wc -l)
duration=$(capinfos -u -M "$out/ts2av.pcap" | awk -F': *' '/Capture duration/ {print $2+0}')
echo "frames arrived: $frames in ${duration} s ($(awk -v f="$frames" -v d="$duration" 'BEGIN{ if (d>0) printf "%.0f", f/d; else print 0 }') frames/s)"
echo "-- tshark's dissection of frame 10:"
tshark -r "$out/ts2av.pcap" -Y "frame.number==10" -O ieee1722,iec61883 2>/dev/null | sed -n '/IEEE 1722/,$p' | head -40

echo
echo "== 2. ts2av on veth0 -> av2rtp on veth1 -> RTP/UDP 127.0.0.1:5004, received by FFmpeg"
cat > "$out/stream.sdp" <<SDP
v=0
o=- 0 0 IN IP4 127.0.0.1
s=mavlin demo
c=IN IP4 127.0.0.1
t=0 0
m=video 5004 RTP/AVP 33
a=rtpmap:33 MP2T/90000
SDP
rm -f "$out/received.ts"
ip netns exec "$ns" ffmpeg -nostdin -loglevel error -protocol_whitelist file,udp,rtp -i "$out/stream.sdp" \
      -c copy -f mpegts "$out/received.ts" &
ffmpeg_pid=$!; pids+=("$ffmpeg_pid")
ip netns exec "$ns" "$mavlin" av2rtp 127.0.0.1 -p 5004 -n veth1 </dev/null > "$out/av2rtp.log" 2>&1 &
av2rtp_pid=$!; pids+=("$av2rtp_pid")
sleep 1
in_ns "$mavlin" ts2av "$ts" -n veth0 </dev/null > "$out/ts2av-chain.log" 2>&1
sleep 1
stop_pid "$av2rtp_pid"; stop_pid "$ffmpeg_pid"
tail -n 3 "$out/av2rtp.log"
echo "-- ffprobe of what FFmpeg received over RTP:"
ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 "$out/received.ts"

echo
echo "== 3. pcap on veth1 while ts2av sends on veth0"
rm -f "$out"/capture*.pcapng
ip netns exec "$ns" "$mavlin" pcap "$out/capture" -n veth1 </dev/null > "$out/pcap.log" 2>&1 &
pcap_pid=$!; pids+=("$pcap_pid")
sleep 1
in_ns "$mavlin" ts2av "$ts" -n veth0 </dev/null > "$out/ts2av-pcap.log" 2>&1
sleep 1
stop_pid "$pcap_pid"
tail -n 12 "$out/pcap.log"
capinfos -c -u -a -e "$out/capture.pcapng"

echo
echo "== 4. playpcap of that capture on veth0, tcpdump on veth1"
start_tcpdump "$out/replayed.pcap"
in_ns "$mavlin" playpcap "$out/capture" -n veth0 </dev/null | tail -n 12
sleep 0.5; stop_pid "$tcpdump_pid"
# The frames themselves, without their timestamps, one hex line each.
frames_hex() { tcpdump -r "$1" -n -t -xx 'ether proto 0x22f0' 2>/dev/null | md5sum | cut -d' ' -f1; }
orig=$(tshark -r "$out/capture.pcapng" -Y ieee1722 2>/dev/null | wc -l)
again=$(tshark -r "$out/replayed.pcap" -Y ieee1722 2>/dev/null | wc -l)
echo "captured by pcap: $orig frames; arrived on replay: $again frames"
if [ "$orig" = "$again" ] && [ "$(frames_hex "$out/capture.pcapng")" = "$(frames_hex "$out/replayed.pcap")" ]; then
  echo "replay matches the capture frame for frame"
else
  echo "replay differs from the capture" >&2; exit 1
fi
