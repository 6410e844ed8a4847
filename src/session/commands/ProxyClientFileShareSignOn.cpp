/*
 * Finds the sign-on record for a mapped drive and makes sure it has credentials before the drive
 * entry refers to it. A record with both user name and password is used as it is; otherwise the
 * user is asked, the answers are stored in all records of the configuration and sent through the
 * server's helper. An entry without a matching record, without a server helper or with a cancelled
 * prompt is left without a record.
 */
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "platform/files/SecureWipe.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "session/config/ConfigCache.h"
#include "session/config/HostRecord.h"
#include "session/hub/ProxyClient.h"

#include <string>
#include <vector>

namespace {

constexpr const char* kUsername = "username";
constexpr const char* kPassword = "password";
constexpr const char* kDomain = "domain";

// The first record whose share holds the entry's share, or, for a per-user share, whose drive
// letter holds the entry's mount point (the entry then takes the record's share).
SSOInfo* matchingRecord(std::vector<SSOInfo>& records, MapDriveEntry& entry) {
    for (SSOInfo& record : records) {
        // The record's text must contain the entry's, not the other way round, and case counts: a
        // record for "\\srv\docs\team" matches an entry for "\\srv\docs".
        if (!record.perUserShare && record.share.find(entry.share) != std::u16string::npos)
            return &record;
        if (record.perUserShare && record.driveLetter.find(entry.mountPoint) != std::u16string::npos) {
            // Changes the caller's entry at once, so the new share stays even if the sign-on later
            // ends without credentials.
            entry.share = record.share;
            return &record;
        }
    }
    return nullptr;
}

void wipe(std::u16string& text) {
    // The characters are overwritten before clear, which only resets the length and would leave
    // them in the buffer.
    platform::secureWipe(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

// What the user is asked for, in the order the Access Point expects the answers.
std::vector<SSOField> promptFields(const SSOInfo& record) {
    std::vector<SSOField> fields;
    fields.push_back({kUsername, wideToUtf8String(record.username.c_str()), false,
                      (record.flags & SSOInfo::kUserLocked) != 0});
    // The password starts out empty even when the record holds one, as happens when only the user
    // name is missing.
    fields.push_back({kPassword, "", false, false});
    // Without this flag the user is not asked for a domain; signOnFileShare adds one after the
    // prompt.
    if ((record.flags & SSOInfo::kDomainGiven) != 0)
        fields.push_back({kDomain, wideToUtf8String(record.domain.c_str()), false,
                          (record.flags & SSOInfo::kDomainLocked) != 0});
    return fields;
}

// Every field the user could edit goes into every record: the Access Point keeps one credential
// set for all file shares of the configuration.
void storeAnswers(std::vector<SSOInfo>& records, const std::vector<SSOField>& fields) {
    for (SSOInfo& record : records) {
        for (const SSOField& field : fields) {
            // A locked field is skipped for every record, so each record keeps its own value.
            if (field.readOnly)
                continue;
            std::u16string* target = field.name == kUsername   ? &record.username
                                     : field.name == kPassword ? &record.password
                                     : field.name == kDomain   ? &record.domain
                                                               : nullptr;
            // A field with another name has no place in the record and is passed over.
            if (target == nullptr)
                continue;
            wipe(*target);
            utf8ToWide(field.value.data(), static_cast<int>(field.value.size()), *target);
            // This only logs; the domain the user typed has already been stored and is used.
            if (target == &record.domain && record.domain != record.name)
                LOG_AT(2,
                       "**User set one wrong domain name. The credentials won't update to admin portal.You "
                       "should set domain name the same with name of SSO configured on admin portal\nUser "
                       "set:%s, domain of SSO name on admin portal:%s",
                       wideToAnsi(record.domain).c_str(), wideToAnsi(record.name).c_str());
        }
    }
}

} // namespace

void ProxyClient::signOnFileShare(ConfigCache& config, MapDriveEntry& entry) {
    SSOInfo* record = matchingRecord(config.ssoInfos, entry);
    if (record == nullptr)
        return;
    const std::shared_ptr<ServerEntry> server = findServerEntry(config.host.c_str(), config.port);
    if (!server || !server->helper)
        return;
    // Both values must be present to skip the prompt. A missing domain alone does not cause one,
    // because the record's name stands in for it.
    if (!record->username.empty() && !record->password.empty()) {
        if (record->domain.empty())
            record->domain = record->name;
        // The pointer leads into config.ssoInfos, so that vector must not grow or be replaced
        // while the entry is in use.
        entry.ssoRecord = record;
        return;
    }

    LOG_AT(4, "File Share SSO configured, require user to input username and password");
    std::vector<SSOField> fields = promptFields(*record);
    const HostRecord* first = config.resources.empty() ? nullptr : config.resources.front().get();
    const bool confirmed = onSSORequest(first != nullptr ? first->resourceName.c_str() : "", fields,
                                        first != nullptr ? first->ipText : std::string());
    if (confirmed) {
        // Added only after the prompt, so the user does not see it, yet the stored answers and the
        // response both carry a domain. Because storeAnswers writes to all records, they all
        // receive this record's name as their domain.
        if ((record->flags & SSOInfo::kDomainGiven) == 0) {
            fields.push_back({kDomain, wideToUtf8String(record->name.c_str()), false, false});
            record->domain = record->name;
        }
        // The matched record is itself one of these, so it holds the answers by the time the entry
        // points to it.
        storeAnswers(config.ssoInfos, fields);
        // A failed send is only logged; the drive still gets the record with the new credentials.
        if (!server->helper->sendSSOResponse(fields))
            LOG_WARNING("The file-share sign-on answer could not be sent to %s:%u", config.host.c_str(),
                        static_cast<unsigned>(config.port));
        entry.ssoRecord = record;
    }
    // Runs after a cancelled prompt too, since the fields may already hold a typed password.
    for (SSOField& field : fields)
        platform::secureWipe(field.value);
}
