/*
 * Turns status codes into text for messages. One switch maps each listed code to its own
 * constant's name, and the two other functions build on its null result for an unlisted code:
 * QXStringForStatusCode replaces it with a fixed word, while QXErrnoStatusText takes it as the
 * sign to ask the C library about an errno carried in the low 16 bits. Nothing here allocates or
 * keeps state, and the strings handed out are static, so callers must not free them.
 */
#include "libqxrt/qxstatus_codes.h"

#include <cstring>

// Returns the constant's spelling as a string literal, or null when no case matches. Callers that
// print the result directly need QXStringForStatusCode instead, because null is a normal answer
// here. QXErrnoStatusText also relies on that null, so returning a placeholder text from this
// function would stop it from ever describing an errno.
const char* QXStatusStringImplA(QXSTATUS status)
{
    // Label and string are written out separately, so a typo in a string compiles unnoticed and
    // shows up only in messages. Two constants with the same value cannot both be listed, as the
    // compiler rejects duplicate case values. A new status code without a case here is printed as
    // "unknown".
    switch (status) {
    case QXSTATUS_SUCCESS:
        return "QXSTATUS_SUCCESS";
    // QXStringVPrintfA falls back to this one when vsnprintf fails but leaves errno at 0.
    case QXSTATUS_FAILED:
        return "QXSTATUS_FAILED";
    case QXSTATUS_INTERNAL_ERROR:
        return "QXSTATUS_INTERNAL_ERROR";
    case QXSTATUS_TIMEOUT:
        return "QXSTATUS_TIMEOUT";
    case QXSTATUS_REJECTED:
        return "QXSTATUS_REJECTED";
    case QXSTATUS_ABORTED:
        return "QXSTATUS_ABORTED";
    case QXSTATUS_IN_USE:
        return "QXSTATUS_IN_USE";
    case QXSTATUS_BUSY:
        return "QXSTATUS_BUSY";
    // QXPosixThread::CreateThread returns this while its earlier thread has not been joined.
    case QXSTATUS_ALREADY_DONE:
        return "QXSTATUS_ALREADY_DONE";
    case QXSTATUS_PENDING:
        return "QXSTATUS_PENDING";
    // QXPosixStatusFromSocketError picks this code for EAGAIN and EWOULDBLOCK before it tries the
    // general errno conversion, so a socket that is merely not ready shows this name and not
    // QXSTATUS_LINUX_EAGAIN.
    case QXSTATUS_WOULD_BLOCK:
        return "QXSTATUS_WOULD_BLOCK";
    case QXSTATUS_MISSING_ARGUMENT:
        return "QXSTATUS_MISSING_ARGUMENT";
    case QXSTATUS_MISSING_OPTION:
        return "QXSTATUS_MISSING_OPTION";
    case QXSTATUS_MISSING_VALUE:
        return "QXSTATUS_MISSING_VALUE";
    case QXSTATUS_UNKNOWN_OPTION:
        return "QXSTATUS_UNKNOWN_OPTION";
    case QXSTATUS_NO_MEMORY:
        return "QXSTATUS_NO_MEMORY";
    case QXSTATUS_NO_RESOURCES:
        return "QXSTATUS_NO_RESOURCES";
    case QXSTATUS_NO_MORE_ITEMS:
        return "QXSTATUS_NO_MORE_ITEMS";
    case QXSTATUS_NO_DEVICES:
        return "QXSTATUS_NO_DEVICES";
    case QXSTATUS_NO_DATA:
        return "QXSTATUS_NO_DATA";
    case QXSTATUS_NO_ADDRESS:
        return "QXSTATUS_NO_ADDRESS";
    case QXSTATUS_NO_SPACE:
        return "QXSTATUS_NO_SPACE";
    case QXSTATUS_NO_MATCH:
        return "QXSTATUS_NO_MATCH";
    case QXSTATUS_MORE_DATA_REQUIRED:
        return "QXSTATUS_MORE_DATA_REQUIRED";
    case QXSTATUS_NOT_SUPPORTED:
        return "QXSTATUS_NOT_SUPPORTED";
    case QXSTATUS_NOT_POSSIBLE:
        return "QXSTATUS_NOT_POSSIBLE";
    case QXSTATUS_NOT_ALLOWED:
        return "QXSTATUS_NOT_ALLOWED";
    case QXSTATUS_NOT_OPENED:
        return "QXSTATUS_NOT_OPENED";
    case QXSTATUS_NOT_AVAILABLE:
        return "QXSTATUS_NOT_AVAILABLE";
    case QXSTATUS_INSTANCE_NOT_AVAILABLE:
        return "QXSTATUS_INSTANCE_NOT_AVAILABLE";
    case QXSTATUS_NOT_INITIALIZED:
        return "QXSTATUS_NOT_INITIALIZED";
    case QXSTATUS_FORMAT_NOT_SUPPORTED:
        return "QXSTATUS_FORMAT_NOT_SUPPORTED";
    case QXSTATUS_NOT_PRESENT:
        return "QXSTATUS_NOT_PRESENT";
    case QXSTATUS_NOT_FOUND:
        return "QXSTATUS_NOT_FOUND";
    case QXSTATUS_NOT_ENABLED:
        return "QXSTATUS_NOT_ENABLED";
    case QXSTATUS_CONVERSION_FAILED:
        return "QXSTATUS_CONVERSION_FAILED";
    case QXSTATUS_NOT_HANDLED:
        return "QXSTATUS_NOT_HANDLED";
    case QXSTATUS_DUPLICATE:
        return "QXSTATUS_DUPLICATE";
    case QXSTATUS_NOT_COMPATIBLE:
        return "QXSTATUS_NOT_COMPATIBLE";
    case QXSTATUS_INVALID_IOCTL:
        return "QXSTATUS_INVALID_IOCTL";
    // Covers bad arguments found by the code itself as well as an EINVAL from vsnprintf, which
    // QXStringVPrintfA reports as this code and not as an errno status.
    case QXSTATUS_INVALID_PARAMETER:
        return "QXSTATUS_INVALID_PARAMETER";
    case QXSTATUS_INVALID_LENGTH:
        return "QXSTATUS_INVALID_LENGTH";
    case QXSTATUS_INVALID_BUFFER_SIZE:
        return "QXSTATUS_INVALID_BUFFER_SIZE";
    case QXSTATUS_INVALID_INBUF_SIZE:
        return "QXSTATUS_INVALID_INBUF_SIZE";
    case QXSTATUS_INVALID_OUTBUF_SIZE:
        return "QXSTATUS_INVALID_OUTBUF_SIZE";
    case QXSTATUS_INVALID_TYPE:
        return "QXSTATUS_INVALID_TYPE";
    case QXSTATUS_INVALID_INDEX:
        return "QXSTATUS_INVALID_INDEX";
    case QXSTATUS_INVALID_HANDLE:
        return "QXSTATUS_INVALID_HANDLE";
    case QXSTATUS_INVALID_DEVICE_STATE:
        return "QXSTATUS_INVALID_DEVICE_STATE";
    case QXSTATUS_INVALID_DEVICE_CONFIG:
        return "QXSTATUS_INVALID_DEVICE_CONFIG";
    case QXSTATUS_INVALID_DESCRIPTOR:
        return "QXSTATUS_INVALID_DESCRIPTOR";
    case QXSTATUS_INVALID_FORMAT:
        return "QXSTATUS_INVALID_FORMAT";
    case QXSTATUS_INVALID_CONFIGURATION:
        return "QXSTATUS_INVALID_CONFIGURATION";
    case QXSTATUS_INVALID_MODE:
        return "QXSTATUS_INVALID_MODE";
    case QXSTATUS_INVALID_COMMAND:
        return "QXSTATUS_INVALID_COMMAND";
    case QXSTATUS_INVALID_FILE:
        return "QXSTATUS_INVALID_FILE";
    case QXSTATUS_INVALID_EP_INTERVAL:
        return "QXSTATUS_INVALID_EP_INTERVAL";
    case QXSTATUS_INVALID_DATA:
        return "QXSTATUS_INVALID_DATA";
    case QXSTATUS_INVALID_ADDRESS:
        return "QXSTATUS_INVALID_ADDRESS";
    case QXSTATUS_INVALID_SIZE:
        return "QXSTATUS_INVALID_SIZE";
    case QXSTATUS_VERSION_MISMATCH:
        return "QXSTATUS_VERSION_MISMATCH";
    case QXSTATUS_LENGTH_MISMATCH:
        return "QXSTATUS_LENGTH_MISMATCH";
    case QXSTATUS_MAGIC_MISMATCH:
        return "QXSTATUS_MAGIC_MISMATCH";
    case QXSTATUS_VALUE_UNKNOWN:
        return "QXSTATUS_VALUE_UNKNOWN";
    case QXSTATUS_UNEXPECTED_DEVICE_RESPONSE:
        return "QXSTATUS_UNEXPECTED_DEVICE_RESPONSE";
    case QXSTATUS_USB_STALL:
        return "QXSTATUS_USB_STALL";
    case QXSTATUS_UNEXPECTED_RESULT:
        return "QXSTATUS_UNEXPECTED_RESULT";
    case QXSTATUS_OUT_OF_RANGE:
        return "QXSTATUS_OUT_OF_RANGE";
    case QXSTATUS_TRANSACTION_ERROR:
        return "QXSTATUS_TRANSACTION_ERROR";
    case QXSTATUS_CHECKSUM_ERROR:
        return "QXSTATUS_CHECKSUM_ERROR";
    case QXSTATUS_ENUM_REQUIRED:
        return "QXSTATUS_ENUM_REQUIRED";
    case QXSTATUS_DEVICE_REMOVED:
        return "QXSTATUS_DEVICE_REMOVED";
    case QXSTATUS_DEVICES_EXIST:
        return "QXSTATUS_DEVICES_EXIST";
    case QXSTATUS_WRONG_DEVICE_STATE:
        return "QXSTATUS_WRONG_DEVICE_STATE";
    // From QXStringVPrintfA this means cut text, not lost text: the buffer still holds the
    // beginning of it.
    case QXSTATUS_BUFFER_TOO_SMALL:
        return "QXSTATUS_BUFFER_TOO_SMALL";
    case QXSTATUS_REGISTRY_ACCESS_FAILED:
        return "QXSTATUS_REGISTRY_ACCESS_FAILED";
    case QXSTATUS_OBJECT_NOT_FOUND:
        return "QXSTATUS_OBJECT_NOT_FOUND";
    case QXSTATUS_NOT_IN_HIGH_SPEED_MODE:
        return "QXSTATUS_NOT_IN_HIGH_SPEED_MODE";
    case QXSTATUS_WRONG_DIRECTION:
        return "QXSTATUS_WRONG_DIRECTION";
    case QXSTATUS_PARAMETER_REJECTED:
        return "QXSTATUS_PARAMETER_REJECTED";
    case QXSTATUS_ALREADY_OPEN:
        return "QXSTATUS_ALREADY_OPEN";
    case QXSTATUS_HARDWARE_ACCESS_FAILED:
        return "QXSTATUS_HARDWARE_ACCESS_FAILED";
    case QXSTATUS_HARDWARE_ERROR:
        return "QXSTATUS_HARDWARE_ERROR";
    case QXSTATUS_OPEN_FILE_FAILED:
        return "QXSTATUS_OPEN_FILE_FAILED";
    case QXSTATUS_READ_FILE_FAILED:
        return "QXSTATUS_READ_FILE_FAILED";
    case QXSTATUS_WRITE_FILE_FAILED:
        return "QXSTATUS_WRITE_FILE_FAILED";
    case QXSTATUS_IS_READ_ONLY:
        return "QXSTATUS_IS_READ_ONLY";
    case QXSTATUS_SYSTEM_IS_OWNER:
        return "QXSTATUS_SYSTEM_IS_OWNER";
    case QXSTATUS_PENDING_FILE_DELETION:
        return "QXSTATUS_PENDING_FILE_DELETION";
    case QXSTATUS_DEFERRED_DATA_STAGE:
        return "QXSTATUS_DEFERRED_DATA_STAGE";
    case QXSTATUS_FRAME_NUMBER_NOT_RCV:
        return "QXSTATUS_FRAME_NUMBER_NOT_RCV";
    case QXSTATUS_EP_DISABLE:
        return "QXSTATUS_EP_DISABLE";
    case QXSTATUS_EP_RESET:
        return "QXSTATUS_EP_RESET";
    case QXSTATUS_ADMIN_PRIVILEGES_REQUIRED:
        return "QXSTATUS_ADMIN_PRIVILEGES_REQUIRED";
    case QXSTATUS_NOT_ALLOWED_IN_WOW64:
        return "QXSTATUS_NOT_ALLOWED_IN_WOW64";
    case QXSTATUS_INCOMPATIBLE_PROTOCOL_VERSION:
        return "QXSTATUS_INCOMPATIBLE_PROTOCOL_VERSION";
    case QXSTATUS_MESSAGE_BUFFER_TOO_SMALL:
        return "QXSTATUS_MESSAGE_BUFFER_TOO_SMALL";
    case QXSTATUS_WAITING_FOR_TX_COMPLETION:
        return "QXSTATUS_WAITING_FOR_TX_COMPLETION";
    case QXSTATUS_NO_FRAME_SENT:
        return "QXSTATUS_NO_FRAME_SENT";
    case QXSTATUS_FRAME_NOT_PENDING:
        return "QXSTATUS_FRAME_NOT_PENDING";
    // Only this exact value gets the name. A status formed by adding an offset to it matches no
    // case, unless the sum equals another listed constant, and ends in the default branch.
    case QXSTATUS_RESPONSE_STATUS_BASE:
        return "QXSTATUS_RESPONSE_STATUS_BASE";
    case QXSTATUS_APP_ERROR1:
        return "QXSTATUS_APP_ERROR1";
    case QXSTATUS_APP_ERROR2:
        return "QXSTATUS_APP_ERROR2";
    // From here on the names stand for errno values, EPERM to ERANGE, which Linux numbers 1 to 34.
    // Having a name here, they are refused by QXErrnoStatusText. Later errno values, such as
    // ECONNREFUSED, have no case and are left to that function.
    case QXSTATUS_LINUX_EPERM:
        return "QXSTATUS_LINUX_EPERM";
    case QXSTATUS_LINUX_ENOENT:
        return "QXSTATUS_LINUX_ENOENT";
    case QXSTATUS_LINUX_ESRCH:
        return "QXSTATUS_LINUX_ESRCH";
    case QXSTATUS_LINUX_EINTR:
        return "QXSTATUS_LINUX_EINTR";
    case QXSTATUS_LINUX_EIO:
        return "QXSTATUS_LINUX_EIO";
    case QXSTATUS_LINUX_ENXIO:
        return "QXSTATUS_LINUX_ENXIO";
    case QXSTATUS_LINUX_E2BIG:
        return "QXSTATUS_LINUX_E2BIG";
    case QXSTATUS_LINUX_ENOEXEC:
        return "QXSTATUS_LINUX_ENOEXEC";
    case QXSTATUS_LINUX_EBADF:
        return "QXSTATUS_LINUX_EBADF";
    case QXSTATUS_LINUX_ECHILD:
        return "QXSTATUS_LINUX_ECHILD";
    case QXSTATUS_LINUX_EAGAIN:
        return "QXSTATUS_LINUX_EAGAIN";
    case QXSTATUS_LINUX_ENOMEM:
        return "QXSTATUS_LINUX_ENOMEM";
    case QXSTATUS_LINUX_EACCES:
        return "QXSTATUS_LINUX_EACCES";
    case QXSTATUS_LINUX_EFAULT:
        return "QXSTATUS_LINUX_EFAULT";
    case QXSTATUS_LINUX_ENOTBLK:
        return "QXSTATUS_LINUX_ENOTBLK";
    case QXSTATUS_LINUX_EBUSY:
        return "QXSTATUS_LINUX_EBUSY";
    case QXSTATUS_LINUX_EEXIST:
        return "QXSTATUS_LINUX_EEXIST";
    case QXSTATUS_LINUX_EXDEV:
        return "QXSTATUS_LINUX_EXDEV";
    case QXSTATUS_LINUX_ENODEV:
        return "QXSTATUS_LINUX_ENODEV";
    case QXSTATUS_LINUX_ENOTDIR:
        return "QXSTATUS_LINUX_ENOTDIR";
    case QXSTATUS_LINUX_EISDIR:
        return "QXSTATUS_LINUX_EISDIR";
    case QXSTATUS_LINUX_EINVAL:
        return "QXSTATUS_LINUX_EINVAL";
    case QXSTATUS_LINUX_ENFILE:
        return "QXSTATUS_LINUX_ENFILE";
    case QXSTATUS_LINUX_EMFILE:
        return "QXSTATUS_LINUX_EMFILE";
    case QXSTATUS_LINUX_ENOTTY:
        return "QXSTATUS_LINUX_ENOTTY";
    case QXSTATUS_LINUX_ETXTBSY:
        return "QXSTATUS_LINUX_ETXTBSY";
    case QXSTATUS_LINUX_EFBIG:
        return "QXSTATUS_LINUX_EFBIG";
    case QXSTATUS_LINUX_ENOSPC:
        return "QXSTATUS_LINUX_ENOSPC";
    case QXSTATUS_LINUX_ESPIPE:
        return "QXSTATUS_LINUX_ESPIPE";
    case QXSTATUS_LINUX_EROFS:
        return "QXSTATUS_LINUX_EROFS";
    case QXSTATUS_LINUX_EMLINK:
        return "QXSTATUS_LINUX_EMLINK";
    case QXSTATUS_LINUX_EPIPE:
        return "QXSTATUS_LINUX_EPIPE";
    case QXSTATUS_LINUX_EDOM:
        return "QXSTATUS_LINUX_EDOM";
    case QXSTATUS_LINUX_ERANGE:
        return "QXSTATUS_LINUX_ERANGE";
    // Null rather than a text, so that callers can tell an unlisted code from a listed one.
    default:
        return nullptr;
    }
}

