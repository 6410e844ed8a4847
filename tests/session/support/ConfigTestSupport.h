#pragma once

#include "session/config/ClientConfigurationReader.h"
#include "session/config/ConfigCache.h"
#include "session/config/ConfigLoadRecords.h"
#include "session/support/RecordingConfigReaderListener.h"

#include <fstream>
#include <sstream>
#include <string>

// The folder of the sample ClientConfiguration documents.
std::string configDocumentsFolder();

std::string configDocument(const std::string& fileName);

// One load's reading: the configuration, the load's records and what the reader asked outside.
struct ConfigRead {
    ConfigCache config;
    ConfigLoadRecords load;
    RecordingConfigReaderListener listener;

    explicit ConfigRead(const char* requestedName = "requested") { config.name = requestedName; }

    // Both stages, as a load without a duplicate reads them.
    void read(const std::string& text, ClientConfigurationReader::Settings settings = {});
};

// A document around the given resource elements, and one with a given rule element after them.
std::string resourcesDocument(const std::string& resources);

std::string staticResource(const std::string& items);

inline const char* const kValidStaticItems =
    "<resource-id>h</resource-id><resource-port>80</resource-port><ip>127.0.0.1</ip>";
