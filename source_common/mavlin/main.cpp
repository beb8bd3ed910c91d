// Entry point of mavlin: console logging, the device library's version check, the command
// line, and the dispatch to one command. The command's status is the exit code.
#include <cstdint>

#include "inc/tellura_api.h"
#include "libqxos/Socket/QXOsSocketLibrary.h"
#ifdef _WIN32
#include "libqxwin/QXLoggingWin32.h"
#else
#include "libqxlinux/QXLoggingLinux.h"
#endif
#include "mavlin/CmdLine.h"
#include "mavlin/Commands.h"
#include "mavlin/StopRequest.h"
#include "mavlin/global.h"
#include "mavlin/logging.h"

using quarnix::logger::Cons;

namespace {

QXSTATUS RunCommand(const std::string& command)
{
    if (command == gCommands.help) {
        PrintHelp();
        return QXSTATUS_SUCCESS;
    }
    if (command == gCommands.ts2av) {
        return CmdTs2Av();
    }
    if (command == gCommands.av2rtp) {
        return CmdAv2Rtp();
    }
    if (command == gCommands.pcap) {
        return CmdPcap();
    }
    if (command == gCommands.playpcap) {
        return CmdPlayPcap();
    }
    QXLOG(Cons, QXERROR, "Invalid command {}.", command);
    PrintUsageHint();
    return QXSTATUS_INVALID_COMMAND;
}

} // namespace

int main(int argc, char* argv[])
{
    // A failing start-up only loses the module name, which the console target does not
    // show; its status is deliberately ignored.
#ifdef _WIN32
    (void)quarnix::QXWin32InitLoggingFacility(nullptr, nullptr);
#else
    (void)quarnix::QXLinuxInitLoggingFacility(nullptr, nullptr);
#endif
    ConnectLogTargets(false);

    if (ZMT_CheckApiVersion(cTelluraApiVersionMajor, cTelluraApiVersionMinor) == 0) {
        QXLOG(Cons, QXERROR, "The DLL is incompatible with this application.");
        return -1;
    }
    const uint32_t apiVersion = ZMT_GetApiVersion();
    QXLOG(Cons, QXINFO, "Tellura library API Version {}.{:02}.", static_cast<uint16_t>(apiVersion >> 16),
          static_cast<uint16_t>(apiVersion & 0xFFFFu));

    // A stop signal must end a running command as a key press does, with its orderly
    // shutdown, instead of killing the process with files half written.
    const QXSTATUS sigSt = InstallStopSignalHandlers();
    if (sigSt != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXWARN, "InstallStopSignalHandlers failed, st={}.", qxfmt::AsStatus(sigSt));
    }

    QXSTATUS st = gCmdLine.ParseCommandLine(argc, argv);
    if (st != QXSTATUS_SUCCESS) {
        PrintUsageHint();
        return static_cast<int>(st);
    }
    // Windows Sockets must be started before the first socket call (nothing to do elsewhere).
    st = quarnix::QXOsStartSocketLibrary(Cons);
    if (st != QXSTATUS_SUCCESS) {
        return static_cast<int>(st);
    }
    if (gCmdLine.mVerbose) {
        ConnectLogTargets(true);
    }
    st = RunCommand(gCmdLine.mCommand);
    RestoreConsole();
    // A failed clean-up is logged; the command's status stays the program's.
    (void)quarnix::QXOsStopSocketLibrary(Cons);
    return static_cast<int>(st);
}
