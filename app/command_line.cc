// The command line: options with "-" or "/", glued or separate values, and the
// one bare argument naming the area.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/console.h"
#include "core/journal.h"
#include "core/kelpie.h"
#include "app/run_log.h"
#include "platform/ascii.h"
#include "platform/platform.h"

namespace {

constexpr char kVersion[] = "1.20.00";
constexpr char kBuildDate[] = "Oct 23 1990";

// The version of the package the program is built for, which the build
// defines (cmake/install.cmake); a build outside it says so.
#ifndef KELPIE_PACKAGE_VERSION
#define KELPIE_PACKAGE_VERSION "unpackaged"
#endif

// What --version shows before the banner's version line: the files whose
// layouts this program reads, and the journal's own version.
constexpr char kFormats[] =
    "Reads: message files n.MSG (190-byte header), LASTREAD, USER.DAT, ECHO.CTL,\n"
    "  SYSTEM??.DAT (Ilex before 1.20); with -2 SYSMSG.DAT, NUMBER.MDX and\n"
    "  LREAD.DAT (Ilex 1.20); KELPIE.DAT; its journal KELPIE.JNL version %u\n";

constexpr char kUsage[] =
    "\n"
    "Use as KELPIE [-K] [-N #1 #2] [-D ##] [-S] [-M #] [-F] [-E path]\n"
    "     [-O path] [-T #] [-Q] [-V] [-R] [#|path|conf]\n"
    "\n"
    "-2 .............. Ilex 1.20!\n"
    "-K .............. Kill received messages\n"
    "-S .............. Delete messages that have already been sent\n"
    "-N #1 #2 ........ Keep the first #1 messages and the last #2 messages\n"
    "-D ## ........... Kill message more than ## days old\n"
    "-M # ............ Maximum number of messages to handle (100-4500)\n"
    "-F .............. Fast renum (don't relink message chains)\n"
    "-E path ......... Path (disk:\\dir) to ECHO.CTL\n"
    "-O path ......... Path (disk:\\dir) to ILEX SYSTEM??.DAT files\n"
    "-T # ............ Threshhold (kill only if more than # msgs to kill)\n"
    "-Q .............. Quiet mode (few displays)\n"
    "-V .............. Verbose mode (message count & user names displayed)\n"
    "-R .............. Renumber the messages\n"
    "-W .............. Write parameters to KELPIE.DAT and terminate\n"
    "-A .............. Automatic renum (use data in KELPIE.DAT\n"
    "#/path/conf ..... Area number, path or conference name (tag) for messages\n"
    "-W and -A require an area number, either from the command line or from\n"
    "ECHO.CTL; both require an ILEX SYSTEM PATH (-o)\n"
    "\n"
    "Commands and parameters may be separated by spaces or they can be run\n"
    "together, or they can be separated by \"=\" and the -N option can use a\n"
    "comma to separte the two numbers.\n";
constexpr char kFourLongOptions[] = "Long options: --dry-run, --log FILE, --help, --version (see KELPIE --help)\n";
// After a refused long option, where the reader is looking for the right one.
constexpr char kEveryLongOption[] =
    "Long options: --dry-run, --log FILE, --silent, --user-file PATH, --no-user-file,\n"
    "  --max-messages N, --archive DIR, --all, --areas LIST, --jobs N, --check,\n"
    "  --repair, --help, --version (see KELPIE --help)\n";

// What --help shows after the usage text.
constexpr char kLongOptionHelp[] =
    "\n"
    "--dry-run ....... Show every change the run would make, and make none\n"
    "--log FILE ...... Append one line on the run to FILE (also --log=FILE)\n"
    "--silent ........ Print nothing unless the run fails; then print all of it\n"
    "--user-file PATH  USER.DAT where it lies (default: in the current directory)\n"
    "--no-user-file .. The system has no USER.DAT: renumber without it\n"
    "--max-messages N  As -M, past its 4500: 100 to 32767 messages\n"
    "--archive DIR ... Keep every message file the run deletes under DIR first,\n"
    "                  as DIR/area/YYYY-MM-DD/name (also --archive=DIR)\n"
    "--help .......... Show this text and stop\n"
    "--version ....... Show the versions and the formats read, and stop\n"
    "--all ........... Maintain every area of the system directory (-O): its\n"
    "                  SYSTEM??.DAT, or with -2 the areas of NUMBER.MDX\n"
    "--areas LIST .... Maintain the areas of LIST: numbers, tags or directories,\n"
    "                  separated by commas (also --areas=LIST)\n"
    "--jobs N ........ With --all or --areas, up to N areas at once (also --jobs=N)\n"
    "--check ......... Report each defect of the areas and their pointer files,\n"
    "                  one to a line, and change nothing (exit 13 on any)\n"
    "--repair ........ As --check, then mend what has one safe answer\n"
    "Long options may be given anywhere on the line, in any letter case; any\n"
    "other argument that starts with \"--\" is an error.\n"
    "\n"
#ifdef _WIN32
    "Every area every night with its stored options (-W), from Task Scheduler\n"
    "(Start in: the system's directory, which holds USER.DAT):\n"
    "  kelpie -Q --log \"C:\\BBS\\kelpie.log\" -O \"C:\\BBS\\ILEX\" -A --all\n"
    "Quote with double quotes; a quoted path must not end in a backslash\n"
    "(\"C:\\ILEX\" or C:\\ILEX\\, not \"C:\\ILEX\\\").\n";
#else
    "Every area every night with its stored options (-W), in one cron line:\n"
    "  cd /srv/bbs && kelpie -Q --log /var/log/kelpie.log -O /srv/bbs/ILEX -A --all\n";
#endif

bool first_pass = true;
bool dry_run = false;  // --dry-run, for the banner's line

// The option letters of the grammar (the cases of parse_command_line); any
// other is the option error of that letter.
constexpr char kOptionLetters[] = "2ACDEFKMNOQRSTVW";

// The line's arguments as typed, for the run log's area; the grammar
// upper-cases them in place.
std::vector<std::string> typed_arguments;

// A long option that the banner refuses: the format of its line and the
// option as typed; null when there is none.
const char* refusal_format = nullptr;
const char* refused_option = nullptr;

// The long option's name, "--" included, equals `name` in any letter case,
// and is followed by "=" and a value when `value` is given, by nothing otherwise.
bool is_long_option(const char* arg, const char* name, const char** value) {
  size_t k = 0;
  for (; name[k] && arg[k]; ++k)
    if (upper_ascii(arg[k]) != name[k]) return false;
  if (name[k] != '\0') return false;
  if (arg[k] == '\0') return true;
  if (value && arg[k] == '=') {
    *value = arg + k + 1;
    return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number of --jobs: digits alone, 1 to 1024.
bool take_jobs(const char* value, int* jobs) {
  long n = 0;
  for (const char* p = value; *p; ++p) {
    if (!is_digit(*p) || n > 1024) return false;
    n = n * 10 + (*p - '0');
  }
  if (n < 1 || n > 1024) return false;
  *jobs = int(n);
  return true;
}

// The value of --max-messages: decimal digits alone, kLeastMaxMessages to
// kMostLongMaxMessages; 0 for anything else.
int16_t long_max_messages_value(const char* text) {
  long value = 0;
  if (*text == '\0') return 0;
  for (; *text; ++text) {
    if (!is_digit(*text)) return 0;
    value = value * 10 + (*text - '0');
    if (value > kMostLongMaxMessages) return 0;
  }
  return value < kLeastMaxMessages ? 0 : int16_t(value);
}

// A POSIX absolute path ("/srv/bbs/echo1") is a bare argument, not the
// option letter after its first "/".
bool is_option(const char* arg) { return arg[0] == '-' || (arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr); }

// A number option with no value of its own takes the next argument whole:
// when that reads as an option (a letter of the grammar, or any that is not
// a digit: "-5" is a negative number), standard error says so in the first
// pass, whether or not the value is then refused.
void note_value_taken(Output& output, char letter, const char* arg, const char* which) {
  if (!first_pass || !is_option(arg)) return;
  char taken = upper_ascii(arg[1]);
  if (taken == '\0' || (is_digit(taken) && !std::strchr(kOptionLetters, taken))) return;
  output.hint("-%c took %s as its %s; put the number%s right after -%c\n", letter, arg, which,
             letter == 'N' ? "s" : "", letter);
}

void upper_case(char* text) {
  for (; *text; ++text)
    *text = upper_ascii(*text);
}

// The option error of `letter`: the banner again, the error and the usage.
Status option_error(Output& output, char letter) {
  show_banner(output, -1, letter);
  return Status::end_run(kExitUsage);
}

Status value_too_long(Output& output, const char* field, const char* value) {
  output.out("Value too long for %s: %s\n", field, value);
  return Status::end_run(kExitUsage);
}

// Copies a directory value into its field, refusing one longer than it holds.
Status store_path(Output& output, char* field, const char* name, const char* value) {
  if (std::strlen(value) > size_t(kPathChars)) return value_too_long(output, name, value);
  std::strcpy(field, value);
  return Status::go_on();
}

// True when the number at the start of `text`, read as read_number reads
// it, has a decimal value that a 16-bit word holds: -32768 to 32767.
bool fits_in_a_word(const char* text) {
  while (is_blank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long value = 0;
  for (; is_digit(*text); ++text) {
    value = value * 10 + (*text - '0');
    if (value > 32768) return false;  // no longer digit string can come back in range
  }
  return value <= (negative ? 32768 : 32767);
}

// The number of an option's value; one that does not fit a word would wrap
// round to another number, so it is that option's error.
Status option_number(Output& output, const char* value, char letter, int16_t* number) {
  if (!fits_in_a_word(value)) return option_error(output, letter);
  *number = read_number(value);
  return Status::go_on();
}

void print_banner_lines(Output& output) {
  output.out("\n\nKELPIE %s %s", kVersion, kBuildDate);
  output.put(" - message area maintenance, kept by the KELPIE developers\n");
  output.put("With thanks to the system operators whose reports shaped it.\n");
}

bool takes_value(char letter) { return std::strchr("DEMNOT", letter) != nullptr && letter != '\0'; }

}  // namespace

int16_t read_number(const char* text) {
  while (is_blank(*text)) ++text;
  return read_decimal(&text);
}

Status show_banner(Output& output, int16_t count, char letter) {
  print_banner_lines(output);
  // The option error shows the banner a second time; the line belongs to the first.
  if (count >= 0 && dry_run) output.put("Dry run: nothing will be changed\n");
  if (count >= 0 && refused_option) {
    output.out(refusal_format, refused_option);
    output.put(kUsage);
    output.put(kEveryLongOption);
    return Status::end_run(kExitUsage);
  }
  if (count > 0) return Status::go_on();
  if (count < 0) output.out("\nError detected in command option: %c\n", letter);
  output.put(kUsage);
  output.put(kFourLongOptions);
  return Status::end_run(kExitUsage);
}

void restart_command_line() { first_pass = true; }

LongOptions take_long_options(int* argc, char** argv) {
  LongOptions found;
  if (*argc < 1) return found;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = argv[i];
#ifdef _WIN32
    // As Windows programs answer them: /? and -? are --help.
    if ((arg[0] == '/' || arg[0] == '-') && arg[1] == '?' && arg[2] == '\0') {
      found.help = true;
      continue;
    }
#endif
    if (arg[0] != '-' || arg[1] != '-') {
      argv[kept++] = argv[i];
      continue;
    }
    const char* value = nullptr;
    if (is_long_option(arg, "--DRY-RUN", nullptr)) {
      found.settings.dry_run = true;
    } else if (is_long_option(arg, "--HELP", nullptr)) {
      found.help = true;
    } else if (is_long_option(arg, "--VERSION", nullptr)) {
      found.version = true;
    } else if (is_long_option(arg, "--LOG", &value)) {
      // As the values of the single letters: the next argument, taken whole.
      if (!value) value = i + 1 < *argc ? argv[++i] : "";
      found.log = value;
      if (*value == '\0' && !found.log_without_file) found.log_without_file = arg;
    } else if (is_long_option(arg, "--ARCHIVE", &value)) {
      if (!value) value = i + 1 < *argc ? argv[++i] : "";
      if (*value == '\0') {
        if (!found.value_missing) found.value_missing = arg;
      } else {
        found.settings.archive = value;
      }
    } else if (is_long_option(arg, "--USER-FILE", &value)) {
      if (!value) value = i + 1 < *argc ? argv[++i] : "";
      // The banner refuses a name longer than the field.
      if (std::strlen(value) <= size_t(kUserFileChars)) std::strcpy(found.settings.user_file, value);
      if (*value == '\0' && !found.log_without_file) found.log_without_file = arg;
      if (std::strlen(value) > size_t(kUserFileChars) && !found.too_long) found.too_long = arg;
    } else if (is_long_option(arg, "--NO-USER-FILE", nullptr)) {
      found.settings.no_user_file = true;
    } else if (is_long_option(arg, "--CHECK", nullptr)) {
      found.check_given = found.settings.check = true;
    } else if (is_long_option(arg, "--REPAIR", nullptr)) {
      found.settings.check = found.settings.repair = true;
    } else if (is_long_option(arg, "--SILENT", nullptr)) {
      found.silent = true;
    } else if (is_long_option(arg, "--ALL", nullptr)) {
      found.all = true;
    } else if (is_long_option(arg, "--AREAS", &value) || is_long_option(arg, "--JOBS", &value)) {
      const bool jobs = upper_ascii(arg[2]) == 'J';
      if (!value) value = i + 1 < *argc ? argv[++i] : "";
      if (*value == '\0') {
        if (!found.value_missing) found.value_missing = arg;
      } else if (!jobs) {
        found.areas = value;
      } else if (!take_jobs(value, &found.jobs) && !found.jobs_refused) {
        found.jobs_refused = value;
      }
    } else if (is_long_option(arg, "--MAX-MESSAGES", &value)) {
      if (!value) value = i + 1 < *argc ? argv[++i] : "";
      found.settings.long_max_messages = long_max_messages_value(value);
      if (*value == '\0') {
        if (!found.max_messages_without_number) found.max_messages_without_number = arg;
      } else if (found.settings.long_max_messages == 0 && !found.bad_max_messages) {
        found.bad_max_messages = value;
      }
    } else if (!found.unknown) {
      found.unknown = arg;
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
  if (found.settings.archive) {
    // The run's date, taken once: a run over many areas that passes
    // midnight keeps them all under one day.
    const CalendarDate day = today_date();
    std::snprintf(found.settings.archive_date, sizeof found.settings.archive_date, "%04u-%02u-%02u",
                  unsigned(day.year) % 10000u, unsigned(day.month) % 100u, unsigned(day.day) % 100u);
  }
  return found;
}

Status answer_long_options(const LongOptions& options, int argc, char** argv) {
  start_run_log(options.log, options.settings.dry_run);
  dry_run = options.settings.dry_run;
  typed_arguments.assign(argv, argv + (argc > 0 ? argc : 0));
  refusal_format = refused_option = nullptr;
  if (options.help || options.version) {
    stop_run_log();  // an answer, not a run: nothing is touched
    Output output(&console());
    if (options.help) {
      print_banner_lines(output);
      output.put(kUsage);
      output.put(kFourLongOptions);
      output.put(kLongOptionHelp);
    } else {
      output.out("kelpie %s\n", KELPIE_PACKAGE_VERSION);
      output.out(kFormats, unsigned(kJournalVersion));
      output.out("KELPIE %s %s\n", kVersion, kBuildDate);
    }
    return Status::end_run(kExitDone);
  }
  if (options.log_without_file) {
    refusal_format = "No file given for %s\n";
    refused_option = options.log_without_file;
  } else if (options.too_long) {
    refusal_format = "Value too long for %s\n";
    refused_option = options.too_long;
  } else if (options.value_missing) {
    refusal_format = "No value given for %s\n";
    refused_option = options.value_missing;
  } else if (options.jobs_refused) {
    refusal_format = "--jobs takes a number of areas, 1 or more: %s\n";
    refused_option = options.jobs_refused;
  } else if (options.max_messages_without_number) {
    refusal_format = "No number given for %s\n";
    refused_option = options.max_messages_without_number;
  } else if (options.bad_max_messages) {
    refusal_format = "Not a number from 100 to 32767 for --max-messages: %s\n";
    refused_option = options.bad_max_messages;
  } else if (options.unknown) {
    refusal_format = "Unknown option %s\n";
    refused_option = options.unknown;
  } else if (options.check_given && options.settings.repair) {
    refusal_format = "%s checks as well; give --check or --repair, not both\n";
    refused_option = "--repair";
  }
  const RunSettings& s = options.settings;
  if (s.check) note_check_run(!s.repair ? "check" : s.dry_run ? "dry-repair" : "repair");
  return Status::go_on();
}

uint16_t parse_command_line(Output& output, RunSettings& s, int argc, char** argv, Status* status) {
  if (first_pass) output.put("Processing command line arguments....\n");
  uint16_t request = 0;
  // A refusal ends the pass where it is found; what it printed says why.
  const auto refused = [&](const Status& refusal) {
    *status = refusal;
    return request;
  };
  static char empty[] = "";
  const char* named_before = nullptr;  // the bare argument before, as typed

  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    upper_case(arg);
    if (!is_option(arg)) {
      if (!first_pass) continue;
      const char* typed = size_t(i) < typed_arguments.size() ? typed_arguments[size_t(i)].c_str() : arg;
      if (size_t(i) < typed_arguments.size()) note_logged_area(typed);
      if (named_before)
        output.hint("%s replaces %s: a run maintains the last area named; --areas %s,%s maintains both\n", typed,
                   named_before, named_before, typed);
      named_before = typed;
      if (is_digit(arg[0])) {
        if (!fits_in_a_word(arg)) {
          output.out("Area number out of range: %s\n", arg);
          return refused(Status::end_run(kExitUsage));
        }
        s.area_number = read_number(arg);
      } else if (Status stored = store_path(output, s.message_path, "message path", arg); !stored.ok()) {
        return refused(stored);
      }
      continue;
    }

    char letter = arg[1];
    if (letter == '\0') continue;
    char* value = arg + 2;
    if (*value == '=') ++value;
    if (takes_value(letter) && *value == '\0') {
      value = i + 1 < argc ? argv[++i] : empty;
      if (letter != 'E' && letter != 'O') note_value_taken(output, letter, value, letter == 'N' ? "first number" : "value");
    }

    switch (letter) {
      case '2': s.release_120 = true; break;
      case 'A': request |= kRequestReplay; break;
      case 'C': break;
      case 'D':
        if (Status read = option_number(output, value, letter, &s.params.days); !read.ok()) return refused(read);
        if (s.params.days <= 0) return refused(option_error(output, letter));
        s.params.option_flags |= kFlagByDays;
        break;
      case 'E':
        if (!first_pass) break;
        if (*value == '\0') return refused(option_error(output, letter));
        {
          size_t length = std::strlen(value);
          char last = length ? value[length - 1] : '\0';
          size_t completed = length + (last == '\\' || last == ':' ? 0 : 1) + std::strlen("ECHO.CTL");
          if (completed > size_t(kPathChars)) return refused(value_too_long(output, "echo control path", value));
          std::strcpy(s.echo_control_name, value);
        }
        break;
      case 'F': s.params.option_flags &= uint16_t(~kFlagRelink); break;
      case 'K': s.params.option_flags |= kFlagKillReceived; break;
      case 'M': {
        int16_t m = 0;
        if (Status read = option_number(output, value, letter, &m); !read.ok()) return refused(read);
        if (m == 0) return refused(option_error(output, letter));
        if (m < kLeastMaxMessages) m = kLeastMaxMessages;
        if (m > kMostMaxMessages) m = kMostMaxMessages;
        s.max_messages = m;
        break;
      }
      case 'N': {
        const char* comma = std::strchr(value, ',');
        const char* second = empty;
        if (comma && comma[1]) {
          second = comma + 1;
        } else if (i + 1 < argc) {
          second = argv[++i];
          note_value_taken(output, letter, second, "second number");
        }
        if (Status read = option_number(output, value, letter, &s.params.keep_first); !read.ok()) return refused(read);
        if (Status read = option_number(output, second, letter, &s.params.keep_last); !read.ok()) return refused(read);
        if (s.params.keep_last <= 0 || s.params.keep_first < 0) return refused(option_error(output, letter));
        s.params.option_flags |= kFlagKeepEnds;
        break;
      }
      case 'O':
        if (!first_pass) break;
        if (*value == '\0') return refused(option_error(output, letter));
        if (Status stored = store_path(output, s.system_path, "system path", value); !stored.ok()) return refused(stored);
        break;
      case 'Q': s.quiet = true; break;
      case 'R': s.params.option_flags |= kFlagRenumber; break;
      case 'S': s.params.option_flags |= kFlagKillSent; break;
      case 'T':
        if (Status read = option_number(output, value, letter, &s.params.threshold); !read.ok()) return refused(read);
        if (s.params.threshold <= 0) return refused(option_error(output, letter));
        s.params.option_flags |= kFlagThreshold;
        break;
      case 'V': s.verbose = true; break;
      case 'W': request |= kRequestWrite; break;
      default: return refused(option_error(output, letter));  // a letter the table does not know
    }
  }
  first_pass = false;
  return request;
}
