// The producing end of the streaming pipeline: hands transport stream packets to a sink, which
// it holds by pointer and does not own.
#pragma once

#include "libqxrt/qxstatus_codes.h"

// The sink is started before StartSource and stopped after StopSource, so a running source
// always delivers to a running sink.
class SourceBase {
public:
    // Starts producing (normally on a worker thread of the source's own).
    [[nodiscard]] virtual QXSTATUS StartSource() = 0;
    // Stops producing; returns only when no more calls on the sink can follow.
    virtual void StopSource() = 0;

    // Declared after the operations so that they keep the first two slots of the table.
    virtual ~SourceBase() = default;

    SourceBase(const SourceBase&) = delete;
    SourceBase& operator=(const SourceBase&) = delete;

protected:
    SourceBase() = default;
};
