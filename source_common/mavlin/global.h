// Program-wide constants of mavlin.
#pragma once

// The name shown in the help text, the usage hint and the parser's error texts; fixed
// rather than argv[0] so that the texts do not depend on how the program was started.
constexpr const char* cProgramName = "mavlin";

// Program version, shown as "v1.16.0" in the help text.
constexpr unsigned int cVersionMajor = 1;
constexpr unsigned int cVersionMinor = 16;
constexpr unsigned int cVersionBuild = 0;

// Interface version of the device library that this program was written against.
constexpr unsigned int cTelluraApiVersionMajor = 2;
constexpr unsigned int cTelluraApiVersionMinor = 20;
