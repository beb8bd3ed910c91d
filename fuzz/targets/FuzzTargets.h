// The harness bodies, one per reader of outside input. Each takes one input, drives the code
// under test with it and returns false when a check on the results failed (it has then
// printed what failed). Memory errors and undefined behaviour are left to the sanitizers.
//
// The libFuzzer drivers (fuzz/FuzzMain.cpp) and the regression suite
// (tests/fuzz_regressions) call the same functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mavlin_fuzz {

// argv of the program: the input split at NUL bytes, behind the program name.
bool Run_cmdline(const uint8_t* data, size_t size);
// Number conversion of option values: byte 0 picks the base, the rest is the text.
bool Run_strnum(const uint8_t* data, size_t size);
// MAC address text, as narrow and as 16-bit characters.
bool Run_macaddr(const uint8_t* data, size_t size);
// A whole pcap-ng file read block by block; every block parsed and written back.
bool Run_pcapng_blocks(const uint8_t* data, size_t size);
// The replay reader over a pcap-ng file: byte 0 options, byte 1 pool shape, the rest the file.
bool Run_replay_reader(const uint8_t* data, size_t size);
// The AVTP source's frame processing: byte 0 options, byte 1 unique ID, then frames as
// [length, 2 bytes big-endian][bytes].
bool Run_avtp_source(const uint8_t* data, size_t size);
// The capture writer: byte 0 options, then frames as [type][length, 2 bytes big-endian][bytes]
// (the bytes start with the device's 16-byte header).
bool Run_capture_writer(const uint8_t* data, size_t size);
// The TS file source's fill and delivery steps: byte 0 options, the rest the file.
bool Run_ts_file_source(const uint8_t* data, size_t size);

struct Target {
    const char* name;
    bool (*run)(const uint8_t* data, size_t size);
};

// Every harness, for the regression suite.
inline constexpr Target cTargets[] = {
    {"cmdline", Run_cmdline},
    {"strnum", Run_strnum},
    {"macaddr", Run_macaddr},
    {"pcapng_blocks", Run_pcapng_blocks},
    {"replay_reader", Run_replay_reader},
    {"avtp_source", Run_avtp_source},
    {"capture_writer", Run_capture_writer},
    {"ts_file_source", Run_ts_file_source},
};

} // namespace mavlin_fuzz
