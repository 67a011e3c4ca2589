// Test-only: make a host call fail on purpose, beneath the path rules, where
// the host would. A real run never arms a fault.
#pragma once

enum class HostCall { open, create, read, write, seek, close, remove, rename, search, count };

// The nth call (1 = the next one) fails with `error`; with keep_failing every
// later call fails too.
void arm_fault(HostCall call, int nth, int error, bool keep_failing = false);
// The nth read or write moves at most `limit` bytes (a short transfer).
void arm_short_transfer(HostCall call, int nth, long limit);
void clear_faults();
// How many calls have failed or been shortened since the last clear_faults().
int faults_fired();
