#include "driver/zoclientd/control/ProcessImageOfRecord.h"

#include "base/system/RunningImage.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/PolicyInfo.h"
#include "driver/common/PolicyProcessImage.h"

#include <optional>

namespace zoclientd {

bool asksProcessImage(uint32_t code, uint32_t outputLength) {
    return code == IOCTL_CMD_GET_POLICY_INFO && outputLength == PolicyInfo::SIZE + PolicyProcessImage::ROOM;
}

void addProcessImage(std::vector<uint8_t>& record) {
    if (record.size() != PolicyInfo::SIZE)
        return;
    const PolicyInfo request = PolicyInfo::read(record.data());
    if (request.requestId == 0 || request.processId == 0)
        return;
    // Read when asked, not when the connection came: the controller decides on what runs now.
    const std::optional<RunningImage> image = readRunningImage(request.processId);
    if (image)
        PolicyProcessImage{image->startTime, image->md5, image->path}.append(record);
}

} // namespace zoclientd
