// The desktop program's router on its own: which registered receiver takes an
// event, which events are dropped (and their payloads freed), and receivers
// that go while events for them are still queued.
#include <gtest/gtest.h>

#include <wx/app.h>

#include <memory>
#include <thread>

#include "common/event_inbox.h"
#include "common/events.h"
#include "domain/client_states.h"
#include "domain/event_router.h"
#include "domain/recovery_query_object.h"

namespace {

using Receiver = EventRouter::Receiver;

int disposed = 0;

struct Routed : testing::Test {
    Routed() {
        query.scan_generation = 5;
        query.recovery_generation = 7;
        disposed = 0;
        router.SetDisposer(wxEVT_PREVIEW_SELECTED_FILE, [](void*) { ++disposed; });
    }
    // As the client's threads do, then as the GUI thread's loop does (it
    // serves every handler with events waiting).
    void Post(wxEventType type, int value, long generation, void* data = nullptr) {
        router.QueueEvent(NewTaskEvent(type, value, generation, data, ""));
        wxTheApp->ProcessPendingEvents();
    }
    static size_t Count(EventInbox& inbox) { return inbox.TakeAll().size(); }

    EventRouter router;
    RecoveryQueryObject query;
    EventInbox partition_page, scan_page, browser, dialog, frame;
};

TEST_F(Routed, EachEventReachesItsReceiverOnlyForTheCurrentScanOrBatch) {
    router.Register(Receiver::kPartitionPage, &partition_page, &query);
    router.Register(Receiver::kScanPage, &scan_page, &query);
    router.Register(Receiver::kBrowser, &browser, &query);
    router.Register(Receiver::kRecoveryDialog, &dialog, &query);
    router.Register(Receiver::kMainFrame, &frame, nullptr);
    struct Case {
        const char* what;
        wxEventType type;
        long generation;
        EventInbox* receiver;  // null: dropped
    } cases[] = {
        {"device list", wxEVT_GET_DEVICE_LIST, 0, &partition_page},
        {"progress of the current scan", wxEVT_SCAN_PARTITION_TASK, 5, &scan_page},
        {"progress of an older scan", wxEVT_SCAN_PARTITION_TASK, 4, nullptr},
        {"progress without a scan", wxEVT_SCAN_PARTITION_TASK, 0, nullptr},
        {"preview of the current scan", wxEVT_PREVIEW_SELECTED_FILE, 5, &browser},
        {"preview of an older scan", wxEVT_PREVIEW_SELECTED_FILE, 3, nullptr},
        {"file copied, current batch", wxEVT_WRITE_FILE_TASK, 7, &dialog},
        {"file copied, a scan's number", wxEVT_WRITE_FILE_TASK, 5, nullptr},
        {"the update check's result", wxEVT_CHECK_FOR_UPDATE, 0, &frame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t dropped = router.Dropped();
        Post(c.type, 0, c.generation);
        for (EventInbox* inbox : {&partition_page, &scan_page, &browser, &dialog, &frame})
            EXPECT_EQ(Count(*inbox), inbox == c.receiver ? 1u : 0u);
        EXPECT_EQ(router.Dropped(), dropped + (c.receiver ? 0 : 1));
    }
}

TEST_F(Routed, ADroppedEventsPayloadIsFreedAndADeliveredOneIsNot) {
    router.Register(Receiver::kBrowser, &browser, &query);
    int picture = 0;
    Post(wxEVT_PREVIEW_SELECTED_FILE, 1, 4, &picture);  // an older scan's
    EXPECT_EQ(disposed, 1);
    Post(wxEVT_PREVIEW_SELECTED_FILE, 1, 5, &picture);
    EXPECT_EQ(disposed, 1);
    auto delivered = browser.TakeAll();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(EventClientData(*delivered.front()), &picture);
}

TEST_F(Routed, ReceiversThatAreGoneOrUnregisteredGetNothing) {
    auto gone = std::make_unique<EventInbox>();
    router.Register(Receiver::kScanPage, &scan_page, &query);
    router.Register(Receiver::kBrowser, &scan_page, &query);
    router.Register(Receiver::kRecoveryDialog, gone.get(), &query);

    // One receiver in two roles hears of a lost helper once.
    Post(wxEVT_HELPER_LOST, 0, 0);
    EXPECT_EQ(Count(scan_page), 1u);
    EXPECT_EQ(Count(*gone), 1u);

    // Queued for a receiver that is destroyed before the loop runs.
    router.QueueEvent(NewTaskEvent(wxEVT_WRITE_FILE_TASK, kWriteBatchOver, 7, nullptr, ""));
    gone.reset();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(router.Dropped(), 1u);

    router.Unregister(&scan_page);
    Post(wxEVT_SCAN_PARTITION_TASK, 10, 5);
    EXPECT_EQ(Count(scan_page), 0u);

    router.Register(Receiver::kScanPage, &scan_page, &query);
    router.Forget(&query);
    Post(wxEVT_SCAN_PARTITION_TASK, 11, 5);
    EXPECT_EQ(Count(scan_page), 0u);
    EXPECT_EQ(router.Dropped(), 3u);
}

// A work thread posts without pause while the receiver is replaced again and
// again: every event ends up delivered or dropped, none reaches a receiver
// that is gone.
TEST_F(Routed, AFloodFromAnotherThreadWhileReceiversComeAndGo) {
    constexpr int kEvents = 20000;
    std::thread poster([this] {
        for (int i = 0; i < kEvents; ++i)
            router.QueueEvent(NewTaskEvent(wxEVT_SCAN_PARTITION_TASK, i % 100, 5, nullptr, ""));
    });
    size_t delivered = 0;
    for (int round = 0; round < 2000; ++round) {
        auto page = std::make_unique<EventInbox>();
        router.Register(Receiver::kScanPage, page.get(), &query);
        wxTheApp->ProcessPendingEvents();
        delivered += page->TakeAll().size();
    }
    poster.join();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(delivered + router.Dropped(), size_t(kEvents));
}

}  // namespace
