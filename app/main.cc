// The program's entry point: hands the command line to one run.
#include "app/run.h"

int main(int argc, char** argv) { return run_kelpie(argc, argv); }
