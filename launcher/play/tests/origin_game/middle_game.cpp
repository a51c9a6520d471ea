// A game whose library (from $ORIGIN/lib) needs another library of the game's.
extern "C" int origin_middle_start();

int main() { return origin_middle_start(); }
