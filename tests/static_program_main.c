// A program that needs no loader, built static and as a static PIE for the updater's program check
int main(void) { return 0; }
