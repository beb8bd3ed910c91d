// The command procedures that main dispatches to. Each reads its options from gCmdLine,
// runs to completion on the calling thread, and returns the status that becomes the exit
// code.
#pragma once

#include "libqxrt/qxstatus_codes.h"

[[nodiscard]] QXSTATUS CmdTs2Av();
[[nodiscard]] QXSTATUS CmdAv2Rtp();
[[nodiscard]] QXSTATUS CmdPcap();
[[nodiscard]] QXSTATUS CmdPlayPcap();
