#pragma once

#include <QString>

// True when this process sees no network interface but loopback, as inside the
// private network namespace that run-tests sets up.
bool network_is_isolated();

// For initTestCase of every suite that opens sockets: refuses to go on (the whole
// suite fails with the reason) unless the network is isolated.
#define REQUIRE_ISOLATED_NETWORK()                                                                 \
    do {                                                                                           \
        if (!network_is_isolated())                                                                \
            QFAIL("this suite opens sockets and runs only inside a private network namespace: "    \
                  "start it with ./run-tests");                                                    \
    } while (false)
