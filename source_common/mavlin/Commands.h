// The command procedures that main dispatches to. Each reads its options from gCmdLine,
// runs to completion on the calling thread, and returns the status that becomes the exit
// code.
#pragma once

#include "libqxrt/qxstatus_codes.h"

QXSTATUS CmdTs2Av();
QXSTATUS CmdAv2Rtp();
QXSTATUS CmdPcap();
QXSTATUS CmdPlayPcap();
