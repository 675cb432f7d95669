// A library for the loader's tests.
extern "C" int vrlSampleAnswer() { return 42; }
