#include <cstdio>

int main(int, char**)
{
    std::printf("virel player: nothing to run yet\n");
    return 0;
}
