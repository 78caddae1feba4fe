// The window's one helper for background work: counted, stoppable, newest request first, results on the
// receiver's thread and only while the receiver lives.

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "window/BackgroundWork.h"

using quindle::window::BackgroundWork;
using quindle::window::WorkTicket;

namespace {

// A gate the test opens; work held at it also lets go when its request is stopped, as real work does.
struct Gate {
    std::atomic<bool> open{false};

    // True when the gate opened, false when the stop flag came first.
    bool pass(const std::atomic<bool>& stop) const
    {
        while (!open && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !stop;
    }
    // Ignores the stop flag: work stuck in a read that cannot be cut short.
    void passRegardless() const
    {
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

bool allEnded()
{
    return BackgroundWork::waitForAll(std::chrono::seconds(30));
}

TEST(BackgroundWorkTest, TheResultArrivesOnTheReceiversThread)
{
    QObject receiver;
    BackgroundWork work(&receiver);
    std::atomic<bool> offThread{false};
    QThread* deliveredOn = nullptr;
    work.start<int>(
        [&](const std::atomic<bool>&) {
            offThread = QThread::currentThread() != receiver.thread();
            return 42;
        },
        [&](int result) {
            EXPECT_EQ(result, 42);
            deliveredOn = QThread::currentThread();
        });
    EXPECT_TRUE(work.isBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return deliveredOn != nullptr; }, 10000));
    EXPECT_TRUE(offThread);
    EXPECT_EQ(deliveredOn, receiver.thread());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !work.isBusy(); }, 10000));
}

// A newer request stops the older one, whose result is dropped. Coalesced, the newer one waits for the older
// thread to end; abandoning, it runs beside an older one that is stuck.
TEST(BackgroundWorkTest, ANewerRequestStopsTheOlderOne)
{
    for (const auto overlap : {BackgroundWork::Overlap::Coalesce, BackgroundWork::Overlap::Abandon}) {
        const bool coalesce = overlap == BackgroundWork::Overlap::Coalesce;
        SCOPED_TRACE(coalesce ? "coalesce" : "abandon");
        QObject receiver;
        BackgroundWork work(&receiver, overlap);
        auto gate = std::make_shared<Gate>();
        auto olderEnded = std::make_shared<std::atomic<bool>>(false);
        auto olderSawStop = std::make_shared<std::atomic<bool>>(false);
        QStringList delivered;
        work.start<QString>(
            [gate, olderEnded, olderSawStop, coalesce](const std::atomic<bool>& stop) {
                // Coalesced, the older one heeds its stop flag; abandoned, it is stuck until the gate opens.
                if (coalesce) {
                    *olderSawStop = !gate->pass(stop);
                } else {
                    gate->passRegardless();
                    *olderSawStop = stop.load();
                }
                *olderEnded = true;
                return QStringLiteral("older");
            },
            [&](const QString& result) { delivered << result; });
        std::atomic<bool> olderEndedFirst{false};
        work.start<QString>(
            [olderEnded, &olderEndedFirst](const std::atomic<bool>&) {
                olderEndedFirst = olderEnded->load();
                return QStringLiteral("newer");
            },
            [&](const QString& result) { delivered << result; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.isEmpty(); }, 10000));
        EXPECT_EQ(delivered, QStringList{QStringLiteral("newer")});
        EXPECT_EQ(olderEndedFirst.load(), coalesce);
        gate->open = true;
        ASSERT_TRUE(allEnded());
        QTest::qWait(50);  // a late word from the older request would arrive now
        EXPECT_TRUE(*olderSawStop);
        EXPECT_EQ(delivered, QStringList{QStringLiteral("newer")});
    }
}

// However many requests come while one runs, only the newest of them runs after it.
TEST(BackgroundWorkTest, RequestsThatComeWhileOneRunsAreCoalesced)
{
    QObject receiver;
    BackgroundWork work(&receiver);
    const std::uint64_t before = BackgroundWork::startedWorkers();
    auto gate = std::make_shared<Gate>();
    std::vector<int> delivered;
    std::atomic<int> ran{0};
    for (int request = 0; request < 1000; ++request) {
        work.start<int>(
            [gate, request, &ran](const std::atomic<bool>& stop) {
                ++ran;
                if (request == 0) gate->pass(stop);
                return request;
            },
            [&](int result) { delivered.push_back(result); });
    }
    gate->open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.empty(); }, 10000));
    ASSERT_TRUE(allEnded());
    QTest::qWait(50);
    EXPECT_EQ(delivered, std::vector<int>{999});
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(BackgroundWork::startedWorkers() - before, 2u);
}

// Every worker counts while it lives, stopped ones too: a program about to exit can wait for them.
TEST(BackgroundWorkTest, WorkersAreCountedUntilTheyEnd)
{
    ASSERT_TRUE(allEnded());
    auto gate = std::make_shared<Gate>();
    {
        QObject receiver;
        BackgroundWork work(&receiver);
        work.start([gate](const WorkTicket&) { gate->passRegardless(); });
        EXPECT_EQ(BackgroundWork::liveWorkers(), 1);
        work.stop();
        EXPECT_FALSE(work.isBusy());
    }
    // Stopped, and its owner gone, it still counts until it ends.
    EXPECT_FALSE(BackgroundWork::waitForAll(std::chrono::milliseconds(50)));
    EXPECT_EQ(BackgroundWork::liveWorkers(), 1);
    gate->open = true;
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(BackgroundWork::liveWorkers(), 0);
}

// Nothing reaches a receiver that is gone, or whose work was stopped, whichever of the two goes first. Work that
// throws ends its request quietly and the line goes on.
TEST(BackgroundWorkTest, NothingIsDeliveredAfterTheReceiverOrTheRequestIsGone)
{
    enum class Ending { ReceiverGoes, HelperGoes, Stopped };
    for (const Ending ending : {Ending::ReceiverGoes, Ending::HelperGoes, Ending::Stopped}) {
        SCOPED_TRACE(int(ending));
        auto gate = std::make_shared<Gate>();
        auto delivered = std::make_shared<int>(0);
        auto receiver = std::make_unique<QObject>();
        auto work = std::make_unique<BackgroundWork>(receiver.get());
        work->start([gate, delivered](const WorkTicket& ticket) {
            gate->passRegardless();
            ticket.deliver([delivered] { ++*delivered; });
        });
        switch (ending) {
            case Ending::ReceiverGoes:
                receiver.reset();
                break;
            case Ending::HelperGoes:
                work.reset();
                break;
            case Ending::Stopped:
                work->stop();
                break;
        }
        gate->open = true;
        ASSERT_TRUE(allEnded());
        QTest::qWait(50);
        EXPECT_EQ(*delivered, 0);
    }

    QObject receiver;
    BackgroundWork work(&receiver);
    work.start([](const WorkTicket&) { throw std::runtime_error("a file that went away"); });
    bool delivered = false;
    work.start<bool>([](const std::atomic<bool>&) { return true; }, [&](bool result) { delivered = result; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return delivered; }, 10000));
}

}  // namespace
