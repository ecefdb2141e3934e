// The client's work thread posts scan events while windows that take them are
// destroyed, many times over: a window on its way out (a top-level window goes
// only at the next idle time, and events keep coming before that) never gets
// one, and a window that is gone is never reached.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/event_inbox.h"
#include "common/events.h"
#include "domain/domain_dr.h"
#include "helper_process.h"
#include "test_client.h"
#include "window/dh_event_router.h"
#include "window_test_util.h"

#ifndef PICTAVO_SOURCE_DIR
#define PICTAVO_SOURCE_DIR "."
#endif

namespace {

// What the windows of all rounds were given; outlives each of them.
struct Tally {
    int taken = 0;
    int taken_while_going = 0;
};

class ScanReceiver : public wxFrame {
public:
    explicit ScanReceiver(Tally* tally) : wxFrame(nullptr, wxID_ANY, "scan receiver"), tally_(tally) {
        Bind(wxEVT_SCAN_PARTITION_TASK, &ScanReceiver::OnScan, this);
        Bind(wxEVT_PREVIEW_SELECTED_FILE, &ScanReceiver::OnScan, this);
    }
    int taken = 0;

private:
    void OnScan(wxThreadEvent&) {
        ++taken;
        ++tally_->taken;
        if (IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(this)) ++tally_->taken_while_going;
    }
    Tally* tally_;
};

class RouterRace : public testing::Test {
protected:
    void SetUp() override {
        if (BuiltHelperPath().empty()) GTEST_SKIP() << "PictavoHelper is not built";
        std::string error;
        ASSERT_TRUE(helper_.Start(AuthorizedByEnvironment(), &error)) << error;
        dr_.reset(ConnectTestClient(helper_.socket_path(), &router_, &error));
        ASSERT_TRUE(dr_) << error;
    }
    void TearDown() override {
        dr_.reset();
        delete query_.device_list;
    }
    // The next event the inbox was given (the router delivers on this thread).
    std::unique_ptr<wxThreadEvent> Next(wxEventType type) {
        std::unique_ptr<wxThreadEvent> event;
        WaitUntil([&] { return (event = inbox_.WaitFor([type](const wxThreadEvent& e) { return e.GetEventType() == type; },
                                                       std::chrono::milliseconds(0))) != nullptr; },
                  std::chrono::seconds(60));
        return event;
    }

    DhEventRouter router_;
    HelperProcess helper_;
    std::unique_ptr<DomainDr> dr_;
    RecoveryQueryObject query_;
    EventInbox inbox_;
};

TEST_F(RouterRace, ScanEventsNeverReachAWindowBeingDestroyed) {
    // The sample card at the start of a sparse 2 GiB image: a scan reports a
    // percentage about every 20 MiB it reads, for as long as it is let run.
    std::string image = helper_.work_dir() + "/card.img";
    ASSERT_EQ(std::system((std::string(PICTAVO_SOURCE_DIR) + "/scripts/make_sample_card.sh '" + image + "' >/dev/null").c_str()), 0);
    ASSERT_EQ(truncate(image.c_str(), off_t(2) << 30), 0);
    router_.Register(EventRouter::Receiver::kPartitionPage, &inbox_, &query_);
    dr_->FindDevicePartition(&query_);
    ASSERT_TRUE(Next(wxEVT_GET_DEVICE_LIST));
    ASSERT_EQ(dr_->AddDeviceAndPartition(&query_, wxString::FromUTF8(image)), 0);
    auto added = Next(wxEVT_ADD_DEVICE_PARTITION);
    ASSERT_TRUE(added);
    std::unique_ptr<ZqDir> device(static_cast<ZqDir*>(EventClientData(*added)));
    ASSERT_TRUE(device && device->first_child);
    query_.partition = device->first_child;

    Tally tally;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto* window = new ScanReceiver(&tally);
        router_.Register(EventRouter::Receiver::kScanPage, window, &query_);
        router_.Register(EventRouter::Receiver::kBrowser, window, &query_);
        dr_->StartScan(&query_);
        // Destroyed after a few of its events, at a different point each round.
        int wanted = 1 + round % 4;
        ASSERT_TRUE(WaitUntil([&] { return window->taken >= wanted; }, std::chrono::seconds(60)));
        window->Destroy();
        // A busy loop hands on queued events before it reaches idle time, when
        // the window really goes: the scan's events keep coming meanwhile.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < until) {
            wxTheApp->ProcessPendingEvents();
            wxMilliSleep(1);
        }
        ASSERT_TRUE(dr_->StopScan(&query_, 10000));
        ASSERT_TRUE(WaitUntil([&] { return dr_->WaitScanFinished(&query_, 0); }, std::chrono::seconds(60)));
        ASSERT_TRUE(WaitUntil([] { return wxTopLevelWindows.empty(); }));
        ASSERT_TRUE(dr_->DeletePodDirChild(&query_, 10000));
    }
    EXPECT_GT(tally.taken, 0);
    EXPECT_EQ(tally.taken_while_going, 0) << "of " << tally.taken << " events taken";
    EXPECT_GT(router_.Dropped(), 0u) << "the scans' later events found no window";
}

}  // namespace
