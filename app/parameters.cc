// KELPIE.DAT, the stored deletion options of each area, and the settings
// report printed before a run touches the area.
#include <cerrno>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "core/changes.h"
#include "core/kelpie.h"
#include "platform/bytes.h"
#include "platform/lock.h"
#include "platform/platform.h"

namespace {

constexpr int kRecordSize = 10;
constexpr int kNewFileRecords = 256;

struct ParameterFileName {
  char text[kPathChars + 2 + sizeof "KELPIE.DAT"];
};

ParameterFileName parameter_file_name(const char* system_path) {
  ParameterFileName name;
  std::snprintf(name.text, sizeof name.text, "%sKELPIE.DAT", system_path);
  return name;
}

void encode_parameters(const AreaParameters& p, uint8_t* record) {
  put_i16(record, p.option_flags);
  put_i16(record + 2, p.days);
  put_i16(record + 4, p.keep_first);
  put_i16(record + 6, p.keep_last);
  put_i16(record + 8, p.threshold);
}

AreaParameters decode_parameters(const uint8_t* record) {
  return {get_u16(record), get_i16(record + 2), get_i16(record + 4), get_i16(record + 6),
          get_i16(record + 8)};
}

long record_offset(int16_t area_number) { return long(int32_t(area_number) * kRecordSize); }

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

// A failure on KELPIE.DAT said: the run's line, and for a link refused (or a
// loop of them) the reason naming it.
void say_open_failure(Output& output, const ParameterFileName& name, int error) {
  output.out("Couldn't open %s!!\n", name.text);
  if (error == ELOOP) output.reason(name.text, error);
  errno = error;
}

// A new file is whole or not there: a part of one would pass for a made file
// at the next -W, and areas beyond its end would read nothing. So it is made
// under a name of this run's own in `directory` (a path's prefix), that of
// `lies` (where its bytes go: the file a link at KELPIE.DAT leads to, or
// KELPIE.DAT itself), and only then given that name, which never replaces a
// file: when another run made one meanwhile, that one is kept and this run's
// record goes into it. 1 when this run made it, 0 when another did, or -1
// after saying why.
int create_parameter_file(Changes& changes, const ParameterFileName& name, const std::string& directory,
                          const char* lies, const uint8_t* record) {
  Output& output = changes.output();
  char own[4096 + 24];
  if (std::snprintf(own, sizeof own, "%sKELPIE.%ld", directory.c_str(), process_number()) >= int(sizeof own)) {
    output.out("Couldn't create %s!!\n", name.text);
    return -1;
  }
  int file = changes.create_for_change(own);
  if (file < 0) {
    output.out("Couldn't create %s!!\n", name.text);
    return -1;
  }
  bool whole = true;
  for (int k = 0; k < kNewFileRecords && whole; ++k) whole = changes.write_change(file, record, kRecordSize) == kRecordSize;
  if (close_file(file) != 0) whole = false;
  if (!whole) {
    changes.delete_or_describe(own);
    output.out("Error initializing %s!!\n", name.text);
    return -1;
  }
  if (changes.rename_or_describe(own, lies) == 0) return 1;
  bool made_meanwhile = errno == EEXIST;
  changes.delete_or_describe(own);
  if (made_meanwhile) return 0;
  output.out("Couldn't create %s!!\n", name.text);
  return -1;
}

}  // namespace

int read_area_parameters(Output& output, RunSettings& settings, int16_t area_number, const char* system_path) {
  ParameterFileName name = parameter_file_name(system_path);
  int file = open_linked_file(name.text, OpenMode::read);
  if (file < 0) {
    say_open_failure(output, name, errno);
    return -1;
  }
  uint8_t record[kRecordSize];
  long offset = record_offset(area_number);
  if (seek_file(file, offset, SeekFrom::start) != offset || read_file(file, record, kRecordSize) != kRecordSize) {
    output.out("Error reading %s!!\n", name.text);
    close_file(file);
    return -1;
  }
  settings.params = decode_parameters(record);
  close_file(file);
  return 1;
}

int write_area_parameters(Changes& changes, const AreaParameters& params, int16_t area_number,
                          const char* system_path, bool* made) {
  Output& output = changes.output();
  ParameterFileName name = parameter_file_name(system_path);
  uint8_t record[kRecordSize];
  encode_parameters(params, record);
  if (made) *made = false;
  if (changes.describe_change("Would write area %d parameters to %s\n", area_number, name.text)) return 1;

  // Through a link, the file it leads to is written, and made there when
  // missing, so that the link stays a link. A link that may not be followed
  // is refused before anything is made.
  char lies[4096];
  bool through_link = false;
  if (linked_file_path(name.text, lies, int(sizeof lies), &through_link) != 0) {
    if (errno == ELOOP) {
      say_open_failure(output, name, errno);
      return -1;
    }
    through_link = false;  // nothing to follow: what is there is met as it is
  }
  const char* file_name = through_link ? lies : name.text;
  std::string directory = system_path;
  if (through_link) directory = std::string(lies).substr(0, std::string(lies).find_last_of("/\\") + 1);
  if (!path_exists(file_name)) {
    const int created = create_parameter_file(changes, name, directory, file_name, record);
    if (created < 0) return -1;
    if (made) *made = created == 1;
  }

  int file = changes.open_for_update(name.text, true);
  if (file < 0) {
    say_open_failure(output, name, errno);
    return -1;
  }
  long offset = record_offset(area_number);
  bool written = seek_file(file, offset, SeekFrom::start) == offset &&
                 changes.write_change(file, record, kRecordSize) == kRecordSize;
  // A close that fails may have lost the record: report it as a failed write.
  if (close_file(file) != 0) written = false;
  if (!written) {
    output.out("Error writing %s!!\n", name.text);
    return -1;
  }
  return 1;
}

void print_new_parameter_file_hint(Output& output, const char* system_path) {
  ParameterFileName name = parameter_file_name(system_path);
  output.hint("%s is new: every area (0 to 255) now holds these options, which -A replays; store another "
              "area's own with -W, its options and its number (-O %s -D30 -R -W 12)\n",
              name.text, system_path);
}

void print_settings_report(Output& output, const RunSettings& s, uint16_t request) {
  if (s.quiet) return;
  uint16_t flags = s.params.option_flags;
  output.out("\nWriting parameters: %s", on_off(request & kRequestWrite));
  output.out("\nReading parameters: %s", on_off(request & kRequestReplay));
  output.out("\nThreshhold:         %s", on_off(flags & kFlagThreshold));
  if (flags & kFlagThreshold) output.out("  %d messages minimum", s.params.threshold);
  output.out("\nDelete by days:     %s", on_off(flags & kFlagByDays));
  if (flags & kFlagByDays) output.out("  %d days old or older", s.params.days);
  output.out("\nKill by Msg Number: %s", on_off(flags & kFlagKeepEnds));
  if (flags & kFlagKeepEnds)
    output.out("  Leave first %d and last %d messages", s.params.keep_first, s.params.keep_last);
  output.out("\nRelinking:          %s", on_off(flags & kFlagRelink));
  output.out("\nRenumbering:        %s", on_off(flags & kFlagRenumber));
  output.out("\nKill Sent:          %s", on_off(flags & kFlagKillSent));
  output.out("\nKill Rcvd:          %s", on_off(flags & kFlagKillReceived));
  if (s.system_path[0]) output.out("\nILEX System Path:   %s", s.system_path);
  if (s.echo_control_name[0]) output.out("\nECHO.CTL Name:      %s", s.echo_control_name);
  output.out("\nMessage path:       %s", s.message_path);
  output.out("\n");
}
