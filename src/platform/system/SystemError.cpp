#include "platform/system/SystemError.h"

#include <cerrno>
#include <cstring>
#include <iterator>

namespace platform {
namespace {

struct ErrnoMapping {
    int error;
    uint32_t code;
};

// Where several errno values share one Windows number, the first row is the one whose text stands
// for that number. Socket errors keep their Winsock numbers: most of the code that compares error
// numbers is network code.
constexpr ErrnoMapping kErrnoTable[] = {
    {0, 0},
    {ENOSYS, 1},         // ERROR_INVALID_FUNCTION
    {ENOENT, 2},         // ERROR_FILE_NOT_FOUND
    {ENOTDIR, 3},        // ERROR_PATH_NOT_FOUND
    {EMFILE, 4},         // ERROR_TOO_MANY_OPEN_FILES
    {ENFILE, 4},         //
    {EACCES, 5},         // ERROR_ACCESS_DENIED
    {EPERM, 5},          //
    {EISDIR, 5},         // opening a folder as a file is refused on Windows
    {ESRCH, 6},          // ERROR_INVALID_HANDLE: a process id that names no process
    {ENOMEM, 8},         // ERROR_NOT_ENOUGH_MEMORY
    {EXDEV, 17},         // ERROR_NOT_SAME_DEVICE
    {EROFS, 19},         // ERROR_WRITE_PROTECT
    {ETXTBSY, 32},       // ERROR_SHARING_VIOLATION
    {ENOSPC, 112},       // ERROR_DISK_FULL
    {EINVAL, 87},        // ERROR_INVALID_PARAMETER
    {EPIPE, 109},        // ERROR_BROKEN_PIPE
    {ERANGE, 122},       // ERROR_INSUFFICIENT_BUFFER
    {ECHILD, 128},       // ERROR_WAIT_NO_CHILDREN
    {ENOTEMPTY, 145},    // ERROR_DIR_NOT_EMPTY
    {EBUSY, 170},        // ERROR_BUSY
    {EEXIST, 183},       // ERROR_ALREADY_EXISTS
    {ENOEXEC, 193},      // ERROR_BAD_EXE_FORMAT
    {ENAMETOOLONG, 206}, // ERROR_FILENAME_EXCED_RANGE
    {EFBIG, 223},        // ERROR_FILE_TOO_LARGE
    {EILSEQ, 1113},      // ERROR_NO_UNICODE_TRANSLATION
    {EIO, 1117},         // ERROR_IO_DEVICE
    {EMLINK, 1142},      // ERROR_TOO_MANY_LINKS
    {ECANCELED, 1223},   // ERROR_CANCELLED
    {ETIME, 1460},       // ERROR_TIMEOUT
    {EINTR, 10004},      // WSAEINTR
    {EFAULT, 10014},     // WSAEFAULT
    {EAGAIN, 10035},     // WSAEWOULDBLOCK (EWOULDBLOCK is the same value)
    // A non-blocking connect that has begun reports WSAEWOULDBLOCK on Windows; callers compare that.
    {EINPROGRESS, 10035},
    {EALREADY, 10037},        // WSAEALREADY
    {ENOTSOCK, 10038},        // WSAENOTSOCK
    {EBADF, 10038},           //
    {EDESTADDRREQ, 10039},    // WSAEDESTADDRREQ
    {EMSGSIZE, 10040},        // WSAEMSGSIZE
    {EPROTOTYPE, 10041},      // WSAEPROTOTYPE
    {ENOPROTOOPT, 10042},     // WSAENOPROTOOPT
    {EPROTONOSUPPORT, 10043}, // WSAEPROTONOSUPPORT
    {ESOCKTNOSUPPORT, 10044}, // WSAESOCKTNOSUPPORT
    {EOPNOTSUPP, 10045},      // WSAEOPNOTSUPP (ENOTSUP is the same value)
    {EPFNOSUPPORT, 10046},    // WSAEPFNOSUPPORT
    {EAFNOSUPPORT, 10047},    // WSAEAFNOSUPPORT
    {EADDRINUSE, 10048},      // WSAEADDRINUSE
    {EADDRNOTAVAIL, 10049},   // WSAEADDRNOTAVAIL
    {ENETDOWN, 10050},        // WSAENETDOWN
    {ENETUNREACH, 10051},     // WSAENETUNREACH
    {ENETRESET, 10052},       // WSAENETRESET
    {ECONNABORTED, 10053},    // WSAECONNABORTED
    {ECONNRESET, 10054},      // WSAECONNRESET
    {ENOBUFS, 10055},         // WSAENOBUFS
    {EISCONN, 10056},         // WSAEISCONN
    {ENOTCONN, 10057},        // WSAENOTCONN
    {ESHUTDOWN, 10058},       // WSAESHUTDOWN
    {ETOOMANYREFS, 10059},    // WSAETOOMANYREFS
    {ETIMEDOUT, 10060},       // WSAETIMEDOUT
    {ECONNREFUSED, 10061},    // WSAECONNREFUSED
    {ELOOP, 10062},           // WSAELOOP
    {EHOSTDOWN, 10064},       // WSAEHOSTDOWN
    {EHOSTUNREACH, 10065},    // WSAEHOSTUNREACH
    {EUSERS, 10068},          // WSAEUSERS
    {EDQUOT, 10069},          // WSAEDQUOT
    {ESTALE, 10070},          // WSAESTALE
    {EREMOTE, 10071},         // WSAEREMOTE
};

struct OwnText {
    uint32_t code;
    const char* text;
};

// Results of the registry, the service manager, privilege checks and the resolver that no errno
// describes.
constexpr OwnText kOwnTexts[] = {
    {13, "The data is invalid."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1055, "The service database is locked."},
    {1056, "An instance of the service is already running."},
    {1058, "The service cannot be started, either because it is disabled or because it has no enabled "
           "devices associated with it."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1066, "The service has returned a service-specific error code."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1221, "A duplicate name exists on the network."},
    {1300, "Not all privileges or groups referenced are assigned to the caller."},
    {11001, "No such host is known."},
    {11002, "This is usually a temporary error during hostname resolution and means that the local "
            "server did not receive a response from an authoritative server."},
    {11003, "A non-recoverable error occurred during a database lookup."},
    {11004, "The requested name is valid, but no data of the requested type was found."},
};

} // namespace

uint32_t windowsErrorFromErrno(int error) {
    for (const ErrnoMapping& row : kErrnoTable) {
        if (row.error == error)
            return row.code;
    }
    if (error > 0 && static_cast<uint32_t>(error) < kApplicationErrorFlag)
        return kApplicationErrorFlag | static_cast<uint32_t>(error);
    return kApplicationErrorFlag;
}

uint32_t lastError() {
    return windowsErrorFromErrno(errno);
}

int errnoFromWindowsError(uint32_t code) {
    for (const ErrnoMapping& row : kErrnoTable) {
        if (row.code == code)
            return row.error;
    }
    if ((code & kApplicationErrorFlag) != 0)
        return static_cast<int>(code & ~kApplicationErrorFlag);
    return 0;
}

std::string windowsErrorMessage(uint32_t code) {
    for (const OwnText& row : kOwnTexts) {
        if (row.code == code)
            return row.text;
    }
    const int error = errnoFromWindowsError(code);
    if (error == 0 && code != 0)
        return std::string();
    // strerrordesc_np is thread-safe and locale-independent; null for a number it does not know.
    const char* text = strerrordesc_np(error);
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace platform
