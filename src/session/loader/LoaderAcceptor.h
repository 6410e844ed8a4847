#pragma once

#include "platform/net/EventSet.h"
#include "platform/net/Resolve.h"
#include "session/loader/LoaderActions.h"
#include "session/loader/LoaderLoadHandler.h"
#include "session/loader/LoaderPeer.h"
#include "session/loader/LoaderSettings.h"
#include "session/loader/LoaderStopSignal.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

// The server side of the loader: a UDP and a TCP socket on the loopback address, the connections of
// launchers, and a wake-up for the stop, all watched by one thread in one wait. Each socket is read
// and written only by that thread, and never waited on: a connection that sends nothing or half a
// request costs a slot and its time-out, not the attention of the loop.
class LoaderAcceptor {
public:
    LoaderAcceptor(const LoaderSettings& settings, const LoaderActions& actions,
                   std::shared_ptr<LoaderStopSignal> signal);
    // Closes every socket, those of connections that hold a configuration too; the configuration
    // stays loaded.
    ~LoaderAcceptor();
    LoaderAcceptor(const LoaderAcceptor&) = delete;
    LoaderAcceptor& operator=(const LoaderAcceptor&) = delete;

    // Binds both sockets to the first free port of the range each (else to one the system
    // chooses), listens and writes the port file; Ezo 5030014 otherwise.
    void open();
    // Host order; 0 before open.
    uint16_t udpPort() const { return udpPortBound; }
    uint16_t tcpPort() const { return tcpPortBound; }
    // What a datagram must start with to be served; set by open.
    const loader::DatagramToken& datagramToken() const { return token; }

    // Serves until the stop signal is set.
    void serve();

private:
    using PeerList = std::list<std::unique_ptr<LoaderPeer>>;

    int makeSocket(bool tcp);
    uint16_t bindFirstFree(int socket);
    void dispatch(void* tag);
    void acceptConnections(int64_t now);
    void readDatagrams();
    void serveDatagram(const uint8_t* data, std::size_t size, std::size_t fullSize,
                       const platform::Ipv4Endpoint& from);
    void readRequest(LoaderPeer& peer);
    void serveRequest(LoaderPeer& peer);
    void readControl(LoaderPeer& peer);
    void expireRequests(int64_t now);
    // The wait until the next deadline; negative when there is none.
    int waitLimit(int64_t now) const;
    // Takes the peer out of list into finished (alive until the batch of events ends) and closes it.
    void retire(PeerList& list, LoaderPeer& peer);

    LoaderSettings settings;
    const LoaderActions& actions;
    std::shared_ptr<LoaderStopSignal> signal;
    LoaderLoadHandler handler;
    uint32_t ownerUid;

    platform::EventSet events;
    int udpSocket = -1;
    int tcpSocket = -1;
    uint16_t udpPortBound = 0;
    uint16_t tcpPortBound = 0;
    platform::Ipv4Endpoint udpEnd;
    loader::DatagramToken token{};
    // Connections in the order they came (so the first has the earliest deadline); those that
    // loaded, in the order of their loads.
    PeerList waiting;
    PeerList loaded;
    PeerList finished;
    // While accepting fails the listener rests until then (0: it is watched).
    int64_t listenerPausedUntil = 0;
    bool acceptFailing = false;
    bool portFileWritten = false;
    // Tags of the fixed sources in the wait.
    char udpTag = 0;
    char tcpTag = 0;
    char stopTag = 0;
};
