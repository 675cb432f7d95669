// A loadable module with 24 bytes of thread-local data, which the leak
// check's test places in a chosen spot of the heap.
extern "C" {

thread_local void* t_held = nullptr;
thread_local char t_rest[16] = {};

__attribute__((visibility("default"))) void HoldInThreadBlock(void* block)
{
    t_held = block;
    t_rest[0] = 1;
}

__attribute__((visibility("default"))) void* ReleaseFromThreadBlock()
{
    void* block = t_held;
    t_held = nullptr;
    return block;
}

}
