/* A library that only carries a version block. */
int diag_fixture(void) { return 0; }
