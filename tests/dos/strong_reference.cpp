// An ordinary reference that nothing defines.
void defined_nowhere();

void run() { defined_nowhere(); }
