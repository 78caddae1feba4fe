#pragma once
// The one way the window runs work off its thread. A slow drive or a long decode must never hold up the window, and
// the window must never wait for a worker, so every piece of background work here is:
// - counted: the process knows how many workers live, and a program about to exit gives them a moment to end
//   instead of pulling the memory from under them (waitForAll);
// - stoppable: the work is handed a stop flag and looks at it; a newer request, stop() or the owner's end sets it;
// - delivered: what the work hands over runs later on the receiver's thread, by a queued call, and is dropped when
//   by then the request was stopped or the receiver is gone. Nothing polls for results.

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quindle::window {

// What a running piece of work sees of its request.
class WorkTicket {
public:
    struct Request;
    explicit WorkTicket(std::shared_ptr<Request> request) : m_request(std::move(request)) {}

    // Set once the request no longer counts; the work then ends soon, and whatever it still hands over is dropped.
    [[nodiscard]] const std::atomic<bool>& stopFlag() const;
    [[nodiscard]] bool stopped() const { return stopFlag().load(); }
    // Runs `call` later on the receiver's thread, unless the request is stopped or the receiver is gone by then.
    void deliver(std::function<void()> call) const;

private:
    std::shared_ptr<Request> m_request;
};

// One line of background work for one receiver (a window, a view): at most one request of it counts at a time.
class BackgroundWork {
public:
    // What a newer request does to one still running.
    enum class Overlap {
        // The running request is stopped and the newer one waits for its thread to end, replacing any request that
        // waited before it: however fast requests come (a user running down a list), at most one thread runs.
        Coalesce,
        // The running request is stopped and left to end on its own; the newer one starts at once (a new scan must
        // not wait for a file the old one is stuck in).
        Abandon,
    };
    using Work = std::function<void(const WorkTicket&)>;

    // `receiver` lives on the thread that gets the deliveries (the window's); it may go before this object does.
    explicit BackgroundWork(QObject* receiver, Overlap overlap = Overlap::Coalesce);
    // Stops the request under way; never waits for it.
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs `work` on a worker thread as the newest request.
    void start(Work work);
    // The usual shape: `work` computes a result from the stop flag alone, and `done` gets it on the receiver's thread
    // (not when the request was stopped or superseded by then).
    template <typename Result>
    void start(std::function<Result(const std::atomic<bool>& stop)> work, std::function<void(Result)> done)
    {
        start([work = std::move(work), done = std::move(done)](const WorkTicket& ticket) {
            auto result = std::make_shared<Result>(work(ticket.stopFlag()));
            ticket.deliver([result, done] { done(std::move(*result)); });
        });
    }
    // Stops the request under way and forgets one waiting; nothing of either is delivered.
    void stop();
    // A request runs or waits to, and has not been stopped.
    [[nodiscard]] bool isBusy() const;

    // Waits up to `timeout` for every worker of the process, stopped ones too, to end. Only for a program about to
    // exit (or a test): the window's thread never waits for a worker.
    static bool waitForAll(std::chrono::milliseconds timeout);
    // How many workers live now, and how many were ever started in this process.
    static int liveWorkers();
    static std::uint64_t startedWorkers();

public:
    struct Line;  // shared with the workers

private:
    void launch(Work work);
    void ended(const std::shared_ptr<WorkTicket::Request>& request);

    std::shared_ptr<Line> m_line;
    QMetaObject::Connection m_receiverGone;
    Overlap m_overlap;
    std::shared_ptr<WorkTicket::Request> m_current;  // the newest request whose thread has not ended
    Work m_waiting;                                  // Coalesce: the request next in line
};

}  // namespace quindle::window
