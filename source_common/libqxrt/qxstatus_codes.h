// Status codes shared by the runtime, the OS layer, the device library and the program.
// 0 is success; every failure is 0xE0xxxxxx. An errno e maps to 0xE0010000 | (e & 0xFFFF).
#pragma once

#include <cstdint>

typedef uint32_t QXSTATUS;

constexpr QXSTATUS QXSTATUS_SUCCESS = 0x00000000u; // The operation completed successfully.
constexpr QXSTATUS QXSTATUS_FAILED = 0xE0000001u; // The operation failed.
constexpr QXSTATUS QXSTATUS_INTERNAL_ERROR = 0xE0000002u; // An internal error occurred.
constexpr QXSTATUS QXSTATUS_TIMEOUT = 0xE0000003u; // The operation timed out.
constexpr QXSTATUS QXSTATUS_REJECTED = 0xE0000004u; // The operation cannot be executed.
constexpr QXSTATUS QXSTATUS_ABORTED = 0xE0000005u; // The operation was aborted.
constexpr QXSTATUS QXSTATUS_IN_USE = 0xE0000006u; // The requested resource is currently in use.
constexpr QXSTATUS QXSTATUS_BUSY = 0xE0000007u; // The device is currently busy.
constexpr QXSTATUS QXSTATUS_ALREADY_DONE =
    0xE0000008u; // The operation was already executed and cannot be executed again.
constexpr QXSTATUS QXSTATUS_PENDING = 0xE0000009u; // The operation is pending and will be completed at a later time.
constexpr QXSTATUS QXSTATUS_WOULD_BLOCK = 0xE000000Au; // The operation cannot be completed immediately.
constexpr QXSTATUS QXSTATUS_MISSING_ARGUMENT = 0xE0000010u; // Missing argument.
constexpr QXSTATUS QXSTATUS_MISSING_OPTION = 0xE0000011u; // Missing option.
constexpr QXSTATUS QXSTATUS_MISSING_VALUE = 0xE0000012u; // Missing value.
constexpr QXSTATUS QXSTATUS_UNKNOWN_OPTION = 0xE0000013u; // Unknown option.
constexpr QXSTATUS QXSTATUS_NO_MEMORY = 0xE0000020u; // Not enough memory available to complete the operation.
constexpr QXSTATUS QXSTATUS_NO_RESOURCES = 0xE0000021u; // Not enough resources available to complete the operation.
constexpr QXSTATUS QXSTATUS_NO_MORE_ITEMS = 0xE0000022u; // There is no more data available.
constexpr QXSTATUS QXSTATUS_NO_DEVICES = 0xE0000023u; // There are no devices available in the system.
constexpr QXSTATUS QXSTATUS_NO_DATA = 0xE0000024u; // There is no data available.
constexpr QXSTATUS QXSTATUS_NO_ADDRESS = 0xE0000025u; // There is no address available.
constexpr QXSTATUS QXSTATUS_NO_SPACE = 0xE0000026u; // There is no free space available.
constexpr QXSTATUS QXSTATUS_NO_MATCH = 0xE0000027u; // No match found.
constexpr QXSTATUS QXSTATUS_MORE_DATA_REQUIRED = 0xE0000028u; // More data is required.
constexpr QXSTATUS QXSTATUS_NOT_SUPPORTED = 0xE0000030u; // The operation is not supported.
constexpr QXSTATUS QXSTATUS_NOT_POSSIBLE = 0xE0000031u; // The operation cannot be executed.
constexpr QXSTATUS QXSTATUS_NOT_ALLOWED = 0xE0000032u; // There is no permission to execute the operation.
constexpr QXSTATUS QXSTATUS_NOT_OPENED = 0xE0000033u; // The device or object was not opened.
constexpr QXSTATUS QXSTATUS_NOT_AVAILABLE = 0xE0000034u; // The specified resource or object is not available.
constexpr QXSTATUS QXSTATUS_INSTANCE_NOT_AVAILABLE = 0xE0000035u; // The specified instance is not available.
constexpr QXSTATUS QXSTATUS_NOT_INITIALIZED = 0xE0000036u; // The module or object was not initialized.
constexpr QXSTATUS QXSTATUS_FORMAT_NOT_SUPPORTED = 0xE0000037u; // The data format is not supported.
constexpr QXSTATUS QXSTATUS_NOT_PRESENT = 0xE0000038u; // The object or data is not present.
constexpr QXSTATUS QXSTATUS_NOT_FOUND = 0xE0000039u; // The object or data was not found.
constexpr QXSTATUS QXSTATUS_NOT_ENABLED = 0xE000003Au; // The operation is not enabled.
constexpr QXSTATUS QXSTATUS_CONVERSION_FAILED = 0xE000003Bu; // Data conversion operation failed.
constexpr QXSTATUS QXSTATUS_NOT_HANDLED = 0xE000003Cu; // The operation was not executed by this function.
constexpr QXSTATUS QXSTATUS_DUPLICATE = 0xE000003Du; // The object already exists.
constexpr QXSTATUS QXSTATUS_NOT_COMPATIBLE = 0xE000003Eu; // The given data is not compatible.
constexpr QXSTATUS QXSTATUS_INVALID_IOCTL = 0xE0000040u; // The specified IOCTL code is invalid.
constexpr QXSTATUS QXSTATUS_INVALID_PARAMETER = 0xE0000041u; // An invalid parameter was passed to the function.
constexpr QXSTATUS QXSTATUS_INVALID_LENGTH = 0xE0000042u; // An invalid length was specified.
constexpr QXSTATUS QXSTATUS_INVALID_BUFFER_SIZE = 0xE0000043u; // An invalid buffer size was specified.
constexpr QXSTATUS QXSTATUS_INVALID_INBUF_SIZE = 0xE0000044u; // An invalid input buffer size was specified.
constexpr QXSTATUS QXSTATUS_INVALID_OUTBUF_SIZE = 0xE0000045u; // An invalid output buffer size was specified.
constexpr QXSTATUS QXSTATUS_INVALID_TYPE = 0xE0000046u; // An invalid type was specified.
constexpr QXSTATUS QXSTATUS_INVALID_INDEX = 0xE0000047u; // An invalid index was specified.
constexpr QXSTATUS QXSTATUS_INVALID_HANDLE = 0xE0000048u; // An invalid handle was specified.
constexpr QXSTATUS QXSTATUS_INVALID_DEVICE_STATE =
    0xE0000049u; // The operation cannot be performed in the current state of the device.
