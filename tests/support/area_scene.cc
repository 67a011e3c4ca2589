// The release 1.20 scene for fault and interruption runs; see area_scene.h.
#include "tests/support/area_scene.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/bytes.h"
#include "tests/support/index_writer.h"

namespace {

// Builds a small message system on disk from a SceneShape and keeps in memory the bytes it wrote.
// After a run, the readers load the area and the pointer files again, and the checks compare them
// with those bytes. Messages are recognised by their body text, since a run may change their file
// names and reply links. The pointer checks can also take the files of an unfaulted run, which
// supply the remapped values.
constexpr int kHeader = 190;
constexpr long kSysmsgOffset = 284;  // two records' worth of other bytes first

// SYSMSG.DAT with the area's record at kSysmsgOffset, naming "AREA".
Bytes sysmsg_file(bool echomail) {
  const std::string directory = "AREA";
  // With the four letters of AREA this is 284 + 142 + 4 = 430 bytes. The 0xEE filler makes a
  // record read from a wrong offset differ from the zeroed one.
  Bytes file(size_t(kSysmsgOffset) + 142 + directory.size(), 0xEE);
  uint8_t* record = &file[size_t(kSysmsgOffset)];
  std::fill(record, record + 142, 0);
  put_i16(record + 94, echomail ? 0x0020 : 0);
  record[118] = uint8_t(directory.size());
  std::copy(directory.begin(), directory.end(), record + 142);
  return file;
}

// The number makes each body unique, which lets it serve as the key of originals, marked and
// count.
std::string body_of(int number) {
  return "Body of message " + std::to_string(number) + ", kept apart from every other.\r\n";
}

// A pointer value for slot i, spread over the area and a little beyond; every
// sixth far beyond, so that both bytes of a pointer change.
int pointer_for(int i, int highest) { return i % 6 == 5 ? 300 + highest + i : (i * 7 + 3) % (highest + 4); }

}  // namespace

AreaScene::AreaScene(const SceneShape& shape) : area_(dir_ / "AREA") {
  make_dir(area_);
  make_dir(dir_ / "sys");
  // Area 7 becomes the key 00007, which leads to offset 284. The keys ascend but the offsets do
  // not, so an entry's position says nothing about its record.
  write_index(dir_ / "sys/NUMBER.MDX",
              {{"00003", 0}, {"0000" + std::to_string(kSceneArea), int32_t(kSysmsgOffset)}, {"00300", 142}});
  write_bytes(dir_ / "sys/SYSMSG.DAT", sysmsg_file(shape.echomail));

  std::vector<int> numbers;
  // Message 1 is kept whatever hole_every says. With the default shape the numbers are 1 to 4, 6
  // to 9, 11 and 12, then 400 and 401.
  for (int n = 1; n <= shape.highest; ++n)
    if (n == 1 || shape.hole_every == 0 || n % shape.hole_every != 0) numbers.push_back(n);
  // Numbers above 255, so that renumbering changes both bytes of a link.
  if (shape.far) numbers.insert(numbers.end(), {400, 401});
  for (size_t i = 0; i < numbers.size(); ++i) {
    int n = numbers[i];
    MessageFields fields;
    fields.text = body_of(n);
    // Chains that cross holes and deleted messages: each names the one before
    // and the one after it, and every fourth also answers message 1.
    if (i > 0) fields.reply_to = int16_t(numbers[i - 1]);
    if (i + 1 < numbers.size()) fields.next_reply = int16_t(numbers[i + 1]);
    // This replaces the link to the message before: by default 4, 8, 12 and 400 answer message 1,
    // while their next_reply stays.
    if (n % 4 == 0) fields.reply_to = 1;
    // Message 1 is never sent. By default 3, 6, 9 and 12 are, so those four bodies end up in
    // marked.
    bool sent = n != 1 && shape.sent_every > 0 && n % shape.sent_every == 0;
    if (sent) fields.attribute = 0x0008;
    originals[fields.text] = write_message(area_, std::to_string(n) + ".MSG", fields);
    if (sent) marked.insert(fields.text);
  }

  for (int i = 0; i < shape.lastread_words; ++i) {
    int v = i == 0 ? 0 : i == 1 ? -2 : pointer_for(i, shape.highest);
    lastread.push_back(uint8_t(v));
    // Low byte first: -2 is stored as FE FF and 317 as 3D 01. The cast to unsigned comes before
    // the shift because v can be negative.
    lastread.push_back(uint8_t(unsigned(v) >> 8));
  }
  write_bytes(area_file("LASTREAD"), lastread);

  for (int u = 0; u < shape.users; ++u) {
    Bytes record(1024, 0);
    std::string name = "User " + std::to_string(u);
    std::copy(name.begin(), name.end(), record.begin());
    for (int k = 0; k < 256; ++k) put_i16(&record[256 + 2 * size_t(k)], (u + k) % 50);  // other areas: noise to keep
    // Overwrites the noise in the area's own word, at 256 + 2 * 7 = 270. Every fifth user has 0
    // there; user 3 gets 300 + 12 + 5 = 317 in the default shape.
    put_i16(&record[256 + 2 * kSceneArea], u % 5 == 0 ? 0 : pointer_for(u + 2, shape.highest));
    // Marks the record with its user's number far from the pointers, so records written back in
    // the wrong place show up.
    record[1000] = uint8_t(u);
    users.insert(users.end(), record.begin(), record.end());
  }
  write_bytes(dir_ / "USER.DAT", users);

  if (shape.lread) {
    for (int r = 0; r < shape.lread_records; ++r) {
      uint8_t record[8];
      put_i32(record, int32_t(0x10203000 + r));
      // Each record is 8 bytes: a 4-byte value that differs per record, then two pointers, the
      // second 0 in every third record.
      put_i16(record + 4, pointer_for(r + 1, shape.highest));
      put_i16(record + 6, r % 3 == 0 ? 0 : pointer_for(r + 5, shape.highest));
      lread.insert(lread.end(), record, record + 8);
    }
    write_bytes(area_file("LREAD.DAT"), lread);
    had_lread = true;
  }
}

