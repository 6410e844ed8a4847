#pragma once

// Loads from the in-process test Access Point, which serves the documents of a folder
// (configurations, the message catalogue, the settings upload) and the helper tunnel's session
// records, with the fakes of ProxyClientLoadFakes.h.
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "session/support/ProxyClientLoadFakes.h"
#include "testap/config/ApConfigScript.h"
#include "testap/config/ApConfigService.h"
#include "testap/config/ApDocumentFolder.h"
#include "testap/record/ApRecord.h"
#include "testap/services/ApSessionService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace loadtest {

// A code the test catalogue adds and the program's own tables lack.
constexpr uint32_t kCatalogueCode = 5039901;

// A configuration with one static TCP resource listening on 127.61.0.1; name: the display name
// attribute (none when null); fallback likewise.
std::string staticDocument(const char* name, uint16_t listenPort, const char* fallback = nullptr);

// A configuration whose only resource is dynamic, so that it needs the driver.
std::string dynamicDocument(const char* fallback);

class LoadToTestAp : public tunneltest::TunnelToTestAp, protected LoadNeighbours {
protected:
    void SetUp() override;

    void TearDown() override;

    void writeDocument(const std::string& name, const std::string& text);
    void writeCatalogue();

    uint32_t load(const std::string& name, bool fromUserInterface = true, const char* cookies = nullptr);
    std::optional<uint32_t> loadError(const std::string& name, uint32_t* handle = nullptr);

    // The documents asked for, in order: configuration names, or the paths of file requests.
    std::vector<std::string> requested(uint8_t type);

    std::filesystem::path folder;
    std::shared_ptr<testap::ApConfigScript> script = std::make_shared<testap::ApConfigScript>();
    std::shared_ptr<testap::ApSessionService::Log> sessions =
        std::make_shared<testap::ApSessionService::Log>();
    uint16_t port = 0;
};

} // namespace loadtest
