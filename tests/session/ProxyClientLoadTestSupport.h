#pragma once

// Loads from the in-process test Access Point, which serves the documents of a folder
// (configurations, the message catalogue, the settings upload) and the helper tunnel's session
// records, with the fakes of ProxyClientLoadFakes.h.
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "session/ProxyClientLoadFakes.h"
#include "testap/ApConfigScript.h"
#include "testap/ApConfigService.h"
#include "testap/ApDocumentFolder.h"
#include "testap/ApRecord.h"
#include "testap/ApSessionService.h"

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
inline std::string staticDocument(const char* name, uint16_t listenPort, const char* fallback = nullptr) {
    std::string root = "<ClientConfiguration";
    if (name != nullptr)
        root += std::string(" name=\"") + name + "\"";
    if (fallback != nullptr)
        root += std::string(" fallback=\"") + fallback + "\"";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root +
           ">\n<Resources><Resource type=\"tcp\"><resource-id>web.corp.test</resource-id>"
           "<resource-port>8080</resource-port><ip>127.61.0.1</ip><port>" +
           std::to_string(listenPort) + "</port></Resource></Resources>\n</ClientConfiguration>\n";
}

// A configuration whose only resource is dynamic, so that it needs the driver.
inline std::string dynamicDocument(const char* fallback) {
    std::string root = "<ClientConfiguration name=\"Dynamic\"";
    if (fallback != nullptr)
        root += std::string(" fallback=\"") + fallback + "\"";
    return root +
           ">\n<Resources><Resource type=\"dynamic\" protocol=\"tcp\"><resource-id>corp-lan</resource-id>"
           "<ip>10.61.0.1-10.61.0.254</ip><port>443</port></Resource></Resources>\n"
           "</ClientConfiguration>\n";
}

class LoadToTestAp : public tunneltest::TunnelToTestAp, protected LoadNeighbours {
protected:
    void SetUp() override {
        TunnelToTestAp::SetUp();
        folder = std::filesystem::path(std::getenv("AMBREL_ROOT")) / "ap-documents";
        std::filesystem::create_directories(folder / "configs");
        writeDocument("corp", staticDocument("Corp Office", 38101));
        writeDocument("lab", staticDocument("Lab", 38102));
        writeCatalogue();
        ap.reset();
        ap = startTestAp(server, {testap::ApConfigService::factory(
                                      std::make_shared<testap::ApDocumentFolder>(folder), script),
                                  testap::ApSessionService::factory(sessions)});
        tunneltest::resolvedPort() = port = ap->port();
        makeClient();
    }

    void TearDown() override {
        client.reset(); // unloads while the Access Point still answers
        ap->stop();
        TunnelToTestAp::TearDown();
    }

    void writeDocument(const std::string& name, const std::string& text) {
        std::ofstream(folder / "configs" / (name + ".xml"), std::ios::binary) << text;
    }
    void writeCatalogue() {
        std::ofstream(folder / "client.ezo", std::ios::binary)
            << kCatalogueCode << " Catalogue text of the test Access Point\n";
    }

    uint32_t load(const std::string& name, bool fromUserInterface = true, const char* cookies = nullptr) {
        return LoadNeighbours::load(name, port, fromUserInterface, cookies);
    }
    std::optional<uint32_t> loadError(const std::string& name, uint32_t* handle = nullptr) {
        return LoadNeighbours::loadError(name, port, handle);
    }

    // The documents asked for, in order: configuration names, or the paths of file requests.
    std::vector<std::string> requested(uint8_t type) {
        std::vector<std::string> names;
        for (const testap::ApDocumentRequest& request : script->log().requests())
            if (request.type == type)
                names.push_back(request.name);
        return names;
    }

    std::filesystem::path folder;
    std::shared_ptr<testap::ApConfigScript> script = std::make_shared<testap::ApConfigScript>();
    std::shared_ptr<testap::ApSessionService::Log> sessions =
        std::make_shared<testap::ApSessionService::Log>();
    uint16_t port = 0;
};

} // namespace loadtest
