/*
 * Drives both ends of the bounded, unbounded and newest-wins channels and checks the status each
 * call reports. Where a call has to block, the other end works from a helper thread, joined before
 * the channel goes out of scope. Payloads are distinct strings or counted numbers, so a lost,
 * swapped or wrongly consumed value shows.
 */
#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(Channel, BoundedRefusesWhenFullAndKeepsTheValue)
{
    auto [sender, receiver] = platform::bounded_channel<std::string>(2);
    std::string first = "one", second = "two", third = "three";
    EXPECT_EQ(sender.try_send(std::move(first)), platform::SendStatus::Sent);
    EXPECT_EQ(sender.try_send(std::move(second)), platform::SendStatus::Sent);
    EXPECT_EQ(sender.try_send(std::move(third)), platform::SendStatus::Full);
    // Reading the string after std::move is deliberate: a refused send must leave its argument
    // unmoved, or the retry below would deliver an empty text.
    EXPECT_EQ(third, "three");
    EXPECT_EQ(*receiver.try_recv(), "one");
    EXPECT_EQ(sender.try_send(std::move(third)), platform::SendStatus::Sent);
    EXPECT_EQ(*receiver.try_recv(), "two");
    EXPECT_EQ(*receiver.try_recv(), "three");
    EXPECT_TRUE(receiver.try_recv().is_empty());
}

TEST(Channel, DisconnectionIsSeenFromEitherSide)
{
    {
        auto [sender, receiver] = platform::bounded_channel<int>(4);
        auto copy = sender;
        sender.send(1);
        sender.close();
        EXPECT_FALSE(receiver.senders_gone()); // the copy still holds it
        copy.close();
        EXPECT_EQ(*receiver.try_recv(), 1); // drained first
        // Once drained with no sender left, the answer is closed rather than empty, and the two
        // waiting forms below return it at once instead of blocking.
        EXPECT_TRUE(receiver.try_recv().is_closed());
        EXPECT_TRUE(receiver.recv().is_closed());
        EXPECT_TRUE(receiver.recv_timeout(1s).is_closed());
    }
    {
        auto channel = platform::bounded_channel<int>(1);
        auto sender = std::move(channel.sender);
        {
            // Moved into this block so that its destruction at the brace, with no call to close,
            // is what the sender notices.
            auto receiver = std::move(channel.receiver);
        }
        EXPECT_TRUE(sender.is_closed());
        EXPECT_EQ(sender.send(1), platform::SendStatus::Closed);
        EXPECT_EQ(sender.try_send(2), platform::SendStatus::Closed);
    }
}

TEST(Channel, BlockedSenderWakesWhenTheReceiverGoes)
{
    auto channel = platform::bounded_channel<int>(1);
    auto sender = std::move(channel.sender);
    ASSERT_EQ(sender.send(1), platform::SendStatus::Sent);
    std::atomic<int> outcome { -1 };
    std::thread producer([&] { outcome = static_cast<int>(sender.send(2)); });
    // Gives the producer time to block on the full channel. If it starts later than this, it meets
    // a closed receiver and the outcome is the same, so a slow machine cannot fail the test.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(outcome.load(), -1); // still waiting for room
    channel.receiver.close();
    producer.join();
    EXPECT_EQ(outcome.load(), static_cast<int>(platform::SendStatus::Closed));
}

TEST(Channel, RecvTimeoutReportsTimeoutThenValue)
{
    auto [sender, receiver] = platform::bounded_channel<int>(1);
    EXPECT_TRUE(receiver.recv_timeout(5ms).is_timeout());
    std::thread producer([&sender = sender] {
        std::this_thread::sleep_for(10ms);
        sender.send(7);
    });
    // The 5 s are only an upper bound; the value arrives after about 10 ms.
    auto received = receiver.recv_timeout(5s);
    producer.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, 7);
}

TEST(Channel, SendTimeoutWaitsForRoomThenGivesUpKeepingTheValue)
{
    auto [sender, receiver] = platform::bounded_channel<std::string>(1);
    std::string first = "one", second = "two";
    ASSERT_EQ(sender.send_timeout(std::move(first), 1s), platform::SendStatus::Sent);
    EXPECT_EQ(sender.send_timeout(std::move(second), 10ms), platform::SendStatus::Full);
    EXPECT_EQ(second, "two");
    std::thread consumer([&receiver = receiver] {
        std::this_thread::sleep_for(10ms);
        receiver.recv();
    });
    EXPECT_EQ(sender.send_timeout(std::move(second), 5s), platform::SendStatus::Sent);
    consumer.join();
    receiver.close();
    std::string third = "three";
    // "two" still fills the only slot, so this also shows that a closed receiver ends the wait
    // early instead of reporting Full.
    EXPECT_EQ(sender.send_timeout(std::move(third), 5s), platform::SendStatus::Closed);
    EXPECT_EQ(third, "three");
}

TEST(Channel, ManyProducersDeliverEverythingInPerProducerOrder)
{
    constexpr int PRODUCERS = 4;
    constexpr int EACH = 5000;
    auto [sender, receiver] = platform::bounded_channel<std::pair<int, int>>(8);
    std::vector<std::thread> producers;
    for (int producer = 0; producer < PRODUCERS; ++producer) {
        // Each thread owns a copy of the sender, released when the thread is done with its lambda.
        producers.emplace_back([producer, own = sender]() mutable {
            for (int index = 0; index < EACH; ++index)
                own.send({ producer, index });
        });
    }
    // The original counts as a sender too: left open, it would keep the recv loop below waiting
    // forever after the last item.
    sender.close();
    std::vector<int> next(PRODUCERS, 0);
    int total = 0;
    while (auto item = receiver.recv()) {
        // next[p] is the index due from producer p. Producers may interleave freely: after (2,0),
        // (0,0), (2,1) it holds 1, 0, 2, 0.
        EXPECT_EQ(item->second, next[item->first]++);
        ++total;
    }
    for (auto& producer : producers)
        producer.join();
    EXPECT_EQ(total, PRODUCERS * EACH);
}

TEST(Channel, NewestWinsKeepsOnlyTheLatestValue)
{
    auto [sender, receiver] = platform::newest_wins_channel<int>();
    // Each send replaces the waiting value and still reports Sent, so a producer never learns that
    // frames 1 to 4 were dropped.
    for (int frame = 1; frame <= 5; ++frame)
        EXPECT_EQ(sender.try_send(frame), platform::SendStatus::Sent);
    EXPECT_EQ(receiver.size(), 1u);
    EXPECT_EQ(*receiver.try_recv(), 5);
    EXPECT_TRUE(receiver.try_recv().is_empty());
}

TEST(Channel, UnboundedNeverRefuses)
{
    auto [sender, receiver] = platform::unbounded_channel<int>();
    for (int index = 0; index < 100000; ++index)
        ASSERT_EQ(sender.try_send(index), platform::SendStatus::Sent);
    EXPECT_EQ(receiver.size(), 100000u);
}

} // namespace
