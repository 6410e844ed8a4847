#pragma once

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

// One line without its end ("\r" dropped) from the TLS socket, or from the plain socket when
// tls is null. Throws Ezo 5030003 (too long), 5030004 (closed), 5030005 (read error).
std::string readHttpLine(SSLSocket* tls, int plainSocket);
// The status line (Ezo 5030006 when malformed) and the header lines up to the first empty one.
HttpResponse readHttpResponse(SSLSocket* tls, int plainSocket);
// The status of a status line, or -1 when it is malformed.
int parseHttpStatusLine(const std::string& line);
