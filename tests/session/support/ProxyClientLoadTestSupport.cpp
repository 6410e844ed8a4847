/*
 * Runs loads against a test Access Point that serves documents from a folder on disk. SetUp writes
 * the documents, starts the Access Point anew with the configuration and session services, and
 * only then makes the client, which TearDown drops first. The load methods fill in the fixture's
 * port and leave the rest to LoadNeighbours, while the script's log tells afterwards what was
 * asked for.
 */
#include "session/support/ProxyClientLoadTestSupport.h"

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

std::string staticDocument(const char* name, uint16_t listenPort, const char* fallback) {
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

std::string dynamicDocument(const char* fallback) {
    std::string root = "<ClientConfiguration name=\"Dynamic\"";
    if (fallback != nullptr)
        root += std::string(" fallback=\"") + fallback + "\"";
    return root +
           ">\n<Resources><Resource type=\"dynamic\" protocol=\"tcp\"><resource-id>corp-lan</resource-id>"
           "<ip>10.61.0.1-10.61.0.254</ip><port>443</port></Resource></Resources>\n"
           "</ClientConfiguration>\n";
}

void LoadToTestAp::SetUp() {
    TunnelToTestAp::SetUp();
    // AMBREL_ROOT must be set by this point, since a path cannot be made from a null pointer.
    folder = std::filesystem::path(std::getenv("AMBREL_ROOT")) / "ap-documents";
    std::filesystem::create_directories(folder / "configs");
    writeDocument("corp", staticDocument("Corp Office", 38101));
    writeDocument("lab", staticDocument("Lab", 38102));
    writeCatalogue();
    // Assigning alone would start the new one while the old one still exists.
    ap.reset();
    ap = startTestAp(
        server, {testap::ApConfigService::factory(std::make_shared<testap::ApDocumentFolder>(folder), script),
                 testap::ApSessionService::factory(sessions)});
    // The port is known only after the start, and resolvedPort and the loads must agree on it.
    tunneltest::resolvedPort() = port = ap->port();
    makeClient();
}

void LoadToTestAp::TearDown() {
    client.reset(); // unloads while the Access Point still answers
    ap->stop();
    TunnelToTestAp::TearDown();
}

void LoadToTestAp::writeDocument(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete when this
    // returns; "corp" becomes configs/corp.xml and replaces an earlier one.
    std::ofstream(folder / "configs" / (name + ".xml"), std::ios::binary) << text;
}

void LoadToTestAp::writeCatalogue() {
    std::ofstream(folder / "client.ezo", std::ios::binary)
        << kCatalogueCode << " Catalogue text of the test Access Point\n";
}

uint32_t LoadToTestAp::load(const std::string& name, bool fromUserInterface, const char* cookies) {
    return LoadNeighbours::load(name, port, fromUserInterface, cookies);
}

std::optional<uint32_t> LoadToTestAp::loadError(const std::string& name, uint32_t* handle) {
    return LoadNeighbours::loadError(name, port, handle);
}

// Repeats are kept, so a document fetched twice is listed twice.
std::vector<std::string> LoadToTestAp::requested(uint8_t type) {
    std::vector<std::string> names;
    for (const testap::ApDocumentRequest& request : script->log().requests())
        if (request.type == type)
            names.push_back(request.name);
    return names;
}

} // namespace loadtest
