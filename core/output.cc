// What a run says, kept or handed on as it is said.
#include "core/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

// Formats into a stack buffer first and takes heap memory only for a longer text, so write gets
// the whole text in one call. A format that fails (negative length) writes nothing.
void OutputWriter::write_formatted(bool error, const char* format, va_list arguments) {
  char line[512];
  va_list again;
  // The first vsnprintf uses up `arguments`, so a second pass over a long text needs this copy.
  va_copy(again, arguments);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  // The length leaves out the terminating zero: 511 characters still fit in `line`, 512 take the
  // long way.
  if (length >= 0 && size_t(length) < sizeof line) {
    write(error, line, size_t(length));
  } else if (length >= 0) {
    std::string long_line(size_t(length) + 1, '\0');
    std::vsnprintf(&long_line[0], long_line.size(), format, again);
    write(error, long_line.data(), size_t(length));
  }
  va_end(again);
}

// What the host layer said on the way to a piece comes before it.
void Output::take_notes() {
  std::string notes;
  take_host_notes(&notes);
  if (notes.empty()) return;
  if (writer_) {
    writer_->write(true, notes.data(), notes.size());
  } else {
    // This calls back into take_notes, which ends there because the notes have already been taken.
    add(true, notes.data(), notes.size());
  }
}

void Output::add(bool error, const char* text, size_t size) {
  take_notes();
  // Tested only after take_notes, so that an empty piece still brings out waiting notes; catch_up
  // depends on this order.
  if (size == 0) return;
  if (writer_) {
    writer_->write(error, text, size);
    return;
  }
  // Neighbouring pieces for the same stream are joined; a change of stream starts a new one, which
  // keeps the order in which things were said.
  if (pieces_.empty() || pieces_.back().error != error) pieces_.push_back({error, std::string()});
  pieces_.back().text.append(text, size);
}

void Output::add_formatted(bool error, const char* prefix, const char* format, va_list arguments) {
  // A prefixed text goes through the buffer below instead, so that prefix and text reach the
  // writer as one piece.
  if (writer_ && prefix[0] == '\0') {
    take_notes();
    writer_->write_formatted(error, format, arguments);
    return;
  }
  char line[512];
  const size_t lead = std::strlen(prefix);
  // The prefix must be shorter than `line`. With the 8 characters of "kelpie: ", 503 more fit
  // beside the zero.
  std::memcpy(line, prefix, lead);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(line + lead, sizeof line - lead, format, arguments);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (size_t(length) < sizeof line - lead) {
    add(error, line, lead + size_t(length));
  } else {
    std::string long_line(lead + size_t(length) + 1, '\0');
    std::memcpy(&long_line[0], prefix, lead);
    std::vsnprintf(&long_line[lead], size_t(length) + 1, format, again);
    add(error, long_line.data(), lead + size_t(length));
  }
  va_end(again);
}

void Output::out(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  add_formatted(false, "", format, arguments);
  va_end(arguments);
}

void Output::put(const char* text) { add(false, text, std::strlen(text)); }

void Output::error(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  add_formatted(true, "", format, arguments);
  va_end(arguments);
}

void Output::hint(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  add_formatted(true, "kelpie: ", format, arguments);
  va_end(arguments);
}

void Output::reason(const char* path, int error) {
  RefusedLink link;
  const bool refused = error == ELOOP && refused_link_of(path, &link);
  char host[4096];
  // Without a host path, the path is shown as the caller gave it.
  const char* shown = host_path_of(path, host, int(sizeof host), true) == 0 ? host : path;
  if (!refused) {
    hint("%s: %s\n", shown, std::strerror(error));
    return;
  }
  char owner[96];
  if (link.owner_name[0]) {
    std::snprintf(owner, sizeof owner, "%u (%s)", link.owner, link.owner_name);
  } else {
    std::snprintf(owner, sizeof owner, "%u", link.owner);
  }
  hint("%s: the link %s belongs to user %s, neither the run's user nor root; it is not followed\n", shown, link.link,
       owner);
}

void Output::catch_up() { add(false, "", 0); }

void Output::write_to(OutputWriter& writer) {
  for (const Piece& piece : pieces_) writer.write(piece.error, piece.text.data(), piece.text.size());
  pieces_.clear();
  // clear alone would keep the vector's capacity.
  pieces_.shrink_to_fit();
}
