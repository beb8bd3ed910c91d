// The names of capture files, shared by the capture writer and the replay reader so that the
// name a user gives one command finds the files of the other.
#pragma once

#include <cstdint>
#include <string>

// The extension of every capture file.
inline constexpr const char* cCaptureFileExtension = ".pcapng";

// The file that a capture named `name` writes and a replay of `name` reads. number 0 is the
// single file, any other number that file of a numbered set. A trailing ".pcapng" of name is
// the extension, not part of the base: "cap" and "cap.pcapng" name the same files (cap.pcapng;
// cap_00001.pcapng, cap_00002.pcapng... in a set, the number in at least five digits). Any
// other name keeps its dots: "cap.x" gives cap.x.pcapng and cap.x_00001.pcapng.
std::string CaptureFileName(const std::string& name, uint32_t number);
