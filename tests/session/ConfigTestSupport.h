#pragma once

#include "RecordingConfigReaderListener.h"
#include "session/config/ClientConfigurationReader.h"
#include "session/config/ConfigCache.h"
#include "session/config/ConfigLoadRecords.h"

#include <fstream>
#include <sstream>
#include <string>

// The folder of the sample ClientConfiguration documents; the including test file must name
// AMBREL_SOURCE_DIR in its text so that the build defines it.
inline std::string configDocumentsFolder() {
    return std::string(AMBREL_SOURCE_DIR) + "/data/configs";
}

inline std::string configDocument(const std::string& fileName) {
    std::ifstream file(configDocumentsFolder() + "/" + fileName, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One load's reading: the configuration, the load's records and what the reader asked outside.
struct ConfigRead {
    ConfigCache config;
    ConfigLoadRecords load;
    RecordingConfigReaderListener listener;

    explicit ConfigRead(const char* requestedName = "requested") { config.name = requestedName; }

    // Both stages, as a load without a duplicate reads them.
    void read(const std::string& text, ClientConfigurationReader::Settings settings = {}) {
        ClientConfigurationReader reader(listener, settings);
        reader.readDocument(text.c_str(), config, load);
        reader.readPolicy(config, load);
    }
};

// A document around the given resource elements, and one with a given rule element after them.
inline std::string resourcesDocument(const std::string& resources) {
    return "<ClientConfiguration><Resources>" + resources + "</Resources></ClientConfiguration>";
}

inline std::string staticResource(const std::string& items) {
    return "<Resource type=\"tcp\">" + items + "</Resource>";
}

inline const char* const kValidStaticItems =
    "<resource-id>h</resource-id><resource-port>80</resource-port><ip>127.0.0.1</ip>";
