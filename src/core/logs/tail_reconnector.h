#pragma once

#include "session/reconnect_schedule.h"
#include "session/reconnector.h"
#include "store/datastore.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class TailSignals;

// Brings back the log tail's SSH link when it is lost after lines came (the
// controller went away, the connection broke), on the same series of waits
// as the controller's link. A refused host key or log-in, and a tail that
// never showed a line, are not tried again: they stand as the tail's failure.
// Every try goes through the host key check again.
class TailReconnector : public QObject
{
    Q_OBJECT

public:
    // Hands controllers to the worker behind `tail`. `clock` gives the time in
    // milliseconds (a test's own); by default the monotonic time.
    explicit TailReconnector(TailSignals& tail, ReconnectTiming timing = {},
                             std::function<qint64()> clock = {}, QObject* parent = nullptr);

    // Tails `controller` now; its losses are tried again from here on. A tail
    // that `resumes` one that was up before a gap in the controller's link
    // counts as up already: its first try failing is tried again too.
    void follow(const OrvaneController& controller, bool resumes = false);
    // The tail is closed or paused: no more tries.
    void stop();
    // Tries at once instead of waiting out the current wait.
    void retry_now();
    bool waiting() const { return retry.isActive(); }

    // The tail is up: each line the worker hands on says so.
    void line_received();
    // The worker reported `report`: true when the loss is tried again, false
    // when it stands (a refusal, a tail that never came up, nothing followed).
    bool failed(const QString& report);

    // A host key accepted on first use is checked on every try that follows.
    void remember_host_key(const QString& key);

Q_SIGNALS:
    // The tail was lost; the next try comes after `loss.wait_ms`.
    void lost(const Reconnector::Loss& loss);
    void retrying(int attempt);
    // Lines come again after a loss at `lost_at`.
    void back(const QDateTime& lost_at);

private:
    TailSignals& tail;
    QElapsedTimer since_made;
    ReconnectSchedule schedule;
    std::function<qint64()> clock;
    std::optional<OrvaneController> controller;
    bool has_been_up = false;
    bool up = false;   // lines came since the last hand-over
    QDateTime lost_at; // the start of the current gap, if any
    QString lost_why;
    QTimer retry;
};
