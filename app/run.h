// One run of the program, from the banner to the exit code.
#pragma once

// Never returns: every run ends through end_process with its exit code.
int run_kelpie(int argc, char** argv);
