#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

// For one scope, files are opened by this thread as a user without privileges,
// so that the permission bits hold even when the tests run as root.
class UnprivilegedFiles
{
public:
    static constexpr uid_t nobody = 65534;
    UnprivilegedFiles()
    {
        if (::geteuid() != 0)
            return; // permission bits already hold
        ::setfsuid(nobody);
        active_ = ::setfsuid(uid_t(-1)) == nobody;
    }
    ~UnprivilegedFiles()
    {
        if (active_)
            ::setfsuid(0);
    }
    bool works() const { return ::geteuid() != 0 || active_; }
    // Makes `path` unreadable to whoever opens files in this scope.
    static bool deny_reading(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        return (::geteuid() != 0 || ::chown(name.constData(), nobody, nobody) == 0) &&
               ::chmod(name.constData(), 0) == 0;
    }

private:
    bool active_ = false;
};
