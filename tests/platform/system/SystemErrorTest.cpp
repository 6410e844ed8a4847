/*
 * Checks the translation between errno values and Windows error numbers, and the texts for those
 * numbers. Several errno values can share one Windows number, so the way back picks one of them.
 * An errno without a Windows number travels with a flag bit instead, which keeps it recoverable.
 */
#include "platform/system/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// One errno value and the Windows number expected for it.
struct Mapping {
    int error;
    uint32_t code;
};

TEST(SystemError, ErrnoBecomesTheWindowsNumberCallersCompare) {
    // Some numbers appear more than once: EACCES and EPERM both give 5, ENOTSOCK and EBADF both
    // give 10038, and EINPROGRESS shares 10035 with EAGAIN.
    const Mapping table[] = {
        {0, 0},
        {ENOENT, 2},
        {ENOTDIR, 3},
        {EACCES, 5},
        {EPERM, 5},
        {ESRCH, 6},
        {ENOMEM, 8},
        {ETXTBSY, 32},
        {EINVAL, 87},
        {ERANGE, 122},
        {EEXIST, 183},
        {ECANCELED, 1223},
        {EAGAIN, 10035},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10035},
        {ENOTSOCK, 10038},
        {EBADF, 10038},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETUNREACH, 10051},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},
    };
    for (const Mapping& row : table)
        EXPECT_EQ(platform::windowsErrorFromErrno(row.error), row.code) << std::strerror(row.error);
}

TEST(SystemError, ErrnoWithoutWindowsNumberIsKeptAsApplicationCode) {
    // ENOLINK has no Windows number, so its own value is combined with the flag, and both the
    // errno and its text can be had back from the code.
    const uint32_t code = platform::windowsErrorFromErrno(ENOLINK);
    EXPECT_EQ(code, platform::kApplicationErrorFlag | ENOLINK);
    EXPECT_EQ(platform::errnoFromWindowsError(code), ENOLINK);
    EXPECT_EQ(platform::windowsErrorMessage(code), std::strerror(ENOLINK));
}

TEST(SystemError, LastErrorReadsErrno) {
    // errno is set directly before each call, because library calls in between may change it.
    errno = ECONNREFUSED;
    EXPECT_EQ(platform::lastError(), 10061u);
    errno = ENOENT;
    EXPECT_EQ(platform::lastError(), 2u);
}

// Where errno values share a number, one of them supplies the text: EACCES for 5, not EPERM, and
// ENOTSOCK for 10038, not EBADF.
TEST(SystemError, MessageIsTheLibraryTextOfTheFirstErrnoOfANumber) {
    EXPECT_EQ(platform::windowsErrorMessage(2), std::strerror(ENOENT));
    EXPECT_EQ(platform::windowsErrorMessage(5), std::strerror(EACCES));
    EXPECT_EQ(platform::windowsErrorMessage(10035), std::strerror(EAGAIN));
    EXPECT_EQ(platform::windowsErrorMessage(10038), std::strerror(ENOTSOCK));
    EXPECT_EQ(platform::windowsErrorMessage(10061), std::strerror(ECONNREFUSED));
}

TEST(SystemError, NumbersWithoutErrnoHaveOwnTexts) {
    EXPECT_EQ(platform::windowsErrorMessage(234), "More data is available.");
    EXPECT_EQ(platform::windowsErrorMessage(259), "No more data is available.");
    EXPECT_EQ(platform::windowsErrorMessage(1010), "The configuration registry key is invalid.");
    EXPECT_EQ(platform::windowsErrorMessage(1300),
              "Not all privileges or groups referenced are assigned to the caller.");
    // A number can have a text and still no errno; the answer is then 0.
    EXPECT_EQ(platform::errnoFromWindowsError(259), 0);
}

TEST(SystemError, UnknownNumbersHaveNoText) {
    EXPECT_EQ(platform::windowsErrorMessage(0xDEAD), "");
    // A flagged code whose errno is unknown, or is 0, gives an empty text, not the library's
    // wording for an unknown error or for success.
    EXPECT_EQ(platform::windowsErrorMessage(platform::kApplicationErrorFlag | 99999), "");
    EXPECT_EQ(platform::windowsErrorMessage(platform::kApplicationErrorFlag), "");
}

// Whatever errno a number came from, going back and forth lands on the same number again.
TEST(SystemError, TranslationIsStableBothWays) {
    for (int error = 0; error < 134; ++error) {
        const uint32_t code = platform::windowsErrorFromErrno(error);
        // Codes are compared, not errno values, because the errno may change on the way: EPERM
        // gives 5, and 5 may come back as EACCES, which gives 5 again.
        EXPECT_EQ(platform::windowsErrorFromErrno(platform::errnoFromWindowsError(code)), code) << error;
    }
}

} // namespace
