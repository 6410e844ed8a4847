#pragma once

// Answers the proxy builds itself, in place of the query, for names the configuration maps to
// fixed addresses.

#include "qrtp/dnsproxy/DnsQueryQuestion.h"

#include <cstddef>
#include <cstdint>

// An A answer after the question: the length of the answer, or 0 when it does not fit in
// capacity. address in network order.
size_t buildDnsAddressAnswer(uint8_t* message, size_t capacity, const DnsQueryQuestion& question,
                             uint32_t address);
// A NetBIOS name answer: the question's name stays in place as the answer's name.
size_t buildNetbiosAnswer(uint8_t* message, size_t capacity, const DnsQueryQuestion& question,
                          uint32_t address);
