// A library of the game's that passes the start on to the game's own library, which it finds
// beside itself ($ORIGIN in its run path): the loader names the library it lacks, not this one.
extern "C" int origin_game_start();

extern "C" int origin_middle_start() { return origin_game_start(); }
