// A weak reference that nothing defines: the link would go through and the
// call would jump to address 0.
void optional_hook() __attribute__((weak));

void run_hook() { optional_hook(); }
