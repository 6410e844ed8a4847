/*
 * Ties a fetched policy record to its process's image: the output length shows whether the image
 * is wanted, the record names the process, and the image goes after the record.
 */
#include "driver/zoclientd/control/ProcessImageOfRecord.h"

#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/PolicyInfo.h"
#include "driver/common/PolicyProcessImage.h"

namespace zoclientd {

bool asksProcessImage(uint32_t code, uint32_t outputLength) {
    return code == IOCTL_CMD_GET_POLICY_INFO && outputLength == PolicyInfo::SIZE + PolicyProcessImage::ROOM;
}

uint32_t processOfRecord(const std::vector<uint8_t>& record) {
    if (record.size() != PolicyInfo::SIZE)
        return 0;
    const PolicyInfo request = PolicyInfo::read(record.data());
    return request.requestId == 0 ? 0 : request.processId;
}

void appendImage(std::vector<uint8_t>& record, const std::optional<RunningImage>& image) {
    // Any other length is left untouched, since the image belongs right after PolicyInfo::SIZE
    // bytes.
    if (image && record.size() == PolicyInfo::SIZE)
        PolicyProcessImage{image->startTime, image->md5, image->path}.append(record);
}

} // namespace zoclientd