// Never returns null, so the result can go straight into a "%s". An errno status without a case
// also comes back as "unknown" here; a caller that wants its symbol and description has to ask
// QXErrnoStatusText as well.
const char* QXStringForStatusCode(QXSTATUS status)
{
    const char* name = QXStatusStringImplA(status);
    return name != nullptr ? name : "unknown";
}

// Gives the symbol and description of an errno status that the switch does not name. Both outputs
// are written only when the result is true; on false they keep the caller's values, so they must
// not be read unless initialised beforehand. For example, errno 111 on Linux yields "ECONNREFUSED"
// and "Connection refused", while errno 2 is refused if its status is the listed
// QXSTATUS_LINUX_ENOENT.
bool QXErrnoStatusText(QXSTATUS status, const char*& errnoSymbol, const char*& description)
{
    // The upper 16 bits select the errno group, and the lower 16 are ignored for this test. The
    // second condition leaves listed codes to their own names, so a status is described in one way
    // only.
    if ((status & 0xFFFF0000u) != QXSTATUS_LINUX_ERRNO_BASE || QXStatusStringImplA(status) != nullptr) {
        return false;
    }
    // The mask limits the number to 0..65535, so the cast to int cannot turn it negative.
    const int err = static_cast<int>(status & 0xFFFFu);
    // The bare base value carries errno 0, for which glibc does return strings, so the null check
    // further down would not catch it.
    if (err == 0) {
        return false; // "Success" is no error text
    }
#ifdef __GLIBC__
    // Both are thread-safe and return static strings, or null for a number the system does not
    // know (unlike strerror, which would build "Unknown error n" in a shared buffer).
    const char* symbol = strerrorname_np(err);
    // The description is not translated, so the message reads the same under every locale, which
    // strerror does not guarantee.
    const char* text = strerrordesc_np(err);
#else
    // Without the C library's errno names the code's own name (or its number) has to do.
    const char* symbol = nullptr;
    // With both pointers null the check below fails, so in such a build the function returns false
    // for every status.
    const char* text = nullptr;
#endif
    // Numbers without a meaning end here, for example 41, which Linux leaves unassigned on common
    // platforms, or 65535.
    if (symbol == nullptr || text == nullptr) {
        return false;
    }
    // Assigned together and only after both lookups succeeded, so a caller never gets a symbol
    // without its description.
    errnoSymbol = symbol;
    description = text;
    return true;
}
