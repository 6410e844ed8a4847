/*
 * Runs one request to cancel a drive connection, skipping the call and reporting 0 when the record
 * holds no name.
 */
#include "session/drives/CUnmapDriveExecute.h"

#include "session/drives/NetworkDriveCalls.h"

CUnmapDriveExecute::CUnmapDriveExecute(std::u16string_view text) : force(1) {
    drive_text::store(name, text);
}

uint32_t CUnmapDriveExecute::execute(const NetworkDriveCalls& calls) {
    name[drive_text::kLongestText] = u'\0';
    result = hasName() ? calls.cancelConnection(name, flags, force != 0) : 0;
    return result;
}
