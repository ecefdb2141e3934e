// A thread that runs one plain function with one untyped argument, with
// optional set-up (on the creating thread) and tear-down around it. Detached by
// default: it deletes itself when the run returns, tear-down running on it just
// before it ends. A joinable one is waited for and deleted by its owner (who
// must stop it before the process ends), tear-down then running on the owner.
#pragma once

#include <wx/thread.h>

class TaskThread : public wxThread {
public:
    using Task = void (*)(void*);

    TaskThread();
    // Calls setup(argument) at once, on the constructing thread, when setup is set.
    TaskThread(void* argument, Task run, Task setup, Task teardown, wxThreadKind kind = wxTHREAD_DETACHED);
    ~TaskThread() override;

    void RegistRunTask(Task run) { run_ = run; }
    void RegistSetupTask(Task setup) { setup_ = setup; }
    void RegistTeardownTask(Task teardown) { teardown_ = teardown; }

    // Creates and starts the system thread. Returns false when it could not; a
    // detached object is then deleted here (its tear-down runs on this thread).
    bool Execute();

protected:
    ExitCode Entry() override;

private:
    void* argument_ = nullptr;
    Task run_ = nullptr;
    Task setup_ = nullptr;
    Task teardown_ = nullptr;
};

// Starts run(argument) on a new detached thread; false when no thread could be made.
bool RunDetached(void* argument, TaskThread::Task run, TaskThread::Task teardown = nullptr);
