#include "window/BackgroundWork.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quindle::window {

namespace {

// Every worker of the process, stopped ones included. Never destroyed: a worker that outlives main (one stuck in a
// read when the program ends) still counts itself out.
struct WorkerCount {
    std::mutex mutex;
    std::condition_variable changed;
    int live = 0;
    std::uint64_t started = 0;

    void enter()
    {
        const std::lock_guard lock(mutex);
        ++live;
        ++started;
    }
    void leave()
    {
        {
            const std::lock_guard lock(mutex);
            --live;
        }
        changed.notify_all();
    }
};

WorkerCount& workerCount()
{
    static auto* const count = new WorkerCount;
    return *count;
}

}  // namespace

// What the workers of one line share with the receiver's side.
struct BackgroundWork::Line {
    std::mutex mutex;                 // guards receiver: workers post to it while the receiver's thread may clear it
    QObject* receiver = nullptr;      // null once the receiver or the BackgroundWork is gone
    BackgroundWork* owner = nullptr;  // only ever touched on the receiver's thread

    // Posts `call` to the receiver's thread, if there still is a receiver.
    void post(std::function<void()> call)
    {
        const std::lock_guard lock(mutex);
        if (receiver) QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
    }
};

struct WorkTicket::Request {
    std::atomic<bool> stop{false};
    std::shared_ptr<BackgroundWork::Line> line;
};

const std::atomic<bool>& WorkTicket::stopFlag() const
{
    return m_request->stop;
}

void WorkTicket::deliver(std::function<void()> call) const
{
    // Looked at again on the receiver's thread: only there is the stop flag set, so the answer cannot change
    // between the look and the call.
    m_request->line->post([request = m_request, call = std::move(call)] {
        if (!request->stop) call();
    });
}

BackgroundWork::BackgroundWork(QObject* receiver, Overlap overlap)
    : m_line(std::make_shared<Line>()), m_overlap(overlap)
{
    m_line->receiver = receiver;
    m_line->owner = this;
    // A receiver that goes first takes the deliveries with it: Qt drops the calls already posted to it, and none are
    // posted after this.
    m_receiverGone = QObject::connect(receiver, &QObject::destroyed, [line = m_line] {
        const std::lock_guard lock(line->mutex);
        line->receiver = nullptr;
    });
}

BackgroundWork::~BackgroundWork()
{
    QObject::disconnect(m_receiverGone);
    m_line->owner = nullptr;
    if (m_current) m_current->stop = true;
    const std::lock_guard lock(m_line->mutex);
    m_line->receiver = nullptr;
}

void BackgroundWork::start(Work work)
{
    if (m_current) m_current->stop = true;
    if (m_current && m_overlap == Overlap::Coalesce) {
        m_waiting = std::move(work);
        return;
    }
    m_waiting = nullptr;
    launch(std::move(work));
}

void BackgroundWork::stop()
{
    // The request stays current until its thread ends, so that a newer one still waits for it (Coalesce).
    if (m_current) m_current->stop = true;
    m_waiting = nullptr;
}

bool BackgroundWork::isBusy() const
{
    return (m_current && !m_current->stop) || m_waiting;
}

void BackgroundWork::launch(Work work)
{
    auto request = std::make_shared<WorkTicket::Request>();
    request->line = m_line;
    m_current = request;
    workerCount().enter();
    try {
        std::thread([request, work = std::move(work)]() mutable {
            try {
                work(WorkTicket(request));
            } catch (...) {
                // A request that fails hands over nothing more; the window goes on.
            }
            // What the work held goes before the worker counts itself out.
            work = nullptr;
            request->line->post([request] {
                if (BackgroundWork* const owner = request->line->owner) owner->ended(request);
            });
            request.reset();
            workerCount().leave();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had (the process is at its limit): the request is dropped, as a stopped one is.
        workerCount().leave();
        m_current.reset();
    }
}

void BackgroundWork::ended(const std::shared_ptr<WorkTicket::Request>& request)
{
    if (request != m_current) return;
    m_current.reset();
    if (m_waiting) launch(std::exchange(m_waiting, nullptr));
}

bool BackgroundWork::waitForAll(std::chrono::milliseconds timeout)
{
    WorkerCount& count = workerCount();
    std::unique_lock lock(count.mutex);
    return count.changed.wait_for(lock, timeout, [&] { return count.live == 0; });
}

int BackgroundWork::liveWorkers()
{
    WorkerCount& count = workerCount();
    const std::lock_guard lock(count.mutex);
    return count.live;
}

std::uint64_t BackgroundWork::startedWorkers()
{
    WorkerCount& count = workerCount();
    const std::lock_guard lock(count.mutex);
    return count.started;
}

}  // namespace quindle::window
