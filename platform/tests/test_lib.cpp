// A small library the shared-library tests load by path.
extern "C" __attribute__((visibility("default"))) int kv_test_add(int a, int b)
{
    return a + b;
}