std::vector<std::string> AreaScene::args(bool quiet) const {
  // "sys" is relative to the scene's root, so these arguments belong with options(), which sets
  // that root as the working directory.
  std::vector<std::string> a = {"-2", "-R", "-S", "-O", "sys", std::to_string(kSceneArea)};
  if (quiet) a.insert(a.begin(), "-Q");
  return a;
}

RunOptions AreaScene::options() const {
  RunOptions o;
  o.cwd = dir_.path();
  return o;
}

namespace {

bool is_message_name(const std::string& name) {
  // The shortest name accepted has one character before the extension, as in 1.MSG.
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".MSG";
}

// Zeroes the two reply words, at 184 and 188, in its own copy, so that messages differing only in
// their links compare equal. Anything shorter than a header is returned as it came.
Bytes without_links(Bytes bytes) {
  if (bytes.size() >= size_t(kHeader)) {
    put_i16(&bytes[184], 0);
    put_i16(&bytes[188], 0);
  }
  return bytes;
}

}  // namespace

AreaContents read_area(const AreaScene& scene) {
  AreaContents now;
  for (const std::string& name : list_dir(scene.area())) {
    Bytes bytes = read_bytes(scene.area_file(name));
    now.by_name[name] = bytes;
    if (!is_message_name(name)) continue;
    // A file cut down to its header or less gets an empty body, which matches no original, and so
    // is listed as a stranger.
    std::string body = bytes.size() > size_t(kHeader) ? std::string(bytes.begin() + kHeader, bytes.end()) : "";
    auto original = scene.originals.find(body);
    if (original == scene.originals.end() || without_links(original->second) != without_links(bytes)) {
      now.strangers.push_back(name);
      continue;
    }
    ++now.count[body];
  }
  return now;
}

void expect_no_message_lost(const AreaScene& scene, const AreaContents& now) {
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(now.strangers.empty()) << "first stranger: " << now.strangers.front();
  int lost = 0, doubled = 0;
  for (const auto& [body, bytes] : scene.originals) {
    auto found = now.count.find(body);
    int copies = found == now.count.end() ? 0 : found->second;
    bool is_marked = scene.marked.count(body) != 0;
    // Only the first lost message is named, but all are counted for the total below. A marked
    // message may be missing, since the run is meant to kill it.
    if (!is_marked && copies == 0 && lost++ == 0) ADD_FAILURE() << "lost: " << body;
    if (copies > 1 && doubled++ == 0) ADD_FAILURE() << copies << " copies of " << body;
  }
  EXPECT_EQ(0, lost);
  EXPECT_EQ(0, doubled);
}

