#pragma once

#include "platform/net/EventWaker.h"

#include <cstdint>
#include <string>

// Frames of the launcher protocol on a blocking stream socket.

// Results of receiveLauncherMessage besides the socket's own error numbers.
constexpr int kLauncherPeerClosed = 254;
// A scan result body past kLauncherLargestBody: serving ends rather than holding it.
constexpr int kLauncherBodyTooLong = 10040;
// The waker was signalled: the launcher is shutting down.
constexpr int kLauncherReceiveWoken = 10004;
// Only scan results are kept; far below this in practice.
constexpr uint32_t kLauncherLargestBody = 1024 * 1024;

// Sends one frame (type, the text's length, the text): the frame's size once every byte is sent,
// else -1.
int sendLauncherMessage(int socket, uint16_t type, const std::string& text);

// Reads one whole frame, waiting for data or the waker (which may be null). 0 with type, length
// and, for scan results, the body text (up to its first NUL: it is handed on as a C string);
// every other body is read and dropped without being held. Else the socket's error number,
// kLauncherPeerClosed when the peer closed (also in the middle of a frame), kLauncherReceiveWoken,
// or kLauncherBodyTooLong; a partial frame is dropped.
int receiveLauncherMessage(int socket, const platform::EventWaker* waker, std::string& text, uint16_t& type,
                           uint32_t& length);
