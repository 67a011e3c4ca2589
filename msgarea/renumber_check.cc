// Whether a renumbering run can make every change it sets out to make, asked
// of the host before the first deletion: a run stopped half way by a
// directory or a file it may not change would leave messages renamed and
// their headers or pointers not.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/kelpie.h"
#include "msgarea/msgarea.h"
#include "platform/lock.h"

RenumberPreview renumber_preview(const RunSettings& settings, const MessageTable* table, int n) {
  const bool echomail = (settings.params.option_flags & kFlagEchomail) != 0;
  const int first = echomail ? 2 : 1;
  n = positions_in_table(table, n);
  RenumberPreview preview{0, false};
  int j = first;  // the new number of the next survivor
  for (int p = first; p <= n; ++p) {
    const MessageEntry& e = table->entry[p];
    if (e.state == kMarked && e.old_number != 0) preview.changes_names = true;
    if (e.state != kPresent) continue;
    if (e.old_number != j) preview.changes_names = true;
    ++j;
  }
  preview.highest = int16_t(echomail && n == 0 ? 0 : j - 1);
  return preview;
}

bool find_unwritable_in_area(const AreaRun& run, const MessageTable* table, const ScanResult& scan,
                             const RenumberPreview& preview, char (&path)[kMessagePathSize], int* error) {
  const RunSettings& s = run.settings;
  // The scan learnt that a file could not be rewritten, not why: the host
  // is asked again, for the reason.
  auto reason_for = [error](const char* file) {
    *error = check_read_file_writable(file) != 0 ? errno : EACCES;
    return true;
  };
  int n = scan.count;
  const bool echomail = (s.params.option_flags & kFlagEchomail) != 0;
  const bool relink = (s.params.option_flags & kFlagRelink) != 0;
  n = positions_in_table(table, n);
  if (preview.changes_names && check_directory_writable(s.message_path) != 0) {
    *error = errno;
    std::snprintf(path, sizeof path, "%.*s", int(sizeof path - 1), s.message_path);
    return true;
  }
  // The header of echomail message 1 is rewritten whenever it was read.
  if (echomail && n >= 1 && table->entry[1].old_number == 1 && scan.unwritable_number(1)) {
    message_file_path(s, 1, path);
    return reason_for(path);
  }
  if (!relink) return false;
  for (int p = echomail ? 2 : 1; p <= n; ++p) {
    const MessageEntry& e = table->entry[p];
    if (e.state != kPresent || (e.reply_to == 0 && e.next_reply == 0)) continue;
    if (scan.unwritable_number(e.old_number)) {
      message_file_path(s, e.old_number, path);
      return reason_for(path);
    }
  }
  path[0] = '\0';
  return false;
}
