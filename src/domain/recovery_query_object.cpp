/*
 * Builds the record's mutex with two conditions on it, deleting the mutex last.
 */
#include "domain/recovery_query_object.h"

RecoveryQueryObject::RecoveryQueryObject()
    : lock(new wxMutex()), resume_cond(new wxCondition(*lock)), ack_cond(new wxCondition(*lock)) {}

RecoveryQueryObject::~RecoveryQueryObject() {
    delete ack_cond;
    delete resume_cond;
    delete lock;
}
