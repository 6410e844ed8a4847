#pragma once

#include "app/api/WindowMessage.h"
#include "platform/drives/NetworkDrive.h"
#include "session/drives/DriveText.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

struct MapDriveEntry;
struct NetworkDriveCalls;

// One drive mapping request and its result, laid out byte for byte as the hand-off block carries
// it between the program and its child (little-endian, 3192 bytes). Pointers cannot cross
// processes, so each 4-byte pointer field holds kOwnBuffer when it stands for the record's own
// buffer and 0 for null; the real pointers are made when the record is used.
class CMapDriveExecute {
public:
    static constexpr uint32_t kOwnBuffer = 1;

    // The Windows results the mapping looks at.
    static constexpr uint32_t kAlreadyAssigned = 85;     // ERROR_ALREADY_ASSIGNED
    static constexpr uint32_t kInvalidPassword = 86;     // ERROR_INVALID_PASSWORD
    static constexpr uint32_t kAlreadyRemembered = 1202; // ERROR_DEVICE_ALREADY_REMEMBERED
    static constexpr uint32_t kLogonFailure = 1326;      // ERROR_LOGON_FAILURE
    // Connection flags.
    static constexpr uint32_t kConnectInteractive = 0x08;
    static constexpr uint32_t kConnectPrompt = 0x10;
    static constexpr uint32_t kConnectRedirect = 0x80;

    // NETRESOURCEW with 4-byte pointer fields.
    struct NetResourceRecord {
        uint32_t scope;
        uint32_t type;
        uint32_t displayType;
        uint32_t usage;
        uint32_t localName;
        uint32_t remoteName;
        uint32_t comment;
        uint32_t provider;
    };

    // All zero, sizes set, pointers null.
    CMapDriveExecute();
    // Takes the cached-credentials option and the single sign-on part of the entry.
    explicit CMapDriveExecute(const MapDriveEntry& entry);
    CMapDriveExecute(const CMapDriveExecute&) = default;
    // Copies the request and the result; user, password and resource are set anew, so that they
    // stand for the target's own buffers.
    CMapDriveExecute& operator=(const CMapDriveExecute& other);

    // Each copies the text (which must have at most 259 characters) into its buffer and points at
    // it; null or empty text leaves the pointer null. False, with the pointer null, for longer text.
    bool setUser(const char16_t* text);
    bool setPassword(const char16_t* text);
    // Copies the structure; a given remote name and a given local name (also an empty one) are
    // copied into the record's buffers and pointed at; comment and provider become null. False,
    // with those pointers null, when a name is longer than 259 characters.
    bool setNetResource(const platform::NetResource& resource);
    // After the record came from another process: every pointer stands for its own buffer when
    // that holds text, else null.
    void resetPointers();
    // The resource with real pointers into this record.
    platform::NetResource netResourceView() const;
    // The result fields of a record that a child filled in (the rest stays as this side wrote it).
    void takeResults(const CMapDriveExecute& answered);

    // Maps the drive with owner as the window of the system's prompts; the result, also kept in
    // result. A drive letter in use or remembered is retried once without a local name.
    uint32_t execute(WindowHandle owner, const NetworkDriveCalls& calls);

    uint32_t reserved{};
    uint32_t flags{};
    uint32_t result{};
    drive_text::Field accessName{};
    uint32_t accessNameSize{};
    uint32_t connectResult{};
    uint8_t useCachedCredentials{};
    uint8_t padding1[3]{};
    uint8_t ssoPresent{};
    uint8_t padding2{};
    drive_text::Field ssoDomain{};
    uint8_t padding3[2]{};
    uint32_t ssoFlags{};
    NetResourceRecord netResource{};
    uint32_t userPtr{};
    uint32_t passwordPtr{};
    drive_text::Field userName{};
    drive_text::Field password{};
    drive_text::Field remoteName{};
    drive_text::Field localName{};
};

static_assert(std::endian::native == std::endian::little, "the block is little-endian");
static_assert(offsetof(CMapDriveExecute, flags) == 4);
static_assert(offsetof(CMapDriveExecute, result) == 8);
static_assert(offsetof(CMapDriveExecute, accessName) == 12);
static_assert(offsetof(CMapDriveExecute, accessNameSize) == 532);
static_assert(offsetof(CMapDriveExecute, connectResult) == 536);
static_assert(offsetof(CMapDriveExecute, useCachedCredentials) == 540);
static_assert(offsetof(CMapDriveExecute, ssoPresent) == 544);
static_assert(offsetof(CMapDriveExecute, ssoDomain) == 546);
static_assert(offsetof(CMapDriveExecute, ssoFlags) == 1068);
static_assert(offsetof(CMapDriveExecute, netResource) == 1072);
static_assert(sizeof(CMapDriveExecute::NetResourceRecord) == 32);
static_assert(offsetof(CMapDriveExecute, userPtr) == 1104);
static_assert(offsetof(CMapDriveExecute, passwordPtr) == 1108);
static_assert(offsetof(CMapDriveExecute, userName) == 1112);
static_assert(offsetof(CMapDriveExecute, password) == 1632);
static_assert(offsetof(CMapDriveExecute, remoteName) == 2152);
static_assert(offsetof(CMapDriveExecute, localName) == 2672);
static_assert(sizeof(CMapDriveExecute) == 3192);
