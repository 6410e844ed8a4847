/*
 * Formats policy records for the controller's debug log, as three lines: the verdict, the local
 * end and the remote end.
 */
#include "sysint/driver/PolicyInfoDump.h"

#include "base/log/Logger.h"

#include <string>

std::string dottedAddress(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

void dumpPolicyInfo(const char* step, const PolicyInfo& record) {
    LOG_CATEGORY(kDriverControllerLogBit, LOG_LEVEL_DEBUG, "[%s] %s %s %s\n", step,
                 record.protocol == POLICY_PROTOCOL_TCP ? "TCP" : "UDP",
                 record.direction == POLICY_DIRECTION_OUTGOING ? "out" : "in",
                 record.decision == POLICY_DECISION_ACCEPT ? "accepted" : "rejected");
    LOG_CATEGORY(kDriverControllerLogBit, LOG_LEVEL_DEBUG, "local.: %s:%u (rewrite to %s:%u)\n",
                 dottedAddress(record.localAddress).c_str(), record.localPort,
                 dottedAddress(record.localRewriteAddress).c_str(), record.localRewritePort);
    LOG_CATEGORY(kDriverControllerLogBit, LOG_LEVEL_DEBUG, "remote: %s:%u (rewrite to %s:%u)\n",
                 dottedAddress(record.remoteAddress).c_str(), record.remotePort,
                 dottedAddress(record.remoteRewriteAddress).c_str(), record.remoteRewritePort);
}
