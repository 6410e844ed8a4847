#pragma once

#include "app/api/WindowMessage.h"
#include "session/drives/NetworkDriveCalls.h"

#include <optional>
#include <string>
#include <vector>

// The child's side of a drive hand-off, which the desktop application runs for "-mapdrive" and
// "-unmapdrive": opens the block that the parent named, marks it taken, runs every record with
// the network-drive calls, leaves the results in the block and sets the event.
class MapDriveChild {
public:
    struct Request {
        bool unmap = false;
        std::string eventName;
        std::string mappingName;
    };

    // The request of "-mapdrive" or "-unmapdrive" (in any case; mapping wins when both are
    // given) with the two arguments after it as its names, which stay empty when fewer follow;
    // none without either option.
    static std::optional<Request> fromArguments(const std::vector<std::string>& arguments);

    // window: the child's main window, which the parent may ask to close.
    MapDriveChild(NetworkDriveCalls calls, WindowHandle window);

    // True when every record was run. The event is set whenever it could be opened, also when the
    // block could not be used, so the parent need not wait for its time-out. A request without
    // both names touches nothing.
    bool run(const Request& request);

private:
    // Opens the block, runs its records and sets the event.
    bool serve(const Request& request, const char* prefix);
    // Runs the records of a block that was opened.
    bool runRecords(uint8_t* view, size_t size, bool unmap, const char* prefix);

    NetworkDriveCalls calls;
    WindowHandle window;
};
