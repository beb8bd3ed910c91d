#!/bin/sh
# Runs a program of the Windows build under wine. Wine's own wpcap.dll reaches the host's real
# interfaces through the host's capture library, so it is always switched off here: a test that
# needs a capture library brings its own stand-in, or runs in a network namespace of its own.
WINEDLLOVERRIDES="mscoree,mshtml=;wpcap=d"
export WINEDLLOVERRIDES
exec wine "$@"
