// A detached thread that runs one plain function with one untyped argument,
// with optional set-up (on the creating thread) and tear-down (on the worker,
// just before it ends) around it.
#pragma once

#include <wx/thread.h>

class TaskThread : public wxThread {
public:
    using Task = void (*)(void*);

    TaskThread();
    // Calls setup(argument) at once, on the constructing thread, when setup is set.
    TaskThread(void* argument, Task run, Task setup, Task teardown);
    ~TaskThread() override;

    void RegistRunTask(Task run) { run_ = run; }
    void RegistSetupTask(Task setup) { setup_ = setup; }
    void RegistTeardownTask(Task teardown) { teardown_ = teardown; }

    // Creates and starts the system thread. Returns false when it could not; the
    // object is then deleted here (and its tear-down runs on this thread).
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
