#pragma once

#include "session/support/ConfigTestSupport.h"

#include <string>
#include <vector>

// Documents that the reader must refuse, with the error each one gives. Shared by the reader's
// test and the xmllint check (documents marked notXml are meant to be malformed).
struct ConfigErrorCase {
    const char* what;
    std::string document;
    uint32_t code;
    const char* detailKey; // null: the error has no detail
    const char* detailValue;
    bool notXml = false;
};

std::string dynamicResource(const std::string& attributes, const std::string& items);

std::string withRules(const std::string& elements);

std::vector<ConfigErrorCase> configErrorCases();
