// The host program's side of carrier_lost_event.
//
// The layer calls carrier_lost_event() when it finds the carrier lost.  While
// the event is armed, a call marks it as having occurred (a flag, not a
// count); the host runs its handler at its own event-check points by calling
// carrier_event_check().  While it is disarmed, a call does nothing at all.
#pragma once
#include <stdint.h>

using CarrierEventHandler = void (*)();

// Registers the handler that carrier_event_check() runs.
void carrier_event_set_handler(CarrierEventHandler handler);

// Arms the event; occurrences are noted from now on.
void carrier_event_arm();

// Disarms the event and forgets an occurrence not yet handled.
void carrier_event_disarm();

// Event-check point: when the event occurred since the last check, clears
// the mark, runs the handler (if one is registered) and returns 1; else 0.
int16_t carrier_event_check();
