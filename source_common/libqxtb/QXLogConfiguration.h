// Source of logging configuration values. The base class has none: every question is
// answered with QXSTATUS_NOT_AVAILABLE, so levels and target parameters stay as set in code.
#pragma once

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/QXLoggingLevel.h"
#include "libqxtb/QXStringBuffer.h"

namespace quarnix {

class QXLogConfiguration {
public:
    QXLogConfiguration() = default;
    virtual ~QXLogConfiguration() = default;
    QXLogConfiguration(const QXLogConfiguration&) = delete;
    QXLogConfiguration& operator=(const QXLogConfiguration&) = delete;

    // The configured level of the named logger, into level.
    [[nodiscard]] virtual QXSTATUS ReadLogLevel(const char* loggerName, QXLogLevel& level);
    // A numeric parameter of a target, into value.
    [[nodiscard]] virtual QXSTATUS ReadLogTargetParameter(const char* target, const char* name, int& value);
    // A text parameter of a target, into value.
    [[nodiscard]] virtual QXSTATUS ReadLogTargetParameter(const char* target, const char* name,
                                                          QXStringBufferCHAR& value);
    // Opaque context for targets; null in the base.
    virtual void* GetLogTargetContextInfo();
};

} // namespace quarnix
