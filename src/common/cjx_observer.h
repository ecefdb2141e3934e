// The observer pair through which the wizard pages tell each other to show
// themselves and hand over their data. GUI thread only; no lock.
#pragma once

#include <list>

class CjxSubject;

class CjxObserver {
public:
    virtual ~CjxObserver() = default;
    virtual void AcceptMessage(CjxSubject* subject, void* data) = 0;
};

class CjxSubject {
public:
    virtual ~CjxSubject() = default;
    // Tells every observer, in the order of adding; the code travels in message_code.
    virtual void Notify(void* data);

    void AddObserver(CjxObserver* observer) { observers_.push_back(observer); }
    void RemoveObserver(CjxObserver* observer) { observers_.remove(observer); }

    int message_code = 0;

private:
    std::list<CjxObserver*> observers_;
};
