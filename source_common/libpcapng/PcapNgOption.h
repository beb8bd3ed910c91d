// One pcap-ng option in its serialised form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "libqxrt/qxrt_unichar.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxspec/net/qnet_pcapng.h"
#include "libqxtb/QXBufferBlock.h"
#include "libqxtb/QXBufferReference.h"
#include "libqxtb/QXLogging.h"

// Holds one option exactly as it is written: the 4-byte option header, the value bytes and
// zero padding up to a multiple of 4. The option owns its bytes; it is moved, not copied,
// into a block's option list.
class PcapNgOption {
public:
    // The option length field is 16 bits wide.
    static constexpr size_t MaxValueLength = 0xFFFF;

    PcapNgOption() = default;
    PcapNgOption(PcapNgOption&&) = default;
    PcapNgOption& operator=(PcapNgOption&&) = default;
    PcapNgOption(const PcapNgOption&) = delete;
    PcapNgOption& operator=(const PcapNgOption&) = delete;

    // Builds the option from its code and value bytes. A value longer than MaxValueLength is
    // refused with QXSTATUS_INVALID_PARAMETER and the option keeps its previous content.
    QXSTATUS CreateOption(uint16_t code, quarnix::QXConstBufferReference value);

    // CreateOption with the characters of a NUL-terminated text, without the NUL.
    // A null text gives an empty value.
    QXSTATUS CreateStringOption(uint16_t code, const T_UNICHAR* text);

    // CreateOption with the sizeof(T) bytes of an integer, least significant byte first.
    template <typename T>
    QXSTATUS CreateNumericOption(uint16_t code, const T& value)
    {
        static_assert(std::is_integral_v<T>, "numeric options hold integers");
        using U = std::make_unsigned_t<T>;
        const U v = static_cast<U>(value);
        unsigned char bytes[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = static_cast<unsigned char>(v >> (8 * i));
        }
        return CreateOption(code, quarnix::QXConstBufferReference(bytes, sizeof(bytes)));
    }

    // Reads the value back as an integer written by CreateNumericOption. The stored size must
    // be that of a sizeof(T) value (else QXSTATUS_INVALID_SIZE) and the header's length must
    // be sizeof(T) (else QXSTATUS_INVALID_LENGTH); value is left unchanged on failure.
    template <typename T>
    QXSTATUS GetNumericValue(T& value) const
    {
        static_assert(std::is_integral_v<T>, "numeric options hold integers");
        constexpr size_t requiredSize = sizeof(PCAPNG_OptionHeader) + PCAPNG_Pad4(sizeof(T));
        if (OptionLength() != requiredSize) {
            QXLOG_FN(quarnix::logger::Global, QXERROR, "size mismatch, requiredSize={}, DataLength={}", requiredSize,
                     OptionLength());
            return QXSTATUS_INVALID_SIZE;
        }
        if (ValueLength() != sizeof(T)) {
            QXLOG_FN(quarnix::logger::Global, QXERROR, "invalid optionLength {}, exp. {}", ValueLength(), sizeof(T));
            return QXSTATUS_INVALID_LENGTH;
        }
        using U = std::make_unsigned_t<T>;
        const unsigned char* p = ValuePtr();
        U v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            v = static_cast<U>(v | (static_cast<U>(p[i]) << (8 * i)));
        }
        value = static_cast<T>(v);
        return QXSTATUS_SUCCESS;
    }

    // The stored option header (it lives in the option's own buffer), or null for an option
    // that was never created.
    const PCAPNG_OptionHeader* OptionHeader() const;

    // The option code; 0 for an option that was never created.
    uint16_t OptionCode() const;

    // The stored size: header, value and padding (a multiple of 4).
    size_t OptionLength() const { return mData.DataLength(); }

    // The number of value bytes, as given in the header.
    uint16_t ValueLength() const;

    // A view of the value bytes (without padding); it stays valid while the option lives and
    // is not re-created.
    quarnix::QXConstBufferReference OptionValue() const;

    // Appends the stored bytes to buffer, growing it as needed.
    QXSTATUS AddToBuffer(quarnix::QXBufferBlock& buffer) const;

private:
    const unsigned char* ValuePtr() const;

    quarnix::QXBufferBlock mData;
};
