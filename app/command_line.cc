// The command line: options with "-" or "/", glued or separate values, and the
// one bare argument naming the area.
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "core/changes.h"
#include "core/kelpie.h"
#include "platform/ascii.h"

namespace {

constexpr char kVersion[] = "1.20.00";
constexpr char kBuildDate[] = "Oct 23 1990";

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

bool first_pass = true;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void upper_case(char* text) {
  for (; *text; ++text)
    *text = upper_ascii(*text);
}

[[noreturn]] void option_error(char letter) {
  show_banner(-1, letter);
  end_process(kExitUsage);  // not reached: show_banner ends the run
}

[[noreturn]] void value_too_long(const char* field, const char* value) {
  std::printf("Value too long for %s: %s\n", field, value);
  end_process(kExitUsage);
}

// Copies a directory value into its field, refusing one longer than it holds.
void store_path(char* field, const char* name, const char* value) {
  if (std::strlen(value) > size_t(kPathChars)) value_too_long(name, value);
  std::strcpy(field, value);
}

bool takes_value(char letter) { return std::strchr("DEMNOT", letter) != nullptr && letter != '\0'; }

}  // namespace

int16_t read_number(const char* text) {
  while (is_blank(*text)) ++text;
  return read_decimal(&text);
}

void show_banner(int16_t count, char letter) {
  std::printf("\n\nKELPIE %s %s", kVersion, kBuildDate);
  std::printf(" - message area maintenance, kept by the KELPIE developers\n");
  std::printf("With thanks to the system operators whose reports shaped it.\n");
  // The option error shows the banner a second time; the line belongs to the first.
  if (count >= 0) announce_dry_run();
  if (count > 0) return;
  if (count < 0) std::printf("\nError detected in command option: %c\n", letter);
  std::printf("%s", kUsage);
  end_process(kExitUsage);
}

void restart_command_line() { first_pass = true; }

bool take_dry_run_switch(int* argc, char** argv) {
  static const char kSwitch[] = "--DRY-RUN";
  if (*argc < 1) return false;
  bool found = false;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = argv[i];
    size_t k = 0;
    for (; kSwitch[k] && arg[k]; ++k) {
      if (upper_ascii(arg[k]) != kSwitch[k]) break;
    }
    if (kSwitch[k] == '\0' && arg[k] == '\0') {
      found = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
  return found;
}

uint16_t parse_command_line(int argc, char** argv) {
  if (first_pass) std::printf("Processing command line arguments....\n");
  uint16_t request = 0;
  RunSettings& s = run_settings;
  static char empty[] = "";

  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    upper_case(arg);
    // A POSIX absolute path ("/srv/bbs/echo1") is a bare argument, not the
    // option letter after its first "/".
    bool option = arg[0] == '-' || (arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr);
    if (!option) {
      if (!first_pass) continue;
      if (is_digit(arg[0])) {
        s.area_number = read_number(arg);
      } else {
        store_path(s.message_path, "message path", arg);
      }
      continue;
    }

    char letter = arg[1];
    if (letter == '\0') continue;
    char* value = arg + 2;
    if (*value == '=') ++value;
    if (takes_value(letter) && *value == '\0') value = i + 1 < argc ? argv[++i] : empty;

    switch (letter) {
      case '2': s.release_120 = true; break;
      case 'A': request |= kRequestReplay; break;
      case 'C': break;
      case 'D':
        s.params.days = read_number(value);
        if (s.params.days <= 0) option_error(letter);
        s.params.option_flags |= kFlagByDays;
        break;
      case 'E':
        if (!first_pass) break;
        if (*value == '\0') option_error(letter);
        {
          size_t length = std::strlen(value);
          char last = length ? value[length - 1] : '\0';
          size_t completed = length + (last == '\\' || last == ':' ? 0 : 1) + std::strlen("ECHO.CTL");
          if (completed > size_t(kPathChars)) value_too_long("echo control path", value);
          std::strcpy(s.echo_control_name, value);
        }
        break;
      case 'F': s.params.option_flags &= uint16_t(~kFlagRelink); break;
      case 'K': s.params.option_flags |= kFlagKillReceived; break;
      case 'M': {
        int16_t m = read_number(value);
        if (m == 0) option_error(letter);
        if (m < kLeastMaxMessages) m = kLeastMaxMessages;
        if (m > kMostMaxMessages) m = kMostMaxMessages;
        s.max_messages = m;
        break;
      }
      case 'N': {
        const char* comma = std::strchr(value, ',');
        const char* second = comma && comma[1] ? comma + 1 : (i + 1 < argc ? argv[++i] : empty);
        s.params.keep_first = read_number(value);
        s.params.keep_last = read_number(second);
        if (s.params.keep_last <= 0 || s.params.keep_first < 0) option_error(letter);
        s.params.option_flags |= kFlagKeepEnds;
        break;
      }
      case 'O':
        if (!first_pass) break;
        if (*value == '\0') option_error(letter);
        store_path(s.system_path, "system path", value);
        break;
      case 'Q': s.quiet = true; break;
      case 'R': s.params.option_flags |= kFlagRenumber; break;
      case 'S': s.params.option_flags |= kFlagKillSent; break;
      case 'T':
        s.params.threshold = read_number(value);
        if (s.params.threshold <= 0) option_error(letter);
        s.params.option_flags |= kFlagThreshold;
        break;
      case 'V': s.verbose = true; break;
      case 'W': request |= kRequestWrite; break;
      default: break;  // letters without a meaning are passed over
    }
  }
  first_pass = false;
  return request;
}
