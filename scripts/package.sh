#!/usr/bin/env bash
# Builds the Debian package in build-pkg/ (cpack -G DEB), has lintian check it (an error fails,
# the warnings listed in packaging/lintian-accepted are accepted), then installs and removes it
# on this machine: once as it comes (no capture rights), once with the capture rights offered to
# the group mavlin, each time checking what dpkg left behind.
#   scripts/package.sh              build, check, install and remove
#   scripts/package.sh --no-install build and check only
# The install steps replace a mavlin package installed before; they need root.
set -euo pipefail
cd "$(dirname "$0")/.."

install_check=1
case "${1:-}" in
  --no-install) install_check=0 ;;
  "") ;;
  *) echo "usage: $0 [--no-install]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh

dir=build-pkg
# Debian's hardening flags, as a package built by its tools would have them. -Wdate-time stays
# out: the help text shows the build's date and time on purpose. Warnings are errors in the
# test builds; the fortified C library's extra warnings are shown here, not fatal.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS | sed 's/-Wdate-time//')"
cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS | sed 's/-Wdate-time//')"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DMAVLIN_TESTS=OFF \
      -DMAVLIN_BENCH=OFF -DMAVLIN_WERROR=OFF "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_C_FLAGS=$cflags" \
      "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build "$dir" -j"$(nproc)"
rm -f "$dir"/mavlin_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/mavlin_*.deb)
echo "=== package $deb ==="
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb"

echo "=== lintian ==="
# Warnings we accept, each with its reason, are in packaging/lintian-accepted; a tag named there
# is suppressed, any other warning is shown, and an error fails.
accepted=$(grep -v '^#' packaging/lintian-accepted | awk 'NF { print $1 }' | paste -sd, -)
lintian --fail-on error --suppress-tags "$accepted" --info "$deb"

if [ "$install_check" = 0 ]; then
  exit 0
fi

fail() { echo "package check failed: $*" >&2; exit 1; }
mode_of() { stat -c '%a %U:%G' /usr/bin/mavlin; }
export DEBIAN_FRONTEND=noninteractive

# The installed program opens a device only inside a private network namespace with a veth pair
# of its own; nothing is sent: pcap only listens, and is stopped after two seconds.
ns=mavlin-pkg-$$
work=$(mktemp -d /tmp/mavlin-pkg-XXXXXX)
cleanup() { ip netns del "$ns" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link add veth0 type veth peer name veth1
ip -n "$ns" link set veth0 up
ip -n "$ns" link set veth1 up
chmod 1777 "$work"
# capture_as <runuser options...>: the installed program's pcap on veth1 as that user; its
# exit code, with its output in $work/pcap.log.
capture_as() {
  local rc=0
  ip netns exec "$ns" timeout --preserve-status -s INT 2 runuser "$@" -- /usr/bin/mavlin pcap "$work/cap" -n veth1 \
    >"$work/pcap.log" 2>&1 </dev/null || rc=$?
  return $rc
}

echo "=== install as it comes: anyone may run it, nobody gets capabilities ==="
dpkg --purge mavlin >/dev/null 2>&1 || true
echo "mavlin mavlin/install-setcap boolean false" | debconf-set-selections
dpkg -i "$deb"
[ "$(mode_of)" = "755 root:root" ] || fail "mode $(mode_of)"
[ -z "$(getcap /usr/bin/mavlin)" ] || fail "capabilities without being asked: $(getcap /usr/bin/mavlin)"
runuser -u nobody -g nogroup -- /usr/bin/mavlin help | grep -q '^mavlin v1\.16\.0 ' ||
  fail "an ordinary user cannot run the installed program"
man --warnings -l /usr/share/man/man1/mavlin.1.gz >/dev/null 2>"$dir/man-warnings.txt"
[ ! -s "$dir/man-warnings.txt" ] || fail "man page warnings: $(cat "$dir/man-warnings.txt")"
[ -f /usr/share/bash-completion/completions/mavlin ] || fail "no bash completion"
# Without rights: refused with the capability to grant and the package's way to grant it.
rc=0; capture_as -u nobody -g nogroup || rc=$?
[ "$rc" = 50 ] || fail "capture without rights ended with $rc: $(cat "$work/pcap.log")"
grep -q "needs the capability CAP_NET_RAW" "$work/pcap.log" || fail "no capability hint: $(cat "$work/pcap.log")"
grep -q "'sudo dpkg-reconfigure mavlin'" "$work/pcap.log" || fail "no package hint: $(cat "$work/pcap.log")"
dpkg -r mavlin
[ ! -e /usr/bin/mavlin ] || fail "/usr/bin/mavlin left after removal"

echo "=== install with capture rights for the group mavlin ==="
echo "mavlin mavlin/install-setcap boolean true" | debconf-set-selections
dpkg -i "$deb"
getent group mavlin >/dev/null || fail "no group mavlin"
[ "$(mode_of)" = "750 root:mavlin" ] || fail "mode $(mode_of)"
getcap /usr/bin/mavlin | grep -q 'cap_net_admin,cap_net_raw=ep' || fail "capabilities: $(getcap /usr/bin/mavlin)"
# A member of the group runs it (the loader finds the private library despite the capabilities);
# anyone else may not. (runuser, not setpriv: here setpriv's own exec is not refused by the mode.)
runuser -u nobody -g nogroup -G mavlin -- /usr/bin/mavlin help | grep -q '^mavlin v1\.16\.0 ' ||
  fail "a member of the group cannot run the program"
if runuser -u nobody -g nogroup -- /usr/bin/mavlin help >/dev/null 2>&1; then
  fail "a user outside the group can run the program"
fi
# A member captures without root.
rc=0; capture_as -u nobody -g nogroup -G mavlin || rc=$?
[ "$rc" = 0 ] || fail "a member's capture ended with $rc: $(cat "$work/pcap.log")"
grep -q "Write received frames to PCAPNG file" "$work/pcap.log" || fail "no capture: $(cat "$work/pcap.log")"
[ "$(stat -c %U "$work/cap.pcapng")" = nobody ] || fail "no capture file of the member"
echo "=== withdrawn again by reconfiguring ==="
echo "mavlin mavlin/install-setcap boolean false" | debconf-set-selections
dpkg-reconfigure -f noninteractive mavlin
[ "$(mode_of)" = "755 root:root" ] || fail "mode after withdrawal $(mode_of)"
[ -z "$(getcap /usr/bin/mavlin)" ] || fail "capabilities after withdrawal: $(getcap /usr/bin/mavlin)"
dpkg --purge mavlin
[ ! -e /usr/bin/mavlin ] || fail "/usr/bin/mavlin left after purge"
! dpkg-statoverride --list /usr/bin/mavlin >/dev/null || fail "mode override left after purge"
echo "package installs, grants, withdraws and removes cleanly"
