// The service's events in the system log: each with its id and its text, since the system log has
// no message file to look an id up in.
#include "quillon/core/Quillon.h"
#include "quillon/program/Service.h"

#include "fixtures/servers/SyslogSocket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

TEST(QuillonEventText, EachEventCarriesItsText) {
    const struct {
        unsigned id;
        const char* text;
    } rows[] = {
        {QUILLON_EVENT_INSTALLED, "[2] Service Installed"},
        {QUILLON_EVENT_UNINSTALLED, "[3] Service Uninstalled"},
        {QUILLON_EVENT_STARTED, "[4] Service Started"},
        {QUILLON_EVENT_STOPPED, "[5] Service Stopped"},
        {QUILLON_EVENT_UPDATED, "[6] Service Updated"},
        {9, "[9]"},
    };
    SyslogSocket events;
    ASSERT_TRUE(events.isBound());
    helper_eventlog_init();
    const std::string source = "AmbrelQuillon[" + std::to_string(getpid()) + "]: ";
    for (const auto& row : rows) {
        helper_eventlog_report(row.id);
        const std::string event = events.receive();
        const size_t at = event.find(source);
        ASSERT_NE(at, std::string::npos) << event;
        EXPECT_EQ(event.substr(at + source.size()), row.text);
    }
    helper_eventlog_fini();
}

} // namespace
