#pragma once

#include <cstddef>
#include <list>
#include <string>

class SSLSocket;

// An HTTP response head: the status, its line and the header lines in order.
struct HttpResponse {
    int status = 0;
    std::string statusLine;
    std::list<std::string> headers;
};

constexpr int kHttpLineCapacity = 512; // a line holds at most 511 characters
// A head holds at most this many header lines of at most this many characters in all (line ends
// not counted): a proxy or server must not make the client keep any amount of it.
constexpr size_t kHttpMaxHeaderLines = 100;
constexpr size_t kHttpMaxHeaderBytes = 16384;

// One line without its end ("\r" dropped) from the TLS socket, or from the plain socket when
// tls is null. Throws Ezo 5030003 (too long), 5030004 (closed), 5030183 (the socket's receive
// time-out passed), 5030005 (another read error).
std::string readHttpLine(SSLSocket* tls, int plainSocket);
// The status line and the header lines up to the first empty one. Ezo 5030006 when the status
// line is malformed or the header lines pass either bound.
HttpResponse readHttpResponse(SSLSocket* tls, int plainSocket);
// The status of a status line ("HTTP/1.0" or "HTTP/1.1", a blank, three digits), or -1 when it is
// malformed.
int parseHttpStatusLine(const std::string& line);