PointerFiles read_pointer_files(const AreaScene& scene) {
  PointerFiles f;
  // For a missing file the bytes stay empty and the flag stays false, which tells it apart from an
  // empty file.
  auto take = [](const std::string& path, bool* has, Bytes* bytes) {
    *has = file_exists(path);
    if (*has) *bytes = read_bytes(path);
  };
  take(scene.area_file("LASTREAD"), &f.has_lastread, &f.lastread);
  take(scene.root_file("USER.DAT"), &f.has_users, &f.users);
  take(scene.area_file("LREAD.DAT"), &f.has_lread, &f.lread);
  take(scene.area_file("LREAD.OLD"), &f.has_lread_old, &f.lread_old);
  return f;
}

void expect_pointer_files_sound(const AreaScene& scene, const PointerFiles& now, const PointerFiles* reference,
                                bool words) {
  ASSERT_TRUE(now.has_lastread) << "LASTREAD gone";
  // The sizes are asserted before any byte is compared, because the loops below index the scene's
  // bytes by positions in the new files.
  ASSERT_EQ(scene.lastread.size(), now.lastread.size()) << "LASTREAD truncated";
  ASSERT_TRUE(now.has_users) << "USER.DAT gone";
  ASSERT_EQ(scene.users.size(), now.users.size()) << "USER.DAT truncated";
  const size_t word = size_t(256 + 2 * kSceneArea);
  for (size_t at = 0; at < now.users.size(); ++at) {
    size_t in_record = at % 1024;
    // Bytes 270 and 271 of each 1024-byte record hold the area's pointer, the only part of
    // USER.DAT a run may change.
    if (in_record == word || in_record == word + 1) continue;
    ASSERT_EQ(scene.users[at], now.users[at]) << "USER.DAT byte " << at << " changed";
  }
  // The reference is indexed by the same positions, so it must come from a run of a scene of the
  // same shape.
  if (reference && words) {
    for (size_t at = 0; at + 1 < now.lastread.size(); at += 2) {
      Bytes w(now.lastread.begin() + long(at), now.lastread.begin() + long(at) + 2);
      Bytes old_w(scene.lastread.begin() + long(at), scene.lastread.begin() + long(at) + 2);
      Bytes new_w(reference->lastread.begin() + long(at), reference->lastread.begin() + long(at) + 2);
      // The word is compared as a whole: if 3D 01 was to become 09 00, a mix such as 09 01 matches
      // neither and fails.
      EXPECT_TRUE(w == old_w || w == new_w) << "LASTREAD word " << at / 2 << " scrambled";
    }
    for (size_t at = word; at + 1 < now.users.size(); at += 1024) {
      uint16_t v = get_u16(&now.users[at]);
      EXPECT_TRUE(v == get_u16(&scene.users[at]) || v == get_u16(&reference->users[at]))
          << "USER.DAT record " << at / 1024 << " scrambled";
    }
  }
  // LREAD.OLD, when there is one, is the old file whole.
  if (now.has_lread_old) {
    EXPECT_EQ(scene.lread, now.lread_old) << "LREAD.OLD is not the old LREAD.DAT";
  }
  bool lread_whole = now.has_lread && (now.lread == scene.lread || (reference && now.lread == reference->lread));
  if (!reference && now.has_lread && !now.has_lread_old) {
    // Without a reference, a whole rebuilt file is one of whole records.
    lread_whole = now.lread.size() % 8 == 0;
  }
  // Without an LREAD.DAT to begin with, a rebuild undone leaves none.
  bool untouched = !scene.had_lread && !now.has_lread;
  // One of three states must hold: a whole LREAD.DAT, an LREAD.OLD to recover from, or no
  // LREAD.DAT before or after.
  EXPECT_TRUE(lread_whole || now.has_lread_old || untouched) << "LREAD.DAT incomplete and no LREAD.OLD";
}
