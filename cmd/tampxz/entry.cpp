/*
 * Passes the command line to Main, whose result becomes the exit status.
 */
#include "cmd/tampxz/main.h"

int main(int argc, char** argv) { return Main(argc, argv); }
