# Sourced by the bench scripts: the test bed they share. bench_testbed <name> creates a private
# network namespace $ns with one veth pair (veth0, veth1) in it, quiet (no IPv6 chatter, so that
# every frame on it is the script's), and a work folder $work in memory (captures go to memory,
# not to the disk). On exit, every process whose id is in $pids is killed, and the namespace and
# the folder are deleted. settle <file> waits until a file stops growing (a capture's writer
# has caught up).
bench_testbed() { # name
  work=$(mktemp -d "/dev/shm/mavlin-$1.XXXXXX")
  ns="mavlin-$1-$$"
  pids=()
  trap bench_testbed_cleanup EXIT
  trap 'exit 130' INT TERM
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add veth0 type veth peer name veth1
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$ns" link set veth0 up
  ip -n "$ns" link set veth1 up
}

bench_testbed_cleanup() {
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  case "$work" in /dev/shm/mavlin-*) rm -rf "$work" ;; esac
}

settle() { # file
  local last=-1 now
  for _ in $(seq 50); do
    now=$(stat -c %s "$1" 2>/dev/null || echo 0)
    [ "$now" = "$last" ] && return 0
    last=$now; sleep 0.2
  done
}
