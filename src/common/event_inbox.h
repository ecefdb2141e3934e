// An event handler that takes posted events into a queue of its own, so a thread
// without an event loop (the headless client, tests) can wait for them with a
// time limit. Like the desktop program's EventRouter it can be the one receiver
// of the client layer's events (DomainDr::Options::events); an event handed to
// it on its own thread (a router delivering) is kept as well.
#pragma once

#include <wx/event.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class EventInbox : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.emplace_back(static_cast<wxThreadEvent*>(event));
        cond_.notify_all();
    }
    bool ProcessEvent(wxEvent& event) override {
        QueueEvent(event.Clone());
        return true;
    }

    // The next event, or null when none arrives within timeout.
    std::unique_ptr<wxThreadEvent> Wait(std::chrono::milliseconds timeout) {
        return WaitFor([](const wxThreadEvent&) { return true; }, timeout);
    }

    // The next event for which match is true (others are kept for TakeAll), or
    // null when none arrives within timeout.
    std::unique_ptr<wxThreadEvent> WaitFor(const std::function<bool(const wxThreadEvent&)>& match,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (!events_.empty()) {
                std::unique_ptr<wxThreadEvent> event = std::move(events_.front());
                events_.pop_front();
                if (match(*event)) return event;
                seen_.push_back(std::move(event));
            }
            if (cond_.wait_until(lock, deadline) == std::cv_status::timeout && events_.empty()) return nullptr;
        }
    }

    std::unique_ptr<wxThreadEvent> WaitForType(wxEventType type,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return WaitFor([type](const wxThreadEvent& e) { return e.GetEventType() == type; }, timeout);
    }

    // Everything received so far that no wait took.
    std::deque<std::unique_ptr<wxThreadEvent>> TakeAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& e : events_) seen_.push_back(std::move(e));
        events_.clear();
        return std::move(seen_);
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<std::unique_ptr<wxThreadEvent>> events_;
    std::deque<std::unique_ptr<wxThreadEvent>> seen_;
};
