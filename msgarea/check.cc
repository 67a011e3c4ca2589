// The check of an area's message files: each *.MSG file is opened once and
// its header read, whatever is wrong with it or with the others, and the
// defects come back as findings in ascending order of message number.
#include "msgarea/check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "msgarea/msgarea.h"
#include "platform/ascii.h"
#include "platform/platform.h"

namespace {

constexpr int kNumbers = 32768;  // message numbers are signed words

// One *.MSG file of the directory.
struct MessageFile {
  std::string name;  // as on disk
  long value = -1;   // the number its name stands for; -1 for none
  bool read = false;    // a whole header was read
  int16_t reply_to = 0;
  int16_t next_reply = 0;
  FileIdentity file;
};

// The number of a name made of decimal digits alone before ".MSG", capped
// above every message number; -1 for any other name.
long name_value(const std::string& name) {
  const size_t stem = name.size() >= 4 ? name.size() - 4 : 0;
  if (stem == 0) return -1;
  long value = 0;
  for (size_t i = 0; i < stem; ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return -1;
    if (value < 100000) value = value * 10 + (c - '0');
  }
  return value;
}

// How closely a name is the one the program forms for the number, as the
// host finds that name: 2 spelled so, 1 in another letter case, 0 not.
int canonical_score(const std::string& name, long value) {
  char formed[16];
  std::snprintf(formed, sizeof formed, "%ld.MSG", value);
  if (name == formed) return 2;
  if (name.size() != std::strlen(formed)) return 0;
  for (size_t i = 0; i < name.size(); ++i)
    if (upper_ascii(name[i]) != formed[i]) return 0;
  return 1;
}

bool canonical_name(const std::string& name, long value) { return canonical_score(name, value) > 0; }

// Reads up to a header's bytes: the count read (less than a header only at
// the end of the file), or -1.
long read_header(const std::string& path, uint8_t* bytes, FileIdentity* file) {
  int handle = open_identified_file(path.c_str(), OpenMode::read, file);
  if (handle < 0) return -1;
  long done = 0;
  while (done < kHeaderSize) {
    long got = read_file(handle, bytes + done, kHeaderSize - done);
    if (got < 0) {
      const int error = errno;
      close_file(handle);
      errno = error;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  close_file(handle);
  return done;
}

std::string text(const char* format, long a, long b = 0) {
  char out[160];
  std::snprintf(out, sizeof out, format, a, b);
  return out;
}

// A finding on the file of one message, with the order it sorts in.
struct Ordered {
  long key;
  Finding finding;
};

}  // namespace

void check_message_area(const RunSettings& s, AreaCheck* check) {
  std::vector<MessageFile> files;
  char pattern[kMessagePathSize];
  DirSearch search;
  int length = std::snprintf(pattern, sizeof pattern, "%s*.MSG", s.message_path);
  if (length < 0 || size_t(length) >= sizeof pattern || start_search(pattern, &search) != 0) {
    check->directory_unreadable = true;
    return;
  }
  char name[256];
  int found;
  while ((found = next_search(&search, name, int(sizeof name))) == 1) {
    MessageFile f;
    f.name = name;
    f.value = name_value(f.name);
    files.push_back(f);
  }
  end_search(&search);
  if (found < 0) {
    check->directory_unreadable = true;
    return;
  }
  check->found = int(files.size());

  std::vector<Ordered> ordered;
  // Per number, the file of it that the run reads, and how many there are.
  std::vector<int32_t> chosen(kNumbers, -1);
  std::vector<uint8_t> count(kNumbers, 0);
  std::vector<bool> exists(kNumbers, false);
  for (size_t k = 0; k < files.size(); ++k) {
    MessageFile& f = files[k];
    if (f.value <= 0) {
      // After every numbered file, in the order of their names.
      ordered.push_back({kNumbers + 1, {"bad-name", f.name, "name stands for no message number"}});
      continue;
    }
    if (f.value > s.max_messages)
      ordered.push_back({f.value, {"over-maximum", f.name,
                                   "message number " + f.name.substr(0, f.name.size() - 4) +
                                       text(" is above the maximum of %ld", s.max_messages)}});
    if (f.value >= kNumbers) continue;  // no word holds it: no link or pointer can name it
    const int16_t number = int16_t(f.value);
    exists[size_t(number)] = true;
    check->highest = std::max(check->highest, number);
    uint8_t bytes[kHeaderSize];
    const long got = read_header(std::string(s.message_path) + f.name, bytes, &f.file);
    if (got < 0) {
      check->unread.push_back({std::string(s.message_path) + f.name, errno});
    } else if (got < kHeaderSize) {
      ordered.push_back({f.value, {"short-header", f.name,
                                   text("holds %ld bytes, less than the %ld-byte header", got, kHeaderSize)}});
    } else {
      MessageHeader header;
      decode_message_header(bytes, &header);
      f.read = true;
      f.reply_to = header.replyTo;
      f.next_reply = header.nextReply;
    }
    // The program opens the name it forms, which the host finds as spelled,
    // else in any letter case, the first of several in byte order; among
    // files of one number that is the message, else the first in byte order.
    int32_t& first = chosen[size_t(number)];
    if (first < 0) {
      first = int32_t(k);
    } else {
      const MessageFile& held = files[size_t(first)];
      const int have = canonical_score(held.name, f.value), score = canonical_score(f.name, f.value);
      if (score > have || (score == have && f.name < held.name)) first = int32_t(k);
    }
    if (count[size_t(number)] < 255) ++count[size_t(number)];
  }

  // Each other file of a number beside the one it names, in name order.
  for (const MessageFile& f : files) {
    if (f.value <= 0 || f.value >= kNumbers || count[size_t(f.value)] < 2) continue;
    const MessageFile& named = files[size_t(chosen[size_t(f.value)])];
    if (&named == &f) continue;
    ordered.push_back({f.value, {"duplicate-number", named.name,
                                 "and " + f.name + text(" both stand for message %ld", f.value)}});
  }

  for (int n = 1; n < kNumbers; ++n) {
    if (chosen[size_t(n)] < 0) continue;
    const MessageFile& f = files[size_t(chosen[size_t(n)])];
    if (!f.read) continue;
    const bool mendable = count[size_t(n)] == 1 && canonical_name(f.name, n);
    check->messages.push_back({int16_t(n), f.reply_to, f.next_reply, f.file, mendable});
  }
  // The fields of every file read, a duplicate's too.
  for (const MessageFile& f : files) {
    if (!f.read) continue;
    const bool mendable = f.value < kNumbers && count[size_t(f.value)] == 1 && canonical_name(f.name, f.value);
    auto dangling = [&](int16_t field, const char* keyword, const char* format, Finding::Mend mend) {
      if (field <= 0 || exists[size_t(field)]) return;
      Finding finding{keyword, f.name, text(format, field)};
      if (mendable) {
        finding.mend = mend;
        finding.number = int16_t(f.value);
      }
      ordered.push_back({f.value, finding});
    };
    dangling(f.reply_to, "dangling-reply", "reply field names %ld, which is no message", Finding::Mend::reply_to);
    dangling(f.next_reply, "dangling-next", "next-reply field names %ld, which is no message",
             Finding::Mend::next_reply);
  }

  // Reply fields in a circle: each message has one reply field, so every
  // walk along them ends at a message without one or runs into a circle.
  std::vector<int16_t> reply(kNumbers, 0);
  for (const CheckedMessage& m : check->messages)
    if (m.reply_to > 0) reply[size_t(m.number)] = m.reply_to;
  std::vector<bool> has_header(kNumbers, false);
  for (const CheckedMessage& m : check->messages) has_header[size_t(m.number)] = true;
  std::vector<uint32_t> walk(kNumbers, 0);  // the walk that first reached a number
  uint32_t walks = 0;
  for (const CheckedMessage& start : check->messages) {
    if (walk[size_t(start.number)] != 0) continue;
    ++walks;
    int n = start.number;
    while (n > 0 && has_header[size_t(n)] && walk[size_t(n)] == 0) {
      walk[size_t(n)] = walks;
      n = reply[size_t(n)];
    }
    if (n <= 0 || !has_header[size_t(n)] || walk[size_t(n)] != walks) continue;
    // n is on a circle this walk closed.
    std::vector<int> circle;
    int m = n;
    do {
      circle.push_back(m);
      m = reply[size_t(m)];
    } while (m != n);
    std::rotate(circle.begin(), std::min_element(circle.begin(), circle.end()), circle.end());
    std::string detail = "reply fields go round in a circle:";
    for (int member : circle) detail += " " + std::to_string(member) + " ->";
    detail += " " + std::to_string(circle.front());
    const int top = *std::max_element(circle.begin(), circle.end());
    const auto held = std::lower_bound(check->messages.begin(), check->messages.end(), top,
                                       [](const CheckedMessage& c, int number) { return c.number < number; });
    Finding finding{"reply-loop", files[size_t(chosen[size_t(top)])].name, detail};
    if (held->mendable) {
      finding.mend = Finding::Mend::reply_to;
      finding.number = int16_t(top);
    }
    ordered.push_back({top, finding});
  }

  if ((s.params.option_flags & kFlagEchomail) && !exists[1])
    check->findings.push_back({"echomail-no-1", s.message_path, "echomail area without message 1"});
  std::stable_sort(ordered.begin(), ordered.end(), [&](const Ordered& a, const Ordered& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.key > kNumbers) return a.finding.file < b.finding.file;
    // A number's own findings in a fixed order, whatever the directory's.
    const int c = std::strcmp(a.finding.keyword, b.finding.keyword);
    return c != 0 ? c < 0 : a.finding.detail < b.finding.detail;
  });
  for (Ordered& o : ordered) check->findings.push_back(std::move(o.finding));
}

Plan plan_repair(const AreaCheck& check) {
  Plan plan;
  plan.renumber = true;
  plan.positions.resize(size_t(check.highest));
  for (size_t p = 0; p < plan.positions.size(); ++p) {
    PlannedMessage& m = plan.positions[p];
    m.old_number = m.new_number = int16_t(p + 1);
  }
  for (const CheckedMessage& c : check.messages) {
    PlannedMessage& m = plan.positions[size_t(c.number - 1)];
    m.reply_to = c.reply_to;
    m.next_reply = c.next_reply;
    m.file = c.file;
  }
  for (const Finding& f : check.findings) {
    switch (f.mend) {
      case Finding::Mend::none: break;
      case Finding::Mend::reply_to:
      case Finding::Mend::next_reply: {
        PlannedMessage& m = plan.positions[size_t(f.number - 1)];
        (f.mend == Finding::Mend::reply_to ? m.reply_to : m.next_reply) = 0;
        m.flags |= kPlanRewrite | kPlanHasFile;
        break;
      }
      case Finding::Mend::lastread:
      case Finding::Mend::user:
      case Finding::Mend::lread: plan.flags |= kPlanPointers | kPlanClamp; break;
    }
  }
  return plan;
}
