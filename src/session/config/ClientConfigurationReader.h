#pragma once

#include <memory>
#include <string>

class ConfigCache;
class ConfigReaderListener;
class XmlNode;
struct ConfigLoadRecords;

// Reads one ClientConfiguration document into a configuration, in the document's fixed section
// order, in two stages: readDocument up to WINSForwarding, then (unless the build finds the same
// configuration already loaded) readPolicy for the options, Access Point information, program
// filters and firewall rules. Every error is an Ezo; the reader keeps the parsed tree between the
// stages. One reader serves one load on one thread.
class ClientConfigurationReader {
public:
    struct Settings {
        bool dumpConfig = false;  // log the document (passwords masked)
        bool skipDynamic = false; // a fallback load passes dynamic resources over
        // Replaces a command that needs Java Web Start when it is missing.
        std::string javaDownloadUrl = "https://www.java.com/download/";
    };

    ClientConfigurationReader(ConfigReaderListener& listener, Settings settings);
    ~ClientConfigurationReader();
    ClientConfigurationReader(const ClientConfigurationReader&) = delete;
    ClientConfigurationReader& operator=(const ClientConfigurationReader&) = delete;

    // The document text (NUL-terminated); config.name must hold the requested configuration name.
    void readDocument(const char* text, ConfigCache& config, ConfigLoadRecords& load);
    // After readDocument succeeded.
    void readPolicy(ConfigCache& config, ConfigLoadRecords& load);

private:
    void parse(const char* text);
    void readResources(ConfigCache& config, ConfigLoadRecords& load);
    void readCommands(ConfigCache& config, bool startup);
    void readMapDrives(ConfigCache& config, ConfigLoadRecords& load);
    void readRedirects(ConfigLoadRecords& load);
    void readSuppressedErrorCodes();
    void readLocalLookups(ConfigCache& config);
    void readForwarding(ConfigCache& config);
    void readOptions(ConfigCache& config);
    void readAccessPointInfo(ConfigLoadRecords& load);
    void readDevices(ConfigCache& config);
    void readRules(ConfigCache& config);

    ConfigReaderListener& listener;
    Settings settings;
    std::unique_ptr<XmlNode> root;
};
