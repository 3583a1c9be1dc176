/*
 * Passes the command line on; the result becomes the exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return lumora::app::run(argc, argv); }
