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
echo "=== withdrawn again by reconfiguring ==="
echo "mavlin mavlin/install-setcap boolean false" | debconf-set-selections
dpkg-reconfigure -f noninteractive mavlin
[ "$(mode_of)" = "755 root:root" ] || fail "mode after withdrawal $(mode_of)"
[ -z "$(getcap /usr/bin/mavlin)" ] || fail "capabilities after withdrawal: $(getcap /usr/bin/mavlin)"
dpkg --purge mavlin
[ ! -e /usr/bin/mavlin ] || fail "/usr/bin/mavlin left after purge"
! dpkg-statoverride --list /usr/bin/mavlin >/dev/null || fail "mode override left after purge"
echo "package installs, grants, withdraws and removes cleanly"
