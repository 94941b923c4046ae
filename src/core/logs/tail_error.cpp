/*
 * Carries a tail failure as an exception and words it for the user by kind.
 */
#include "tail_error.h"

TailError::TailError(FailureKind kind, const QString& detail)
    : std::runtime_error(detail.toStdString())
    , kind(kind)
    , detail(detail)
{
}

QString TailError::report() const
{
    switch (kind) {
    // is_refusal() in tail_reconnector.cpp matches the words "Authentication failed" at the start;
    // reworded, a refused log-in could be tried again.
    case FailureKind::authentication:
        return QStringLiteral("Authentication failed: invalid username or password");
    case FailureKind::ssh:
        return QStringLiteral("Unable to establish SSH connection: ") + detail;
    case FailureKind::other:
        break;
    }
    return QStringLiteral("SSH had an error ") + detail;
}
