/*
 * Drives one upload as a chain: start() sends the first request, and each acknowledged reply sends
 * the next, so no two requests of a run wait at once. Failure, cancelling and success all leave
 * through end(), where done lets finished go out a single time.
 */
#include "upload_run.h"

#include "one_line_text.h"
#include "session/controller_session.h"

#include <QPointer>

UploadRun::UploadRun(ControllerSession& session, Json program_id, QByteArray archive)
    : session(session)
    , steps(std::move(program_id), std::move(archive))
{
}

void UploadRun::start()
{
    if (started)
        return;
    started = true;
    send(steps.start_request());
}

void UploadRun::cancel(const QString& why)
{
    end(why);
}

void UploadRun::send(const Json& request)
{
    // The run may be gone, or given up, before the reply comes.
    QPointer<UploadRun> self(this);
    session.request(
        request,
        [self](const ControllerSession::Reply& reply) {
            if (!self || self->done)
                return;
            if (reply.link_lost) {
                self->end(QStringLiteral("given up: the link went down"));
                return;
            }
            if (reply.timed_out) {
                self->end(QStringLiteral("given up: no reply in time"));
                return;
            }
            if (!ProgramUpload::is_acknowledgement(reply.message)) {
                const std::string why = reply.refusal.value_or(log_text(reply.message));
                self->end(QStringLiteral("refused by the controller: %1")
                              .arg(QString::fromStdString(why)));
                return;
            }
            // This reply acknowledged the last request; the empty text reports success.
            if (self->steps.finished()) {
                self->end({});
                return;
            }
            // Taken before the signal, since a slot may delete the run; self is then null and
            // nothing more is touched.
            const Json next = self->steps.next_request();
            Q_EMIT self->progress(self->steps.percent());
            if (self)
                self->send(next);
        },
        reply_timeout);
}

void UploadRun::end(const QString& failure)
{
    if (done)
        return;
    // Set before the signal, so that a slot calling cancel() does not cause a second one.
    done = true;
    Q_EMIT finished(failure);
}
