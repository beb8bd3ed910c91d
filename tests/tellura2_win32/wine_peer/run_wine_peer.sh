#!/bin/bash
# Runs WinePeerProbe.exe under wine with wine's own wpcap.dll on one end of a veth pair inside
# a network namespace of its own, with the far end captured by tcpdump and fed by a raw socket.
# Usage: run_wine_peer.sh <probe.exe> <tellura2_api.dll> <work folder>
# Needs root. Everything it makes is removed on the way out.
set -u
PROBE=$1
LIBRARY=$2
WORK=$3
NS=tw32peer$$
mkdir -p "$WORK/run"
# A folder of its own: no stand-in wpcap.dll beside the probe.
cp "$PROBE" "$LIBRARY" "$WORK/run/"
export WINEPREFIX="$WORK/wineprefix" WINEDEBUG=-all
unset WINEDLLOVERRIDES

cleanup() {
    [ -n "${SENDER:-}" ] && kill "$SENDER" 2>/dev/null
    [ -n "${CAPTURE:-}" ] && kill "$CAPTURE" 2>/dev/null
    ip netns exec "$NS" wineserver -k 2>/dev/null
    ip netns del "$NS" 2>/dev/null
}
trap cleanup EXIT

# The wine server must start inside the namespace: none may be running for this prefix.
wineserver -k 2>/dev/null
ip netns add "$NS" || exit 1
ip -n "$NS" link add tw32a type veth peer name tw32b || exit 1
ip -n "$NS" link set tw32a up
ip -n "$NS" link set tw32b up
MAC=$(ip -n "$NS" -o link show tw32a | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')

# Our five frames, seen by the far end.
ip netns exec "$NS" timeout 120 tcpdump -n -i tw32b -c 5 -w "$WORK/far_end.pcap" \
    "ether src $MAC and ether proto 0x22f0" 2>/dev/null &
CAPTURE=$!

# The far end sends its five frames once the probe is ready to receive.
OUT="$WORK/probe.out"
: >"$OUT"
(
    for _ in $(seq 1 1200); do grep -q READY "$OUT" && break; sleep 0.1; done
    ip netns exec "$NS" python3 -c '
import socket, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("tw32b", 0))
for i in range(5):
    s.send(bytes.fromhex("020000000001020000000002") + bytes([0x22, 0xF0]) + bytes(6) + bytes([0x5A, i]) + bytes(38))
    time.sleep(0.01)
'
) &
SENDER=$!

ip netns exec "$NS" timeout 120 wine "$WORK/run/$(basename "$PROBE")" tw32a >"$OUT" 2>&1
STATUS=$?
cat "$OUT" | grep -v '^\s*[0-9a-f]\{8\}\s' | head -40
sleep 1
kill "$CAPTURE" 2>/dev/null
wait "$CAPTURE" 2>/dev/null
CAPTURE=
SEEN=$(tcpdump -n -r "$WORK/far_end.pcap" 2>/dev/null | grep -c "^[0-9]")
echo "far end captured $SEEN of 5 frames"
[ "$STATUS" -eq 0 ] && [ "$SEEN" -eq 5 ] && grep -q PASS "$OUT"
