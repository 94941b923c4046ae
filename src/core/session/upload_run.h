#pragma once

#include "programs/program_upload.h"

#include <QObject>
#include <QString>

class ControllerSession;

// One program upload over a session: `uploadStart`, the slices, `uploadEnd`,
// each sent once the controller acknowledged the one before. It ends at the
// acknowledgement of `uploadEnd`, at a refusal, at a reply that does not come
// in time, at the loss of the link, or when cancelled; `finished` says which.
class UploadRun : public QObject
{
    Q_OBJECT
public:
    // How long one acknowledgement may take before the upload is given up.
    static constexpr int reply_timeout_ms = 30000;

    UploadRun(ControllerSession& session, Json program_id, QByteArray archive);

    void start();
    // Sends nothing more; `finished` follows at once with `why`.
    void cancel(const QString& why = QStringLiteral("cancelled"));

    const ProgramUpload& upload() const { return steps; }
    int reply_timeout = reply_timeout_ms;
    bool running() const { return started && !done; }

Q_SIGNALS:
    // Slices acknowledged so far, in whole per cent.
    void progress(int percent);
    // Once: `failure` is empty when the controller took the whole program.
    void finished(const QString& failure);

private:
    void send(const Json& request);
    void end(const QString& failure);

    ControllerSession& session;
    ProgramUpload steps;
    bool started = false;
    bool done = false;
};
