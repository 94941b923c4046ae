#pragma once

#include "task_control.h"

#include <QObject>
#include <QThread>
#include <memory>
#include <optional>

// Long work on files (packing a program folder, unpacking a download) on a
// thread of its own, so that the window's thread stays free. `done` runs on
// the thread that started it, with the result, unless the work was dropped
// first; dropping it cancels it and waits for its thread.
class FileWork : public QObject
{
public:
    // `work(TaskControl&)` returns a Result; `done(Result&)`.
    template <typename Result, typename Work, typename Done>
    static std::unique_ptr<FileWork> start(Work work, Done done)
    {
        std::unique_ptr<FileWork> started(new FileWork);
        FileWork* const self = started.get();
        auto result = std::make_shared<std::optional<Result>>();
        self->thread.reset(QThread::create(
            [self, result, work = std::move(work)] { result->emplace(work(self->control)); }));
        QObject::connect(self->thread.get(), &QThread::finished, self,
                         [result, done = std::move(done)] { done(**result); });
        self->thread->start();
        return started;
    }
    ~FileWork() override
    {
        control.cancel();
        thread->wait();
    }

    TaskControl control;

private:
    FileWork() = default;
    std::unique_ptr<QThread> thread;
};
