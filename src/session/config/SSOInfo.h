#pragma once

#include <cstdint>
#include <string>

// One file-share single sign-on credential set of a configuration.
struct SSOInfo {
    static constexpr uint32_t kUserLocked = 1;
    static constexpr uint32_t kDomainLocked = 2;
    static constexpr uint32_t kDomainGiven = 4;

    uint32_t flags = 0;
    std::u16string share;
    std::u16string driveLetter;
    std::u16string username;
    std::u16string password;
    std::u16string domain;
    std::u16string name;
    bool perUserShare = false; // the share named the user through "[$iuid]"
};
