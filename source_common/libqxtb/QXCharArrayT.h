// Fixed character array that always holds a NUL-terminated string of at most N - 1 characters.
#pragma once

#include <cstddef>

#include "libqxtb/QXArrayT.h"
#include "libqxtb/QXLogging.h"

namespace quarnix {

enum QXCharArrayInitMode : int { ZeroInit = 0, NoZeroInit = 1 };

template <typename CharT, size_t N>
class QXCharArrayT : public QXArrayT<CharT, N> {
    static_assert(N > 0, "a string needs room for its terminator");

public:
    // ZeroInit fills the array with NULs. NoZeroInit skips that for a caller about to fill it,
    // but still terminates at index 0 so that Str() is an empty string, never garbage.
    explicit QXCharArrayT(QXCharArrayInitMode mode = ZeroInit) noexcept
    {
        if (mode == ZeroInit) {
            for (size_t i = 0; i < N; i++) {
                this->mArray[i] = CharT();
            }
        } else {
            this->mArray[0] = CharT();
        }
    }

    // Copies at most N - 1 characters of text (null counts as empty) and terminates.
    void Assign(const CharT* text) noexcept
    {
        size_t i = 0;
        if (text != nullptr) {
            for (; i < N - 1 && text[i] != CharT(); i++) {
                this->mArray[i] = text[i];
            }
        }
        this->mArray[i] = CharT();
    }

    const CharT* Str() const noexcept { return this->mArray; }

    // The string as a log-message header; valid as long as this array.
    QXLogMsgHeader LogMsgHeader() const noexcept { return reinterpret_cast<QXLogMsgHeader>(this->mArray); }
};

using QXCharArrayCHAR = QXCharArrayT<char, 8>;

} // namespace quarnix
