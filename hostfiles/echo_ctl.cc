// The echo control file ECHO.CTL: text lines "area directory tag" naming the
// echomail areas. An area typed by directory or tag is looked up here.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/ascii.h"
#include "platform/platform.h"

namespace {

// A line is taken in pieces of at most this many characters, its newline
// counted; the rest of a longer line is the next piece.
constexpr int kPieceChars = 254;
// The longest directory and tag a line may hold and still match.
constexpr int kLineDirectoryChars = 65;
constexpr int kLineTagChars = 33;
constexpr char kEndOfText = 0x1A;  // Ctrl-Z ends a text file

// Reads a text file through the host layer the way a DOS text stream does:
// CR LF comes out as LF, and Ctrl-Z or a read error ends the text.
struct TextReader {
  int handle;
  uint8_t buffer[512];
  long length = 0;
  long position = 0;
  bool ended = false;
  bool failed = false;
};

// The next raw byte without taking it, or -1 at the end.
int peek_byte(TextReader* in) {
  if (in->ended) return -1;
  if (in->position == in->length) {
    long got = read_file(in->handle, in->buffer, long(sizeof in->buffer));
    if (got <= 0) {
      in->ended = true;
      in->failed = got < 0;
      return -1;
    }
    in->length = got;
    in->position = 0;
  }
  if (in->buffer[in->position] == kEndOfText) {
    in->ended = true;
    return -1;
  }
  return in->buffer[in->position];
}

int next_char(TextReader* in) {
  int c = peek_byte(in);
  if (c < 0) return -1;
  ++in->position;
  if (c == '\r' && peek_byte(in) == '\n') {
    ++in->position;
    return '\n';
  }
  return c;
}

// Fills `piece` with the next piece of a line, newline included when it fits.
// False at the end of the text, and after a read error, whose piece is lost.
bool read_piece(TextReader* in, char (&piece)[kPieceChars + 1]) {
  int count = 0;
  while (count < kPieceChars) {
    int c = next_char(in);
    if (c < 0) {
      if (in->failed) return false;
      break;
    }
    piece[count++] = char(c);
    if (c == '\n') break;
  }
  piece[count] = '\0';
  return count > 0;
}

// Equal without regard to the case of A to Z; `word` is not terminated.
bool same_text(const char* word, int word_length, const char* text) {
  if (int(std::strlen(text)) != word_length) return false;
  for (int i = 0; i < word_length; ++i)
    if (upper_ascii(word[i]) != upper_ascii(text[i])) return false;
  return true;
}

struct EchoLine {
  int16_t area;
  const char* directory;  // null when the line has none
  int directory_length;
  const char* tag;        // null when the line has none
  int tag_length;
};

// Skips blanks, then takes the run of non-blank characters; null when empty.
const char* take_word(const char** p, int* length) {
  while (is_blank(**p)) ++*p;
  const char* start = *p;
  while (**p && !is_blank(**p)) ++*p;
  *length = int(*p - start);
  return *length > 0 ? start : nullptr;
}

// Parses "number directory tag". False when the line does not begin with a
// number. The number keeps the low 16 bits of its decimal value.
bool parse_echo_line(const char* p, EchoLine* line) {
  while (is_blank(*p)) ++p;
  const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
  if (*digits < '0' || *digits > '9') return false;
  line->area = read_decimal(&p);
  line->directory = take_word(&p, &line->directory_length);
  line->tag = line->directory ? take_word(&p, &line->tag_length) : nullptr;
  if (!line->tag) line->tag_length = 0;
  return true;
}

// A directory as written, made comparable: either separator as '\\', A to
// Z in upper case, and no trailing separators but a root's ("C:\\", "\\").
std::string comparable(const char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) out += text[i] == '/' ? '\\' : upper_ascii(text[i]);
  const size_t root = out.size() >= 2 && out[1] == ':' ? 2 : 0;
  while (out.size() > root + 1 && out.back() == '\\') out.pop_back();
  return out;
}

// The directory of `comparable_text` looked at: its identity, or false.
bool identity_of_directory(const std::string& comparable_text, FileIdentity* identity) {
  return !comparable_text.empty() && drive_is_mapped(comparable_text.c_str()) &&
         file_identity(comparable_text.c_str(), identity) == 0;
}

// The argument the lines are matched with: as written, and the directory
// it names when there is one.
struct Argument {
  std::string written;
  bool found = false;
  FileIdentity identity;
};

// A line's directory matches when both name the same directory: the same
// once made comparable, or else the same directory on the disk, however
// each reaches it (relative or absolute, through a drive's mapping).
bool same_directory(const char* directory, int length, const Argument& argument) {
  const std::string line = comparable(directory, size_t(length));
  if (line == argument.written) return true;
  FileIdentity identity;
  return argument.found && identity_of_directory(line, &identity) && identity == argument.identity;
}

bool line_matches(const EchoLine& line, const Argument& argument, const char* echo_tag) {
  // Longer fields than the line parser holds make the line unusable.
  if (line.directory_length > kLineDirectoryChars || line.tag_length > kLineTagChars) return false;
  if (line.directory && same_directory(line.directory, line.directory_length, argument)) return true;
  return line.tag && same_text(line.tag, line.tag_length, echo_tag);
}

// The area was not found in ECHO.CTL and is taken as a directory.
void echo_fallback_hint(Output& output, const char* message_path, const char* echo_tag, const char* echo_control_name) {
  const char* area = echo_tag[0] ? echo_tag : message_path;
  if (echo_control_name[0]) {
    output.hint("%s is not in %s; maintained as a plain directory, without USER.DAT\n", area, echo_control_name);
  } else {
    output.hint("without -E no ECHO.CTL is searched; %s is maintained as a plain directory, without USER.DAT\n", area);
  }
}

}  // namespace

int16_t find_echo_area(Output& output, char* message_path, const char* echo_tag, const char* echo_control_name, bool quiet) {
  if (!quiet)
    output.out("Scanning %s for echo area directory %s...\n", echo_control_name, message_path);
  int handle = open_linked_file(echo_control_name, OpenMode::read);
  if (handle < 0) {
    output.out("%s not found.....\n", echo_control_name);
    echo_fallback_hint(output, message_path, echo_tag, echo_control_name);
    return -1;
  }
  Argument argument;
  argument.written = comparable(message_path, std::strlen(message_path));
  argument.found = identity_of_directory(argument.written, &argument.identity);
  TextReader in{};
  in.handle = handle;
  char piece[kPieceChars + 1];
  while (read_piece(&in, piece)) {
    EchoLine line{};
    if (!parse_echo_line(piece, &line) || !line_matches(line, argument, echo_tag)) continue;
    if (!quiet) output.out("Found: area #%d.....\n", line.area);
    close_file(handle);
    message_path[0] = '\0';
    return line.area;
  }
  close_file(handle);
  output.out("%s (%s) not found.....\n", message_path, echo_tag);
  echo_fallback_hint(output, message_path, echo_tag, echo_control_name);
  return -1;
}
