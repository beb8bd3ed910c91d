// An Ethernet MAC address that can be parsed from command-line text.
#pragma once

#include "libqxrt/qxstatus_codes.h"
#include "libqxspec/net/qnet_ethernet.h"
#include "libqxtb/QXLogging.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quarnix {

class QXEthernetMacAddress {
public:
    static constexpr size_t cSize = QNET_EthernetMacAddress::Size;

    // All zeros.
    QXEthernetMacAddress() = default;
    explicit QXEthernetMacAddress(const QNET_EthernetMacAddress& address)
        : mMacAddr(address)
    { }

    // Parses exactly twelve hexadecimal digits without separators ("112233445566"), upper and
    // lower case mixed freely, the most significant digit of each byte first; characters after
    // the twelfth are not looked at. Returns:
    //   QXSTATUS_SUCCESS         all six bytes stored;
    //   QXSTATUS_INVALID_LENGTH  fewer than 12 characters (a null text counts as empty);
    //                            nothing stored;
    //   QXSTATUS_INVALID_FORMAT  a character among the first 12 is no hexadecimal digit; the
    //                            bytes before the one holding it keep their new values.
    // Failures are logged on the library logger. The address is written in place, so a caller
    // that needs a defined value on failure sets one before parsing.
    template <typename charT>
    [[nodiscard]] QXSTATUS InitFromString(const charT* text);

    const QNET_EthernetMacAddress& MacAddress() const { return mMacAddr; }
    void SetMacAddress(const QNET_EthernetMacAddress& address) { mMacAddr = address; }

private:
    static constexpr size_t cDigits = 2 * cSize;

    // Value 0-15 of a hexadecimal digit, or -1 for any other character.
    template <typename charT>
    static constexpr int HexDigitValue(charT c)
    {
        if (c >= charT('0') && c <= charT('9')) {
            return static_cast<int>(c - charT('0'));
        }
        if (c >= charT('A') && c <= charT('F')) {
            return static_cast<int>(c - charT('A')) + 10;
        }
        if (c >= charT('a') && c <= charT('f')) {
            return static_cast<int>(c - charT('a')) + 10;
        }
        return -1;
    }

    QNET_EthernetMacAddress mMacAddr{};
};

template <typename charT>
QXSTATUS QXEthernetMacAddress::InitFromString(const charT* text)
{
    size_t length = 0;
    if (text != nullptr) {
        while (text[length] != charT(0)) {
            ++length;
        }
    }
    if (length < cDigits) {
        QXLOG_FN(logger::Global, QXERROR, "invalid string length={}", length);
        return QXSTATUS_INVALID_LENGTH;
    }

    for (size_t i = 0; i < cSize; ++i) {
        const int high = HexDigitValue(text[2 * i]);
        const int low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            if constexpr (std::is_same_v<charT, char>) {
                QXLOG_FN(logger::Global, QXERROR, "invalid digit in MAC address '{}'", qxfmt::AsStr(text));
            } else {
                // The formatter takes narrow text: show wider characters as ASCII, '?' for the rest.
                char narrow[128];
                size_t n = 0;
                for (; n + 1 < sizeof(narrow) && text[n] != charT(0); ++n) {
                    const auto c = static_cast<std::make_unsigned_t<charT>>(text[n]);
                    narrow[n] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
                }
                narrow[n] = '\0';
                QXLOG_FN(logger::Global, QXERROR, "invalid digit in MAC address '{}'", qxfmt::AsStr(narrow));
            }
            return QXSTATUS_INVALID_FORMAT;
        }
        mMacAddr.mac[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
