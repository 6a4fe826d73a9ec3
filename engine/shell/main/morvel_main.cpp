#include <cstdio>

int main()
{
    std::puts("morvel: engine shell not built yet");
    return 0;
}
