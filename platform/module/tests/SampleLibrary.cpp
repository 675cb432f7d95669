// A library for the loader's tests.
#ifndef SAMPLE_ANSWER
#define SAMPLE_ANSWER 42
#endif
extern "C" int vrlSampleAnswer() { return SAMPLE_ANSWER; }