constexpr QXSTATUS QXSTATUS_INVALID_DEVICE_CONFIG = 0xE000004Au; // An invalid device configuration was detected.
constexpr QXSTATUS QXSTATUS_INVALID_DESCRIPTOR = 0xE0000050u; // Invalid descriptor.
constexpr QXSTATUS QXSTATUS_INVALID_FORMAT = 0xE0000051u; // An invalid format was specified.
constexpr QXSTATUS QXSTATUS_INVALID_CONFIGURATION = 0xE0000052u; // An invalid configuration was specified.
constexpr QXSTATUS QXSTATUS_INVALID_MODE = 0xE0000053u; // An invalid mode was specified.
constexpr QXSTATUS QXSTATUS_INVALID_COMMAND = 0xE0000054u; // An invalid command was specified.
constexpr QXSTATUS QXSTATUS_INVALID_FILE = 0xE0000055u; // An invalid file was specified.
constexpr QXSTATUS QXSTATUS_INVALID_EP_INTERVAL =
    0xE0000056u; // Invalid endpoint polling interval (not supported by MS).
constexpr QXSTATUS QXSTATUS_INVALID_DATA = 0xE0000057u; // Invalid data was given.
constexpr QXSTATUS QXSTATUS_INVALID_ADDRESS = 0xE0000058u; // An invalid address was given.
constexpr QXSTATUS QXSTATUS_INVALID_SIZE = 0xE0000059u; // An invalid size was specified.
constexpr QXSTATUS QXSTATUS_VERSION_MISMATCH = 0xE0000060u; // The version numbers of software modules do not match.
constexpr QXSTATUS QXSTATUS_LENGTH_MISMATCH = 0xE0000061u; // An unexpected length was detected.
constexpr QXSTATUS QXSTATUS_MAGIC_MISMATCH = 0xE0000062u; // An unexpected marker was detected.
constexpr QXSTATUS QXSTATUS_VALUE_UNKNOWN = 0xE0000063u; // The specified value is unknown.
constexpr QXSTATUS QXSTATUS_UNEXPECTED_DEVICE_RESPONSE =
    0xE0000064u; // An unexpected response was received from the device.
