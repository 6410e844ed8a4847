/*
 * Fills, copies and runs drive mapping records that can be handed from one process to another. The
 * setters store text in the record's own fields and put a marker in the matching pointer field;
 * just before a system call the markers are turned back into real addresses. A receiver calls
 * resetPointers() before execute(), so that the markers follow the text really present. The sender
 * then takes over the answer fields with takeResults().
 */
#include "session/drives/CMapDriveExecute.h"

#include "session/config/MapDriveEntry.h"
#include "session/config/SSOInfo.h"
#include "session/drives/NetworkDriveCalls.h"

#include <algorithm>

namespace {

constexpr uint32_t kMapDiskResource = 1; // RESOURCETYPE_DISK

// Points pointerField at field holding text, or leaves it null; false when the text is too long.
bool storePointed(drive_text::Field& field, uint32_t& pointerField, const char16_t* text) {
    pointerField = 0;
    std::fill(std::begin(field), std::end(field), u'\0');
    if (text == nullptr)
        return true;
    // The field was cleared above and store() writes nothing when it fails, so too long a text
    // leaves an empty field and a null pointer. Empty text that is not null does get the marker.
    if (!drive_text::store(field, text))
        return false;
    pointerField = CMapDriveExecute::kOwnBuffer;
    return true;
}

// The marker's value is tested but never used as an address; the address is that of the field
// passed in, so it is right wherever the record lies.
const char16_t* pointed(uint32_t pointerField, const drive_text::Field& field) {
    return pointerField != 0 ? field : nullptr;
}

uint32_t ownWhenFilled(const drive_text::Field& field) {
    return drive_text::isEmpty(field) ? 0 : CMapDriveExecute::kOwnBuffer;
}

} // namespace

CMapDriveExecute::CMapDriveExecute() : accessNameSize(drive_text::kFieldCharacters) {}

CMapDriveExecute::CMapDriveExecute(const MapDriveEntry& entry) : CMapDriveExecute() {
    useCachedCredentials = entry.useCachedCredentials ? 1 : 0;
    if (entry.ssoRecord != nullptr) {
        ssoPresent = 1;
        drive_text::store(ssoDomain, entry.ssoRecord->domain);
        ssoFlags = entry.ssoRecord->flags;
    }
}

CMapDriveExecute& CMapDriveExecute::operator=(const CMapDriveExecute& other) {
    // The setters clear a field before they copy into it, so assigning a record to itself would
    // erase its own user, password and names.
    if (this == &other)
        return *this;
    flags = other.flags;
    result = other.result;
    std::copy(std::begin(other.accessName), std::end(other.accessName), accessName);
    accessNameSize = other.accessNameSize;
    connectResult = other.connectResult;
    useCachedCredentials = other.useCachedCredentials;
    ssoPresent = other.ssoPresent;
    std::copy(std::begin(other.ssoDomain), std::end(other.ssoDomain), ssoDomain);
    ssoFlags = other.ssoFlags;
    setUser(pointed(other.userPtr, other.userName));
    setPassword(pointed(other.passwordPtr, other.password));
    setNetResource(other.netResourceView());
    return *this;
}

bool CMapDriveExecute::setUser(const char16_t* text) {
    const bool stored = storePointed(userName, userPtr, text);
    // storePointed() marks empty text as present. For the user and the password empty means null,
    // so the marker is taken back; setNetResource() keeps it for names.
    if (userPtr != 0 && drive_text::isEmpty(userName))
        userPtr = 0;
    return stored;
}

bool CMapDriveExecute::setPassword(const char16_t* text) {
    const bool stored = storePointed(password, passwordPtr, text);
    if (passwordPtr != 0 && drive_text::isEmpty(password))
        passwordPtr = 0;
    return stored;
}

bool CMapDriveExecute::setNetResource(const platform::NetResource& resource) {
    netResource =
        NetResourceRecord{resource.scope, resource.type, resource.displayType, resource.usage, 0, 0, 0, 0};
    // Both names are stored before the results are combined, so a remote name that is too long
    // does not keep the local name from being set.
    const bool remote = storePointed(remoteName, netResource.remoteName, resource.remoteName);
    const bool local = storePointed(localName, netResource.localName, resource.localName);
    return remote && local;
}

// Ignores the markers that came with the record: a localName field holding "Z:" gives kOwnBuffer,
// an empty one gives 0.
void CMapDriveExecute::resetPointers() {
    userPtr = ownWhenFilled(userName);
    passwordPtr = ownWhenFilled(password);
    netResource.localName = ownWhenFilled(localName);
    netResource.remoteName = ownWhenFilled(remoteName);
    netResource.comment = 0;
    netResource.provider = 0;
}

platform::NetResource CMapDriveExecute::netResourceView() const {
    platform::NetResource view;
    view.scope = netResource.scope;
    view.type = netResource.type;
    view.displayType = netResource.displayType;
    view.usage = netResource.usage;
    view.localName = pointed(netResource.localName, localName);
    view.remoteName = pointed(netResource.remoteName, remoteName);
    return view;
}

void CMapDriveExecute::takeResults(const CMapDriveExecute& answered) {
    result = answered.result;
    // The answer was written by another process, so the text is read only within its field and the
    // size below is capped at 260.
    drive_text::store(accessName, drive_text::read(answered.accessName));
    accessNameSize = std::min<uint32_t>(answered.accessNameSize, drive_text::kFieldCharacters);
    connectResult = answered.connectResult;
}

uint32_t CMapDriveExecute::execute(WindowHandle owner, const NetworkDriveCalls& calls) {
    // Whoever wrote the record, no text is read past its field.
    for (drive_text::Field* field : {&accessName, &ssoDomain, &userName, &password, &remoteName, &localName})
        (*field)[drive_text::kLongestText] = u'\0';
    void* window = reinterpret_cast<void*>(owner);
    accessNameSize = drive_text::kFieldCharacters;
    platform::NetResource resource = netResourceView();
    result = calls.useConnection(window, resource, pointed(passwordPtr, password), pointed(userPtr, userName),
                                 flags, accessName, &accessNameSize, &connectResult);
    // Without a local name there is nothing to drop, and the first result stands: 85 for "Z:"
    // leads to a second call, 85 without a letter does not.
    if ((result == kAlreadyRemembered || result == kAlreadyAssigned) && resource.localName != nullptr) {
        // The letter is taken: the system chooses one.
        netResource.localName = 0;
        netResource.type = kMapDiskResource;
        accessNameSize = drive_text::kFieldCharacters;
        // The first view is a snapshot with the old name and type, so it is rebuilt from the
        // changed fields. The letter's text stays in localName; only its marker is gone.
        resource = netResourceView();
        result =
            calls.useConnection(window, resource, pointed(passwordPtr, password), pointed(userPtr, userName),
                                flags, accessName, &accessNameSize, &connectResult);
    }
    return result;
}
