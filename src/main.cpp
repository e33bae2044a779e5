/*
 * Passes the command line on and returns the resulting exit status.
 */
#include "lib.h"

int main(int argc, char** argv) { return orvendix::run(argc, argv); }