constexpr QXSTATUS QXSTATUS_USB_STALL = 0xE0000065u; // The device returned STALL.
constexpr QXSTATUS QXSTATUS_UNEXPECTED_RESULT = 0xE0000066u; // A function returned an unexpected result.
constexpr QXSTATUS QXSTATUS_OUT_OF_RANGE = 0xE0000067u; // A value is not within the valid range of the underlying type.
constexpr QXSTATUS QXSTATUS_TRANSACTION_ERROR = 0xE0000068u; // A transaction failed.
constexpr QXSTATUS QXSTATUS_CHECKSUM_ERROR = 0xE0000069u; // A checksum error has been detected.
constexpr QXSTATUS QXSTATUS_ENUM_REQUIRED = 0xE0000070u; // Device enumeration must be performed again.
constexpr QXSTATUS QXSTATUS_DEVICE_REMOVED = 0xE0000071u; // The device has been removed from the system.
constexpr QXSTATUS QXSTATUS_DEVICES_EXIST = 0xE0000072u; // One or more device instances exist in the system.
constexpr QXSTATUS QXSTATUS_WRONG_DEVICE_STATE = 0xE0000073u; // The device is not in the expected state.
constexpr QXSTATUS QXSTATUS_BUFFER_TOO_SMALL = 0xE0000074u; // The specified buffer is too small.
constexpr QXSTATUS QXSTATUS_REGISTRY_ACCESS_FAILED = 0xE0000080u; // Unable to access the system registry.
constexpr QXSTATUS QXSTATUS_OBJECT_NOT_FOUND = 0xE0000081u; // The specified object was not found.
constexpr QXSTATUS QXSTATUS_NOT_IN_HIGH_SPEED_MODE = 0xE0000082u; // The device is not operating in USB high-speed mode.
constexpr QXSTATUS QXSTATUS_WRONG_DIRECTION = 0xE0000083u; // An unexpected direction argument was specified.
constexpr QXSTATUS QXSTATUS_PARAMETER_REJECTED = 0xE0000084u; // A parameter cannot be accepted.
constexpr QXSTATUS QXSTATUS_ALREADY_OPEN = 0xE0000085u; // The device or object is already opened.
constexpr QXSTATUS QXSTATUS_HARDWARE_ACCESS_FAILED = 0xE0000086u; // Unable to access the hardware.
constexpr QXSTATUS QXSTATUS_HARDWARE_ERROR = 0xE0000087u; // The hardware reported an error.
constexpr QXSTATUS QXSTATUS_OPEN_FILE_FAILED = 0xE0000090u; // Unable to open the specified file.
constexpr QXSTATUS QXSTATUS_READ_FILE_FAILED = 0xE0000091u; // A file read operation failed.
constexpr QXSTATUS QXSTATUS_WRITE_FILE_FAILED = 0xE0000092u; // A file write operation failed.
constexpr QXSTATUS QXSTATUS_IS_READ_ONLY = 0xE0000093u; // The operation failed because the object is read-only.
constexpr QXSTATUS QXSTATUS_SYSTEM_IS_OWNER =
    0xE0000094u; // The operation failed because the object belongs to the system.
constexpr QXSTATUS QXSTATUS_PENDING_FILE_DELETION =
    0xE0000095u; // The operation failed since deletion of files not yet completed.
constexpr QXSTATUS QXSTATUS_DEFERRED_DATA_STAGE =
    0xE0000100u; // The data stage is to be completed at a later point in time.
constexpr QXSTATUS QXSTATUS_FRAME_NUMBER_NOT_RCV = 0xE0000101u; // The frame number was not received.
constexpr QXSTATUS QXSTATUS_EP_DISABLE =
    0xE0000102u; // The endpoint has been disabled (because of unconfigure, USB reset, etc.).
constexpr QXSTATUS QXSTATUS_EP_RESET =
    0xE0000103u; // The operation was canceled because a reset pipe request (CLEAR_FEATURE endpoint stall) was received.
constexpr QXSTATUS QXSTATUS_ADMIN_PRIVILEGES_REQUIRED = 0xE0000110u; // The operation requires administrator privileges.
constexpr QXSTATUS QXSTATUS_NOT_ALLOWED_IN_WOW64 =
    0xE0000111u; // The operation is performed in the WOW64 environment, which is not allowed.
constexpr QXSTATUS QXSTATUS_INCOMPATIBLE_PROTOCOL_VERSION =
    0xE0001001u; // The protocol version of the device is incompatible.
constexpr QXSTATUS QXSTATUS_MESSAGE_BUFFER_TOO_SMALL =
    0xE0001002u; // The message buffer is too small to hold the desired message.
constexpr QXSTATUS QXSTATUS_WAITING_FOR_TX_COMPLETION =
    0xE0001003u; // Another thread is currently waiting for TX completion.
constexpr QXSTATUS QXSTATUS_NO_FRAME_SENT = 0xE0001004u; // No frame was sent to the device.
constexpr QXSTATUS QXSTATUS_FRAME_NOT_PENDING = 0xE0001005u; // The frame is currently not pending in the device.
constexpr QXSTATUS QXSTATUS_RESPONSE_STATUS_BASE =
    0xE0001100u; // Base value for the status code generated from a 1 byte response status.
