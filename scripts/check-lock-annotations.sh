#!/usr/bin/env bash
# Proves that clang's lock analysis sees through our lock types: for each lock type, a snippet
# that touches a guarded field (or calls a function that needs the lock) without the lock must
# be refused, and the same snippet with the lock held must be accepted. Annotations that quietly
# expanded to nothing would let every wrong snippet through.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=${CLANGXX:-clang++}
flags=(-std=c++20 -fsyntax-only -Wthread-safety -Werror -I source_common -I source_linux -x c++ -)

# name | includes and declarations | body without the lock | body with the lock
cases=(
"std mutex|#include \"libqxtb/GenUtils/QXStdMutex.h\"
struct S { quarnix::QXStdMutex m; int v QX_GUARDED_BY(m) = 0; };|s.v = 1;|quarnix::QXStdLock l(s.m); s.v = 1;"
"os thread mutex|#include \"libqxos/QXOsThreadMutex.h\"
#include \"libqxtb/GenUtils/QXGenericLock.h\"
struct S { quarnix::QXOsThreadMutexAutoCreate m; int v QX_GUARDED_BY(m) = 0; };|s.v = 1;|quarnix::QXAutoLockT<quarnix::QXOsThreadMutexAutoCreate> l(s.m); s.v = 1;"
"posix mutex|#include \"libqxposix/QXPosixMutex.h\"
struct S { quarnix::QXPosixMutex m; int v QX_GUARDED_BY(m) = 0; };|s.v = 1;|quarnix::QXPosixAutoMutex l(s.m); s.v = 1;"
"lock policy|#include \"libqxtb/GenUtils/QXGenericLock.h\"
struct S { quarnix::QXEmptyLock m; int v QX_GUARDED_BY(m) = 0; };|s.v = 1;|quarnix::QXAutoLockT<quarnix::QXEmptyLock> l(s.m); s.v = 1;"
"device transmit lock|#include \"tellura2_api/ZmtDevice.h\"
struct S { zmt::Device d; };|(void)s.d.Tx();|quarnix::QXStdLock l(s.d.TxMutex()); (void)s.d.Tx();"
)

failures=0
for c in "${cases[@]}"; do
    IFS='|' read -r -d '' name decls unlocked locked <<<"$c" || true
    locked=${locked%$'\n'}
    for variant in unlocked locked; do
        body=${!variant}
        src="${decls}
void f(S& s) { ${body} }"
        if "$cxx" "${flags[@]}" <<<"$src" >/dev/null 2>&1; then accepted=yes; else accepted=no; fi
        want=$([ "$variant" = locked ] && echo yes || echo no)
        if [ "$accepted" != "$want" ]; then
            echo "lock analysis: ${name}, ${variant}: accepted=${accepted}, expected ${want}" >&2
            "$cxx" "${flags[@]}" <<<"$src" 2>&1 | head -5 >&2 || true
            failures=$((failures + 1))
        fi
    done
done
if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "lock analysis: ${#cases[@]} lock types checked"
