/*
 * Ties a plain function to a wxThread, with set-up in the constructor and tear-down in the
 * destructor, so tear-down also runs when the thread never starts. A detached object may be gone
 * as soon as Execute returns, so its creator must not touch it afterwards.
 */
#include "common/task_thread.h"

TaskThread::TaskThread() : wxThread(wxTHREAD_DETACHED) {}

TaskThread::TaskThread(void* argument, Task run, Task setup, Task teardown, wxThreadKind kind)
    : wxThread(kind), argument_(argument), run_(run), setup_(setup), teardown_(teardown) {
    if (setup_) setup_(argument_);
}

TaskThread::~TaskThread() {
    if (teardown_) teardown_(argument_);
}

bool TaskThread::Execute() {
    // A detached thread that never ran is not deleted by the system; do it here.
    if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) {
        if (IsDetached()) delete this;
        return false;
    }
    return true;
}

wxThread::ExitCode TaskThread::Entry() {
    if (run_) run_(argument_);
    return 0;
}

bool RunDetached(void* argument, TaskThread::Task run, TaskThread::Task teardown) {
    // The pointer isn't kept: the object is deleted either after its run or by the failing
    // Execute.
    return (new TaskThread(argument, run, nullptr, teardown))->Execute();
}
