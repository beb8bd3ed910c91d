#!/usr/bin/env bash
# Installs the Debian packages mavlin needs to build and test, only those that are missing.
set -euo pipefail

# Every tool a test runs is here: CI requires every test to run (MAVLIN_TESTS_REQUIRE_ALL=1), so
# a missing one fails the run. wireshark-common brings capinfos, editcap, mergecap, text2pcap;
# util-linux brings setpriv; python3 drives a terminal; ffmpeg brings ffprobe. The Windows build
# is cross-compiled by mingw-w64 with GoogleTest built from its sources (googletest) and tested
# under wine.
packages=(build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev libpcap-dev
          iproute2 procps util-linux coreutils python3 ethtool tcpdump tshark wireshark-common
          tcpreplay ffmpeg clang libclang-rt-14-dev mingw-w64 googletest wine wine64)
# The package and what installs it: dpkg-dev brings dpkg-shlibdeps; libcap2-bin brings setcap and
# getcap; patchelf points a copy of the program at its copied library; man-db and groff render
# the manual page; bash-completion runs the completion.
packages+=(dpkg-dev file lintian debconf adduser libcap2-bin patchelf man-db groff-base bash-completion)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # tshark asks whether non-root users may capture; answer for it.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
