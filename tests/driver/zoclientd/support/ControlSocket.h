#pragma once

// The daemon's control socket spoken to directly, for tests that need what the platform's device
// client hides: its socket, a request with raw bytes, the moment the answer arrives.

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace drivertest {

// A controller's connection, its greeting read and 0 (the driver is its own); -1 otherwise.
int rawController();
// The status of the answer to the message, with `descriptors` copies of an eventfd along.
uint32_t answerTo(int fd, const std::vector<uint8_t>& message, int descriptors = 0);
// A request message of the code, with the lengths given and `carried` bytes of input after its header.
std::vector<uint8_t> request(uint32_t code, uint32_t inputLength, uint32_t outputLength, size_t carried);
// An activation naming the connection's event of that number (the n-th descriptor it passed), with
// the exception ranges given (their closing entry added).
std::vector<uint8_t> activationMessage(uint64_t event, std::vector<std::pair<uint32_t, uint32_t>> ranges);
// From now on the kernel stops the process with SIGSTOP as a message arrives on the connection,
// within the sending process's own system call: it runs nothing after its answer until SIGCONT.
bool stopOnArrival(int fd, pid_t process);

} // namespace drivertest
