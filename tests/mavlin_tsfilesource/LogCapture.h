// The old name of the shared log capture, kept for suites that still include it.
#pragma once

#include "support/LogCapture.h"

namespace tstest {
using LogCapture = testsupport::LogCapture;
} // namespace tstest
