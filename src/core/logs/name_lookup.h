#pragma once

#include <QByteArray>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>
#include <vector>

// One address a stream socket may connect to.
struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// The addresses of a getaddrinfo() list, copied out of it.
std::vector<Endpoint> endpoints_of(const addrinfo* list);

// The address in numeric form; empty when it has none.
QByteArray numeric_host(const Endpoint& endpoint);

// A name lookup (getaddrinfo for a stream socket) on a thread of its own,
// which cannot be interrupted: whoever waits for it may stop waiting and let
// it finish. The thread and this object share the outcome, and what the
// lookup found is freed by whichever lets go of it last.
class NameLookup
{
public:
    NameLookup(const QByteArray& name, const QByteArray& service);

    bool finished();

    // Waits up to `timeout_ms` for the lookup to finish, less when it does.
    void wait_for(int timeout_ms);

    // getaddrinfo's result, once finished; on success `*list` is the caller's
    // to free.
    int take(addrinfo** list);

private:
    struct State;
    std::shared_ptr<State> state;
};
