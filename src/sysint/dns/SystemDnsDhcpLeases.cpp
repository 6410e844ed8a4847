/*
 * Collects DHCP server addresses, as text, from the lease files in the given folders. Each file is
 * read whole and its content decides the format: a file containing "lease {" is parsed word by
 * word as dhclient's, any other is searched line by line for a server entry. Addresses are neither
 * validated nor freed of duplicates across files.
 */
#include "sysint/dns/SystemDnsDhcpLeases.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

std::vector<std::string> filesOf(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // With the error code passed, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        if (entry.is_regular_file(ignored))
            files.push_back(entry.path().string());
    }
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// `lease { interface "eth0"; ... option dhcp-server-identifier 192.0.2.1; ... }`, read one word
// at a time: a later lease of an interface replaces its earlier one.
void readDhclientLeases(std::istream& in, std::vector<std::string>& servers) {
    std::map<std::string, std::string> byInterface;
    std::vector<std::string> order;
    std::string interface;
    std::string server;
    std::string word;
    std::string previous;
    while (in >> word) {
        const bool ends = !word.empty() && word.back() == ';';
        const std::string value = ends ? word.substr(0, word.size() - 1) : word;
        // Both values are reset so that a lease without a server does not inherit the one before
        // it.
        if (word == "lease") {
            interface.clear();
            server.clear();
        } else if (previous == "interface") {
            // The word "eth0"; has lost its semicolon by now and loses its quotes here, leaving
            // eth0.
            interface = value.size() >= 2 && value.front() == '"' ? value.substr(1, value.size() - 2) : value;
        } else if (previous == "dhcp-server-identifier") {
            server = value;
        } else if (word == "}" && !server.empty()) {
            // On a repeated interface only the server is replaced, so the interface keeps the
            // place of its first lease in the output.
            if (byInterface.emplace(interface, server).second)
                order.push_back(interface);
            else
                byInterface[interface] = server;
        }
        previous = word;
    }
    for (const std::string& name : order)
        servers.push_back(byInterface[name]);
}

} // namespace

std::vector<std::string> dhcpServersOfLeases(const std::vector<std::string>& folders) {
    std::vector<std::string> servers;
    for (const std::string& folder : folders) {
        for (const std::string& file : filesOf(folder)) {
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            const std::string content = text.str();
            if (content.find("lease {") != std::string::npos) {
                std::istringstream words(content);
                readDhclientLeases(words, servers);
                continue;
            }
            std::istringstream lines(content);
            std::string line;
            while (std::getline(lines, line)) {
                // Matches only at the start of a line; the prefix is 15 characters long, so the
                // rest is the address.
                if (line.rfind("SERVER_ADDRESS=", 0) == 0)
                    servers.push_back(line.substr(15));
            }
        }
    }
    return servers;
}
