#pragma once

#include <QString>
#include <stdexcept>

enum class FailureKind {
    authentication, // the server refused the user name and password
    ssh,            // the SSH layer: handshake, host key, channel, command
    other,          // name lookup, TCP, a broken connection
};

// A failed tail; `detail` names what failed and why.
class TailError : public std::runtime_error
{
public:
    TailError(FailureKind kind, const QString& detail);

    // The text shown to the user.
    QString report() const;

    FailureKind kind;
    QString detail;
};
