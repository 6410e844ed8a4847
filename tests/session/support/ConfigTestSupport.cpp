/*
 * Loads sample documents, wraps element text into minimal ones and runs the reader over them.
 * ConfigRead keeps the configuration, records and listener that both reading stages work on, so a
 * test can check them after read.
 */
#include "session/support/ConfigTestSupport.h"
#include "fixtures/SourceTree.h"

#include "session/config/ClientConfigurationReader.h"
#include "session/config/ConfigCache.h"
#include "session/config/ConfigLoadRecords.h"
#include "session/support/RecordingConfigReaderListener.h"

#include <fstream>
#include <sstream>
#include <string>

std::string configDocumentsFolder() {
    return sourcetree::folder() + "/data/configs";
}

std::string configDocument(const std::string& fileName) {
    // Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string
    // rather than an error.
    std::ifstream file(configDocumentsFolder() + "/" + fileName, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void ConfigRead::read(const std::string& text, ClientConfigurationReader::Settings settings) {
    ClientConfigurationReader reader(listener, settings);
    reader.readDocument(text.c_str(), config, load);
    reader.readPolicy(config, load);
}

std::string resourcesDocument(const std::string& resources) {
    return "<ClientConfiguration><Resources>" + resources + "</Resources></ClientConfiguration>";
}

std::string staticResource(const std::string& items) {
    return "<Resource type=\"tcp\">" + items + "</Resource>";
}
