// The host side of carrier_lost_event: arming, the one-flag occurrence, the
// handler run at the event-check point only, and disarming.
#include <gtest/gtest.h>

#include "serial/carrier_event.h"
#include "serial/serial.h"
#include "sim/machine.h"

namespace {

int handler_runs;
void count_handler_run() { ++handler_runs; }

class CarrierEvent : public ::testing::Test {
protected:
    // Power-on disarms the event and forgets the handler.
    void SetUp() override {
        sim::power_on();
        handler_runs = 0;
        carrier_event_set_handler(count_handler_run);
    }
};

struct OccurrenceCase {
    const char* name;
    bool armed;
    int calls;  // carrier_lost_event calls before the check
    int16_t checked;
};

TEST_F(CarrierEvent, CallsBeforeACheckLeaveOneOccurrenceOnlyWhileArmed) {
    const OccurrenceCase cases[] = {
        {"not armed, one call", false, 1, 0}, {"not armed, many calls", false, 50, 0},
        {"armed, no call", true, 0, 0},       {"armed, one call", true, 1, 1},
        {"armed, many calls", true, 50, 1},
    };
    for (const OccurrenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.armed) carrier_event_arm();
        for (int i = 0; i < c.calls; ++i) carrier_lost_event();
        EXPECT_EQ(handler_runs, 0);  // nothing runs inside the call
        EXPECT_EQ(carrier_event_check(), c.checked);
        EXPECT_EQ(handler_runs, c.checked);
        EXPECT_EQ(carrier_event_check(), 0);  // the mark was cleared
        EXPECT_EQ(handler_runs, c.checked);
    }
}

TEST_F(CarrierEvent, CallWhileDisarmedIsNotRememberedByALaterArm) {
    carrier_lost_event();
    carrier_event_arm();
    EXPECT_EQ(carrier_event_check(), 0);
    EXPECT_EQ(handler_runs, 0);
}

TEST_F(CarrierEvent, DisarmForgetsAnOccurrenceNotYetHandled) {
    carrier_event_arm();
    carrier_lost_event();
    carrier_event_disarm();
    EXPECT_EQ(carrier_event_check(), 0);
    carrier_event_arm();
    EXPECT_EQ(carrier_event_check(), 0);
    EXPECT_EQ(handler_runs, 0);
    carrier_lost_event();  // armed again: noted again
    EXPECT_EQ(carrier_event_check(), 1);
    EXPECT_EQ(handler_runs, 1);
}

TEST_F(CarrierEvent, CheckWithoutAHandlerStillReportsAndClears) {
    carrier_event_set_handler(nullptr);
    carrier_event_arm();
    carrier_lost_event();
    EXPECT_EQ(carrier_event_check(), 1);
    EXPECT_EQ(carrier_event_check(), 0);
}

TEST_F(CarrierEvent, OccurrenceDuringTheHandlerIsLeftForTheNextCheck) {
    carrier_event_set_handler([] {
        ++handler_runs;
        carrier_lost_event();  // the carrier is found lost again meanwhile
    });
    carrier_event_arm();
    carrier_lost_event();
    EXPECT_EQ(carrier_event_check(), 1);
    EXPECT_EQ(handler_runs, 1);
    EXPECT_EQ(carrier_event_check(), 1);
    EXPECT_EQ(handler_runs, 2);
}

TEST_F(CarrierEvent, LayerRaisesItThroughDataWaitingForTheArmedHost) {
    sim::Config config;
    config.modem_com = 0;  // COM1 without a carrier
    sim::power_on(config);
    handler_runs = 0;
    carrier_event_set_handler(count_handler_run);
    open_port(1, 0, 8, 0, 9600, 0);
    EXPECT_EQ(data_waiting(), 0);
    EXPECT_EQ(carrier_event_check(), 0);  // not armed: the call did nothing
    carrier_event_arm();
    EXPECT_EQ(data_waiting(), 0);
    EXPECT_EQ(data_waiting(), 0);
    EXPECT_EQ(handler_runs, 0);
    EXPECT_EQ(carrier_event_check(), 1);
    EXPECT_EQ(handler_runs, 1);
}

}  // namespace
