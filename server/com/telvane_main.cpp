#include <cstdio>

int main()
{
    std::puts("Telvane: translation server not built yet");
    return 0;
}
