// A release 1.20 system on disk for whole runs under faults and interruptions:
// an area found through NUMBER.MDX and SYSMSG.DAT, messages with reply chains
// (some sent, so -S marks them), LASTREAD, USER.DAT and LREAD.DAT; and the
// checks that nothing in it was lost.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_kelpie.h"
#include "tests/support/test_support.h"

struct SceneShape {
  int highest = 12;       // messages 1..highest, less the holes
  int hole_every = 5;     // multiples are missing; 0: none
  int sent_every = 3;     // multiples carry the sent attribute; 0: none
  bool echomail = false;  // message 1 stays, with its links rewritten
  int lastread_words = 14;
  int users = 30;         // more than one batch of 24
  int lread_records = 12;
  bool lread = true;      // write an LREAD.DAT
  bool far = true;        // two more messages far above: 400 and 401, a reply to it
};

// The area's number in the system files; below 256, so USER.DAT has its word.
constexpr int kSceneArea = 7;

class AreaScene {
 public:
  explicit AreaScene(const SceneShape& shape = {});

  // The run: renumber, kill the sent ones, through the release 1.20 files.
  std::vector<std::string> args(bool quiet = false) const;
  RunOptions options() const;

  std::string area_file(const std::string& name) const { return area_ + "/" + name; }
  std::string root_file(const std::string& name) const { return dir_ / name; }
  const std::string& area() const { return area_; }
  // Every file under the scene's root, by its path there.
  Tree files() const { return files_under(dir_.path()); }

  // The message path as the program prints it.
  static std::string message_path() { return "AREA\\"; }

  // Message file bytes by body text (each body is unique), and the bodies
  // of the messages that -S marks.
  std::map<std::string, Bytes> originals;
  std::set<std::string> marked;
  Bytes lastread, users, lread;
  bool had_lread = false;  // an LREAD.DAT was written

 private:
  TempDir dir_;
  std::string area_;
};

// What is in the area now: body text -> how many files hold it. Files whose
// body is unknown, or whose header differs from the original in more than the
// two reply words, are listed in `strangers`.
struct AreaContents {
  std::map<std::string, int> count;
  std::vector<std::string> strangers;
  std::map<std::string, Bytes> by_name;  // every file of the area directory
};
AreaContents read_area(const AreaScene& scene);

// Every message present and not marked is there exactly once, every marked
// one at most once, and no file is a stranger.
void expect_no_message_lost(const AreaScene& scene, const AreaContents& now);

// The pointer files after a run: LASTREAD and USER.DAT keep their length and
// every byte but the pointers, LREAD.DAT is whole or LREAD.OLD still holds the
// old pointers. With `reference` (the files after an unfaulted run), each
// LASTREAD and USER.DAT pointer is its old or its remapped value, and
// LREAD.DAT is the old or the rebuilt one.
struct PointerFiles {
  bool has_lastread = false, has_users = false, has_lread = false, has_lread_old = false;
  Bytes lastread, users, lread, lread_old;
};
PointerFiles read_pointer_files(const AreaScene& scene);
// `words` false checks LREAD.DAT against the reference but not the single
// pointers (an interrupted run may have left a pointer half written).
void expect_pointer_files_sound(const AreaScene& scene, const PointerFiles& now, const PointerFiles* reference,
                                bool words = true);
