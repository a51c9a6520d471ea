// A game as many ship on Linux: a program that finds its library in lib/ beside itself
// ($ORIGIN/lib in its run path), so the library loaded is whatever that folder holds when it
// starts.
extern "C" int origin_game_start();

int main() { return origin_game_start(); }
