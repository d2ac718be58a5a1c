// A static object with a constructor, which the start-up never runs: the
// link must refuse it, not drop the constructor unseen.
struct Counter {
    int value;
    Counter();
};

// Reads a volatile, so that the compiler cannot turn the constructor into
// initialised data.
volatile int start_value = 1;

Counter::Counter() : value(start_value) {}

Counter counter;

// The link wants the entry point at the start of the image.
extern "C" __attribute__((section(".entry"))) void _start() {}
