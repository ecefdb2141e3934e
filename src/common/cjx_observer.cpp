/*
 * Delivers a message by direct calls on the notifying thread. An observer must not remove itself
 * inside AcceptMessage, since that would invalidate the loop's iterator.
 */
#include "common/cjx_observer.h"

void CjxSubject::Notify(void* data) {
    for (CjxObserver* observer : observers_) observer->AcceptMessage(this, data);
}
