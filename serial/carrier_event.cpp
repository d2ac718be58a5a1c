// The host side of carrier_lost_event: arm, disarm, a handler, and an
// event-check point.  The occurrence is one flag, however many calls came.
#include "serial/carrier_event.h"

#include "hw/platform.h"
#include "serial/serial.h"

namespace {
PROGRAM_DATA CarrierEventHandler event_handler;
PROGRAM_DATA int16_t event_armed;
PROGRAM_DATA volatile int16_t event_occurred;
}  // namespace

void carrier_lost_event() {
    if (event_armed) event_occurred = 1;
}

void carrier_event_set_handler(CarrierEventHandler handler) { event_handler = handler; }

void carrier_event_arm() { event_armed = 1; }

void carrier_event_disarm() {
    event_armed = 0;
    event_occurred = 0;
}

int16_t carrier_event_check() {
    if (!event_occurred) return 0;
    event_occurred = 0;
    if (event_handler) event_handler();
    return 1;
}
