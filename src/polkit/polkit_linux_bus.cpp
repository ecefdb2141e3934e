/*
 * Asks the bus daemon about polkit over one short-lived system bus connection: first whether its
 * name has an owner, then, if not, whether the bus lists it as a name it can start. A failure to
 * connect, call or read a reply counts as no.
 */
#include "polkit/polkit_linux_bus.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace {

constexpr const char kPolkitBusName[] = "org.freedesktop.PolicyKit1";

bool Call(sd_bus* bus, const char* method, sd_bus_message** reply, sd_bus_error* error, bool with_name) {
    return with_name ? sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", method, error, reply, "s", kPolkitBusName) >= 0
                     : sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", method, error, reply, "") >= 0;
}

bool NameHasOwner(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // An int and not a bool, because sd-bus writes four bytes for type b.
    int owned = 0;
    bool found = Call(bus, "NameHasOwner", &reply, &error, true) && sd_bus_message_read(reply, "b", &owned) >= 0 &&
                 owned != 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return found;
}

bool NameActivatable(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    bool found = false;
    if (Call(bus, "ListActivatableNames", &reply, &error, false) &&
        sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        const char* entry = nullptr;
        // The read returns 0 at the end of the array and a negative value on error; either ends
        // the loop. entry points into reply, so it is used before the unref.
        while (sd_bus_message_read(reply, "s", &entry) > 0)
            if (std::strcmp(entry, kPolkitBusName) == 0) found = true;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return found;
}

}  // namespace

bool PolkitOnSystemBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    bool runs = NameHasOwner(bus) || NameActivatable(bus);
    sd_bus_unref(bus);
    return runs;
}
