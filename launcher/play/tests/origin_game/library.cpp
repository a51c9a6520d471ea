// The game's own library: it starts the game and nothing else.
extern "C" int origin_game_start() { return 0; }