constexpr QXSTATUS QXSTATUS_APP_ERROR1 = 0xE0002001u; // Error 1 occurred.
constexpr QXSTATUS QXSTATUS_APP_ERROR2 = 0xE0002002u; // Error 2 occurred.
constexpr QXSTATUS QXSTATUS_LINUX_EPERM = 0xE0010001u; // Operation not permitted.
constexpr QXSTATUS QXSTATUS_LINUX_ENOENT = 0xE0010002u; // No such file or directory.
constexpr QXSTATUS QXSTATUS_LINUX_ESRCH = 0xE0010003u; // No such process.
constexpr QXSTATUS QXSTATUS_LINUX_EINTR = 0xE0010004u; // Interrupted system call.
constexpr QXSTATUS QXSTATUS_LINUX_EIO = 0xE0010005u; // I/O error.
constexpr QXSTATUS QXSTATUS_LINUX_ENXIO = 0xE0010006u; // No such device or address.
constexpr QXSTATUS QXSTATUS_LINUX_E2BIG = 0xE0010007u; // Argument list too long.
constexpr QXSTATUS QXSTATUS_LINUX_ENOEXEC = 0xE0010008u; // Exec format error.
constexpr QXSTATUS QXSTATUS_LINUX_EBADF = 0xE0010009u; // Bad file number.
constexpr QXSTATUS QXSTATUS_LINUX_ECHILD = 0xE001000Au; // No child processes.
constexpr QXSTATUS QXSTATUS_LINUX_EAGAIN = 0xE001000Bu; // Try again.
constexpr QXSTATUS QXSTATUS_LINUX_ENOMEM = 0xE001000Cu; // Out of memory.
constexpr QXSTATUS QXSTATUS_LINUX_EACCES = 0xE001000Du; // Permission denied.
constexpr QXSTATUS QXSTATUS_LINUX_EFAULT = 0xE001000Eu; // Bad address.
constexpr QXSTATUS QXSTATUS_LINUX_ENOTBLK = 0xE001000Fu; // Block device required.
constexpr QXSTATUS QXSTATUS_LINUX_EBUSY = 0xE0010010u; // Device or resource busy.
constexpr QXSTATUS QXSTATUS_LINUX_EEXIST = 0xE0010011u; // File exists.
constexpr QXSTATUS QXSTATUS_LINUX_EXDEV = 0xE0010012u; // Cross-device link.
constexpr QXSTATUS QXSTATUS_LINUX_ENODEV = 0xE0010013u; // No such device.
constexpr QXSTATUS QXSTATUS_LINUX_ENOTDIR = 0xE0010014u; // Not a directory.
constexpr QXSTATUS QXSTATUS_LINUX_EISDIR = 0xE0010015u; // Is a directory.
constexpr QXSTATUS QXSTATUS_LINUX_EINVAL = 0xE0010016u; // Invalid argument.
constexpr QXSTATUS QXSTATUS_LINUX_ENFILE = 0xE0010017u; // File table overflow.
constexpr QXSTATUS QXSTATUS_LINUX_EMFILE = 0xE0010018u; // Too many open files.
constexpr QXSTATUS QXSTATUS_LINUX_ENOTTY = 0xE0010019u; // Not a typewriter.
constexpr QXSTATUS QXSTATUS_LINUX_ETXTBSY = 0xE001001Au; // Text file busy.
constexpr QXSTATUS QXSTATUS_LINUX_EFBIG = 0xE001001Bu; // File too large.
constexpr QXSTATUS QXSTATUS_LINUX_ENOSPC = 0xE001001Cu; // No space left on device.
constexpr QXSTATUS QXSTATUS_LINUX_ESPIPE = 0xE001001Du; // Illegal seek.
constexpr QXSTATUS QXSTATUS_LINUX_EROFS = 0xE001001Eu; // Read-only file system.
constexpr QXSTATUS QXSTATUS_LINUX_EMLINK = 0xE001001Fu; // Too many links.
constexpr QXSTATUS QXSTATUS_LINUX_EPIPE = 0xE0010020u; // Broken pipe.
constexpr QXSTATUS QXSTATUS_LINUX_EDOM = 0xE0010021u; // Math argument out of domain of func.
constexpr QXSTATUS QXSTATUS_LINUX_ERANGE = 0xE0010022u; // Math result not representable.

constexpr QXSTATUS QXSTATUS_LINUX_ERRNO_BASE = 0xE0010000u;

// Status for an operating-system error number; only its low 16 bits are kept.
[[nodiscard]] constexpr QXSTATUS QXStatusFromErrno(int err)
{
    return QXSTATUS_LINUX_ERRNO_BASE | (static_cast<uint32_t>(err) & 0xFFFFu);
}

// Name of a status code, or nullptr when the code has no name. The string is static.
const char* QXStatusStringImplA(QXSTATUS status);

// Name of a status code, or "unknown" when the code has no name. The string is static.
const char* QXStringForStatusCode(QXSTATUS status);

// For a status of the operating-system block that has no name in the table above: the system's
// symbol of its error number ("ENETUNREACH") and the system's description ("Network is
// unreachable"), both static strings, and true. False (outputs unchanged) for every other
// status, and for an error number the system does not know.
bool QXErrnoStatusText(QXSTATUS status, const char*& errnoSymbol, const char*& description);
