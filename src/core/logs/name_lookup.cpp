/*
 * Resolves a name on a detached thread, so that the caller can wait in short steps and give up
 * between them. The thread stores its outcome in the shared State under the mutex, and the other
 * methods read it under the same mutex. take() belongs after finished() has returned true: before
 * that it gives 0 and a null list.
 */
#include "name_lookup.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

std::vector<Endpoint> endpoints_of(const addrinfo* list)
{
    std::vector<Endpoint> endpoints;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        // A longer address would be copied past the end of the storage.
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Endpoint endpoint;
        std::memcpy(&endpoint.address, entry->ai_addr, entry->ai_addrlen);
        endpoint.length = entry->ai_addrlen;
        endpoint.family = entry->ai_family;
        endpoints.push_back(endpoint);
    }
    return endpoints;
}

QByteArray numeric_host(const Endpoint& endpoint)
{
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length, host,
                      sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return QByteArray(host);
}

struct NameLookup::State {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    int result = 0;
    addrinfo* list = nullptr;
    ~State()
    {
        // Null once take() has handed the list out, so it is not freed twice.
        if (list)
            ::freeaddrinfo(list);
    }
};

NameLookup::NameLookup(const QByteArray& name, const QByteArray& service)
    : state(std::make_shared<State>())
{
    // The thread holds copies and not `this`, because it may outlive the NameLookup and the
    // caller's strings.
    std::thread([state = state, name, service] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int result = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
        // Locked only after the lookup, so that finished() does not block while it runs.
        std::lock_guard lock(state->mutex);
        state->result = result;
        state->list = found;
        state->done = true;
        state->done_changed.notify_all();
    }).detach();
}

bool NameLookup::finished()
{
    std::lock_guard lock(state->mutex);
    return state->done;
}

void NameLookup::wait_for(int timeout_ms)
{
    std::unique_lock lock(state->mutex);
    // The condition is tested under the lock, so a lookup that ended before the wait began is not
    // missed.
    state->done_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this] { return state->done; });
}

int NameLookup::take(addrinfo** list)
{
    std::lock_guard lock(state->mutex);
    *list = std::exchange(state->list, nullptr);
    return state->result;
}
