/* A game that needs a library of the system (libm) and has $ORIGIN/lib in its run path, as many
   ship: the loader looks for libm.so.6 in lib/ beside it before the system's folders. Written in C
   so that nothing else it loads asks libm for symbols a stand-in lacks. */
int main(void) { return 0; }
