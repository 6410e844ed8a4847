/*
 * Assembles the file name of a crash dump by appending to a caller's fixed buffer, so nothing is
 * allocated; text that does not fit is dropped, and only out.full() shows it.
 */
#include "platform/crashdump/DumpFileName.h"

namespace platform::crashdump {

void appendVersionPart(SignalSafeText& out, const char* version, const char* build, const char* edition) {
    if (version == nullptr)
        return;
    constexpr size_t versionLimit = 71;
    // The limit counts characters read, not written, so dropped blanks use it up too: "7, 1, 2" is
    // seven characters read and gives "7_1_2".
    for (size_t i = 0; i < versionLimit && version[i] != '\0'; ++i) {
        if (version[i] == ',')
            out.append('_');
        else if (version[i] != ' ' && version[i] != '\t')
            out.append(version[i]);
    }
    out.append("_Build_").append(build).append('_').append(edition);
}

void appendDumpFileName(SignalSafeText& out, const char* folder, const char* versionPart,
                        const CivilTime& time, unsigned copy) {
    out.append(folder).append("Ambrel_").append(versionPart).append('-');
    out.appendPadded(static_cast<uint64_t>(time.year), 4).append('.').appendPadded(time.month, 2).append('.');
    out.appendPadded(time.day, 2).append('-').appendPadded(time.hour, 2).append('.');
    out.appendPadded(time.minute, 2).append('.').appendPadded(time.second, 2);
    if (copy != 0)
        out.append('-').appendDecimal(copy);
    out.append(".dmp");
}

} // namespace platform::crashdump
