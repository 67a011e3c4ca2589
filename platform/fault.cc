// The fault table: its rows, and the arming that tests do.
#include <unistd.h>

#include "platform/fault.h"
#include "platform/host_calls.h"
#ifdef _WIN32
#include "platform/windows/win_host.h"
#endif

namespace host {

// One row for each HostCall, indexed by its value. Arming overwrites the whole row, so a call has
// at most one fault pending.
FaultRow fault_rows[int(HostCall::count)];
FaultRow strike;
bool noreplace_refused;
const RecordingHooks* recording;

namespace {
int fault_count;
}

void end_at_fault() { _exit(kFaultExitCode); }

// Counts an armed row down: armed with nth 3, two calls leave 2 and 1 and pass, the third reaches
// 0 and strikes. A row already at 0 must not come here, as it would strike too.
bool strike_row(FaultRow& row) {
  if (--row.remaining > 0) return false;
  strike = row;
  // With keep_failing the 1 makes the next call strike again.
  row.remaining = row.keep_failing ? 1 : 0;
  ++fault_count;
  if (strike.action) {
    strike.action();
    return false;
  }
  // Only an end before the call happens here; kEndAfter stays in `strike`, and true is returned.
  if (strike.end == kEndBefore) end_at_fault();
  return true;
}

int fired() { return fault_count; }
void reset_count() { fault_count = 0; }

}  // namespace host

namespace {

// `count` is the table's size, not a row.
bool valid_call(HostCall call) { return int(call) >= 0 && call < HostCall::count; }

void arm(HostCall call, const host::FaultRow& row) { host::fault_rows[int(call)] = row; }

}  // namespace

void arm_fault(HostCall call, int nth, int error, bool keep_failing) {
  if (!valid_call(call)) return;
  arm(call, {nth > 0 ? nth : 1, error, keep_failing, -1, 0, nullptr});
}

void arm_short_transfer(HostCall call, int nth, long limit) {
  if (call != HostCall::read && call != HostCall::write) return;
  // A negative limit becomes 0, because -1 marks a row without one.
  arm(call, {nth > 0 ? nth : 1, 0, false, limit < 0 ? 0 : limit, 0, nullptr});
}

void arm_end(HostCall call, int nth, EndAt when) {
  if (!valid_call(call)) return;
  // 0 means no end, so before is stored as 1 and after as 2; kEndBefore and kEndAfter must match.
  arm(call, {nth > 0 ? nth : 1, 0, false, -1, 1 + int(when), nullptr});
}

void arm_torn_write(int nth, long limit) {
  arm(HostCall::write, {nth > 0 ? nth : 1, 0, false, limit < 0 ? 0 : limit, host::kEndAfter, nullptr});
}

void arm_action(HostCall call, int nth, void (*action)()) {
  if (!valid_call(call) || !action) return;
  arm(call, {nth > 0 ? nth : 1, 0, false, -1, 0, action});
}

void refuse_rename_noreplace() { host::noreplace_refused = true; }

void clear_faults() {
  host::noreplace_refused = false;
  host::recording = nullptr;
#ifdef _WIN32
  winhost::recording = nullptr;
#endif
  for (host::FaultRow& row : host::fault_rows) row = {0, 0, false, -1, 0, nullptr};
  host::reset_count();
}

int faults_fired() { return host::fired(); }
