// The reclamation module on its own, under ThreadSanitizer, with a fake
// deleter: readers reach objects through shared slots without a lock while
// writers replace and retire them. The deleter marks an object dead and keeps
// its memory, so a reader that reached a deleted object sees it (and
// ThreadSanitizer sees the deleter's write race with the reader's read).
// With RECLAIM_TEST_FENCE set, the same cases run with the full fence on both
// sides instead of membarrier.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "reclaim.h"

namespace {

using namespace std::chrono_literals;

constexpr int kAlive = 0x5a5a5a5a;

struct Item {
    int magic = kAlive;  // plain on purpose: the deleter's write must not race a reader
    int value = 0;
};

std::atomic<int> g_deleted{0};
std::mutex g_graveyardMutex;
std::vector<Item *> g_graveyard;

void FakeDelete(void *object) {
    auto *item = static_cast<Item *>(object);
    item->magic = 0;
    g_deleted.fetch_add(1);
    std::lock_guard<std::mutex> lock(g_graveyardMutex);
    g_graveyard.push_back(item);
}

// Everything retired and deleted so far is freed for real once no test runs.
struct Graveyard : ::testing::Environment {
    void TearDown() override {
        for (Item *item : g_graveyard) delete item;
        g_graveyard.clear();
    }
};

bool WantFence() { return getenv("RECLAIM_TEST_FENCE") != nullptr; }

TEST(Reclaim, TheFenceIsTheOneAsked) {
    // On a kernel that refuses membarrier the fence is used in both runs.
    if (WantFence()) {
        EXPECT_FALSE(reclaim::UsesMembarrier());
    }
}

// Readers, some of them nesting, read the object in a slot while writers
// replace it and retire the old one. No reader ever meets a deleted object,
// and once the readers stop everything retired is deleted.
TEST(Reclaim, ReadersNeverMeetADeletedObject) {
    constexpr int kSlots = 4;
    std::atomic<Item *> slots[kSlots];
    for (auto &slot : slots) slot.store(new Item, std::memory_order_release);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, dead{0};
    int deletedBefore = g_deleted.load();

    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                reclaim::Scope inside;
                Item *item = slots[mine % kSlots].load(std::memory_order_acquire);
                if (item->magic != kAlive) dead.fetch_add(1);
                if (t % 2 == 0) {
                    // A nested call: only the outermost pair counts.
                    reclaim::Scope nested;
                    Item *other = slots[(mine + 1) % kSlots].load(std::memory_order_acquire);
                    if (other->magic != kAlive) dead.fetch_add(1);
                }
                if (item->magic != kAlive) dead.fetch_add(1);
                ++mine;
            }
            reads.fetch_add(mine);
        });
    }
    std::atomic<int> retired{0};
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                auto *fresh = new Item;
                fresh->value = i;
                Item *old = slots[(i + w) % kSlots].exchange(fresh, std::memory_order_acq_rel);
                reclaim::Retire(old, FakeDelete);
                retired.fetch_add(1);
                if (i % 16 == 0) reclaim::Collect();
                std::this_thread::yield();
            }
        });
    }
    std::this_thread::sleep_for(400ms);
    stop = true;
    for (auto &thread : threads) thread.join();

    reclaim::Collect();
    EXPECT_EQ(dead.load(), 0);
    EXPECT_GT(reads.load(), 1000);
    EXPECT_GT(retired.load(), 10);
    EXPECT_EQ(reclaim::RetiredForTesting(), 0u);
    EXPECT_EQ(g_deleted.load() - deletedBefore, retired.load());
    for (auto &slot : slots) delete slot.load();
}

// WaitForOthers waits for a thread that is inside, returns once it has left,
// and has the retired object deleted by then; it does not wait for threads
// that enter after it began, nor for the calling thread itself.
TEST(Reclaim, WaitForOthersWaitsForEveryThreadInsideButItself) {
    auto *item = new Item;
    std::atomic<Item *> slot{item};
    std::atomic<int> phase{0};
    std::atomic<bool> sawDead{false};
    std::thread holder([&] {
        reclaim::Scope inside;
        Item *held = slot.load(std::memory_order_acquire);
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
        std::this_thread::sleep_for(100ms);
        if (held->magic != kAlive) sawDead = true;
    });
    while (phase.load() != 1) std::this_thread::yield();
    slot.store(nullptr, std::memory_order_release);
    reclaim::Retire(item, FakeDelete);

    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        // Called from inside, as a stop made during a call is.
        reclaim::Scope inside;
        reclaim::WaitForOthers();
        waited = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(waited.load()) << "returned while a thread was still inside";
    // A thread that enters now is not waited for.
    std::atomic<bool> lateLeave{false};
    std::thread late([&] {
        reclaim::Scope inside;
        while (!lateLeave.load()) std::this_thread::yield();
    });
    phase = 2;
    holder.join();
    waiter.join();
    EXPECT_TRUE(waited.load());
    EXPECT_FALSE(sawDead.load());
    EXPECT_EQ(item->magic, 0) << "the retired object outlived the wait";
    lateLeave = true;
    late.join();
}

// An object that a thread retires while it is inside itself is kept while
// that thread stays inside, and deleted when it leaves.
TEST(Reclaim, WhatTheRetiringThreadHoldsIsDeletedWhenItLeaves) {
    auto *item = new Item;
    std::atomic<Item *> slot{item};
    std::thread([&] {
        reclaim::Scope inside;
        Item *held = slot.exchange(nullptr, std::memory_order_acq_rel);
        reclaim::Retire(held, FakeDelete);
        reclaim::Collect();
        reclaim::WaitForOthers();
        EXPECT_EQ(held->magic, kAlive);
        EXPECT_TRUE(reclaim::Inside());
    }).join();
    EXPECT_EQ(item->magic, 0);
    EXPECT_EQ(reclaim::RetiredForTesting(), 0u);
}

// AttendToThoseInside sends the outermost Leave of each thread inside at that
// moment the slow way, which Leave reports; a nested Leave and a thread that
// enters afterwards go the common way.
TEST(Reclaim, AttentionReachesTheOutermostLeaveOfThoseInside) {
    std::atomic<int> phase{0};
    std::atomic<bool> otherSlow{false};
    std::thread other([&] {
        reclaim::Entry entry = reclaim::Enter();
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
        otherSlow = reclaim::Leave(entry);
    });
    while (phase.load() != 1) std::this_thread::yield();

    reclaim::Entry outer = reclaim::Enter();
    reclaim::Entry nested = reclaim::Enter();
    reclaim::AttendToThoseInside();
    EXPECT_FALSE(reclaim::Leave(nested));
    EXPECT_TRUE(reclaim::Leave(outer));
    phase = 2;
    other.join();
    EXPECT_TRUE(otherSlow.load());

    std::thread late([] { EXPECT_FALSE(reclaim::Leave(reclaim::Enter())); });
    late.join();
    EXPECT_FALSE(reclaim::Leave(reclaim::Enter()));
}

// A thread that ends while inside no longer holds anything.
TEST(Reclaim, AThreadThatEndsInsideHoldsNothingAfterwards) {
    auto *item = new Item;
    std::thread([] { reclaim::Enter(); }).join();
    reclaim::Retire(item, FakeDelete);
    reclaim::Collect();
    EXPECT_EQ(item->magic, 0);
    reclaim::WaitForOthers();
}

}  // namespace

int main(int argc, char **argv) {
    if (WantFence()) reclaim::UseFenceForTesting();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Graveyard);
    return RUN_ALL_TESTS();
}
