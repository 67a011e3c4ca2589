// Test-only: make a host call fail on purpose, or end the process at it,
// beneath the path rules, where the host would. A real run never arms a fault;
// an unarmed row costs each host call one untaken branch.
#pragma once

enum class HostCall { open, create, read, write, seek, close, remove, rename, search, sync, lock, probe, count };

// The nth call (1 = the next one) fails with `error`; with keep_failing every
// later call fails too.
void arm_fault(HostCall call, int nth, int error, bool keep_failing = false);
// The nth read or write moves at most `limit` bytes (a short transfer).
void arm_short_transfer(HostCall call, int nth, long limit);

// Ending the process as a crash or a power cut would: _exit(kFaultExitCode)
// at once. Standard output is not flushed, no destructor or atexit handler
// runs and the program closes nothing; what the host already took (a rename
// made, bytes written) stays, as it would after a crash of the program alone.
constexpr int kFaultExitCode = 86;
enum class EndAt {
  before,  // the nth call never reaches the host
  after,   // the nth call is made whole (whatever its result), then the end
};
void arm_end(HostCall call, int nth, EndAt when);
// The nth write moves only its first `limit` bytes (all of them when it asks
// for fewer), then the process ends: a write torn part way.
void arm_torn_write(int nth, long limit);

// Every row unarmed; the count of faults back to 0.
void clear_faults();
// How many calls have failed, been shortened or ended the process since the
// last clear_faults().
int faults_fired();
