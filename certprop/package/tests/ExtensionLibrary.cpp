// An extension library that exports one hook alone.
extern "C" __attribute__((visibility("default"))) int OnCardRemoval(void*) { return 1; }
