// Whole maintenance runs on areas a live system leaves behind: the largest
// area the table holds, names and headers that are not what they should be,
// and last-read files of odd lengths.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tests/e2e/e2e.h"

namespace {

class Maintenance : public KelpieRun {
 protected:
  void SetUp() override { make_dir(area_); }
  std::string file(const std::string& name) const { return area_ + "/" + name; }
  std::map<std::string, Bytes> area_bytes() const {
    std::map<std::string, Bytes> bytes;
    for (const std::string& name : list_dir(area_)) bytes[name] = read_bytes(file(name));
    return bytes;
  }

  std::string area_ = dir_ / "area";
};

TEST_F(Maintenance, TheLargestAreaIsRenumberedAndRelinked) {
  // 4499 messages fill every position of a table of 4500; every third one
  // has been sent. 4498 and 4499 form a reply chain.
  std::vector<Bytes> m(4500);
  for (int n = 1; n <= 4499; ++n) {
    MessageFields fields;
    if (n % 3 == 0) fields.attribute = 0x0008;
    if (n == 2) fields.reply_to = 3;  // a deleted message: cleared
    if (n == 4498) fields.next_reply = 4499;
    if (n == 4499) fields.reply_to = 4498;
    m[size_t(n)] = write_message(area_, std::to_string(n) + ".MSG", fields);
  }
  write_bytes(file("LASTREAD"), words({4499, 3, 4, 2, 1, 32767, -32768}));

  RunResult r = run({"-Q", "-M4500", "-S", "-R", "area"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + " not found.....\nChecking:\n", r.out);

  std::vector<std::string> names = list_dir(area_);
  ASSERT_EQ(3001u, names.size());
  // New number k holds the k-th message that was not sent.
  for (int k = 1; k <= 3000; ++k) {
    int old_number = 3 * ((k - 1) / 2) + (k - 1) % 2 + 1;
    Bytes expected = m[size_t(old_number)];
    if (old_number == 2) expected = with_links(expected, 0, 0);
    if (old_number == 4498) expected = with_links(expected, 0, 3000);
    if (old_number == 4499) expected = with_links(expected, 2999, 0);
    ASSERT_EQ(expected, read_bytes(file(std::to_string(k) + ".MSG"))) << k;
  }
  EXPECT_EQ(words({3000, 2, 3, 2, 1, 3000, -32768}), read_bytes(file("LASTREAD")));
}

// Relinking writes only the headers whose words change: one that holds its
// words already, renamed or not, keeps its bytes and its time.
TEST_F(Maintenance, AHeaderThatHoldsItsWordsIsNotWrittenAgain) {
  MessageFields one, two, sent, four;
  one.next_reply = 2;
  two.reply_to = 1;
  two.next_reply = 3;  // a sent message: the link is cleared
  sent.attribute = 0x0008;
  four.reply_to = 1;
  const Bytes m1 = write_message(area_, "1.MSG", one), m2 = write_message(area_, "2.MSG", two);
  write_message(area_, "3.MSG", sent);
  const Bytes m4 = write_message(area_, "4.MSG", four);
  namespace fs = std::filesystem;
  const fs::file_time_type long_ago = fs::file_time_type::clock::now() - std::chrono::hours(9600);
  std::map<std::string, fs::file_time_type> set;  // as the host keeps it
  for (const char* name : {"1.MSG", "2.MSG", "4.MSG"}) {
    fs::last_write_time(file(name), long_ago);
    set[name] = fs::last_write_time(file(name));
  }

  RunResult r = run({"-Q", "-S", "-R", "area"});
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ(m1, read_bytes(file("1.MSG")));
  EXPECT_EQ(with_links(m2, 1, 0), read_bytes(file("2.MSG")));
  EXPECT_EQ(m4, read_bytes(file("3.MSG")));
  EXPECT_EQ(set["1.MSG"], fs::last_write_time(file("1.MSG")));
  EXPECT_NE(set["2.MSG"], fs::last_write_time(file("2.MSG")));
  EXPECT_EQ(set["4.MSG"], fs::last_write_time(file("3.MSG")));
}

TEST_F(Maintenance, OddNamesAndDamagedHeadersAreLeftAlone) {
  std::map<std::string, Bytes> m;
  m["1.MSG"] = write_message(area_, "1.MSG");
  m["2.MSG"] = write_message(area_, "2.MSG", {0, 0, 0x0008, 0, ""});
  m["4.MSG"] = write_message(area_, "4.MSG", {0, 32767, 0, -32768, ""});
  m["6.MSG"] = write_message(area_, "6.MSG", {0, 4, 0, -1, ""});
  m["9.MSG"] = message_bytes({0, 0, 0, 0, ""});  // a header and no text
  write_bytes(file("9.MSG"), m["9.MSG"]);
  // Never read: a header cut short, and names standing for files that do
  // not exist (7.MSG, 0.MSG, 8.MSG).
  std::map<std::string, Bytes> untouched;
  untouched["5.MSG"] = Bytes(m["1.MSG"].begin(), m["1.MSG"].begin() + 189);
  write_bytes(file("5.MSG"), untouched["5.MSG"]);
  for (const char* name : {" 7.MSG", "-0.MSG", "+8.MSG", "NOTE.MSG"}) untouched[name] = write_message(area_, name);
  write_bytes(file("LASTREAD"), words({9, 5, 2}));

  RunResult r = run({"-S", "-R", "area"});
  EXPECT_EQ(0, r.exit_code);
  const std::string tail =
      "Checking:\n"
      "Max message number found: 9\n"
      "Number of messages found: 10\n"
      "Sorting message array...\n"
      "Marking messages that have been sent........\n"
      "Counting messages to be killed....\n"
      "Killing 1 messages....\n"
      "Renumbering & Relinking Messages........\n"
      "Updating AREA\\LASTREAD:\n"
      " 9 ->4\n"
      " 5 ->2\n"
      " 2 ->1\n";
  EXPECT_EQ(tail, last_bytes(r.out, tail.size()));

  std::map<std::string, Bytes> expected = untouched;
  expected["1.MSG"] = m["1.MSG"];
  expected["2.MSG"] = with_links(m["4.MSG"], 0, -32768);  // a reply to no message is cleared
  expected["3.MSG"] = with_links(m["6.MSG"], 2, -1);
  expected["4.MSG"] = m["9.MSG"];
  expected["LASTREAD"] = words({4, 2, 1});
  EXPECT_EQ(expected, area_bytes());
}

TEST_F(Maintenance, ANameThatWrapsOntoAnotherNumberStopsTheRenumbering) {
  write_message(area_, "1.MSG");
  write_message(area_, "65537.MSG");  // the low 16 bits say 1
  write_message(area_, "3.MSG");
  write_bytes(file("LASTREAD"), words({3}));
  std::map<std::string, Bytes> before = area_bytes();
  RunResult r = run({"-Q", "-R", "area"});
  EXPECT_EQ(9, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + " not found.....\nChecking:\n"
                "Renumbering skipped: message number 1 is held by two files\n",
            r.out);
  EXPECT_EQ(before, area_bytes());
}

TEST_F(Maintenance, LastReadFilesOfOddLengths) {
  make_dir(path("sys"));
  Bytes record(512, 0);
  std::string directory = "AREA";
  std::copy(directory.begin(), directory.end(), record.begin() + 386);
  write_bytes(path("sys/SYSTEM0C.DAT"), record);
  write_message(area_, "1.MSG");
  Bytes three = write_message(area_, "3.MSG");
  Bytes lastread = words({3, 1});
  lastread.push_back(0x7F);  // an odd last byte
  write_bytes(file("LASTREAD"), lastread);
  Bytes users(1024, 0);
  std::string name = "Ann";
  std::copy(name.begin(), name.end(), users.begin());
  put_i16(&users[256 + 2 * 12], 3);
  Bytes piece(500, 0x33);  // not a whole record
  Bytes user_file = users;
  user_file.insert(user_file.end(), piece.begin(), piece.end());
  write_bytes(path("USER.DAT"), user_file);

  RunResult r = run({"-V", "-R", "-O", "sys", "12"});
  EXPECT_EQ(0, r.exit_code);
  const std::string tail =
      "Renumbering & Relinking Messages........\n"
      "\r    3 ->     2\n"
      "Updating AREA\\LASTREAD:\n"
      " 3 ->2\n"
      " 1 ->1\n"
      "Updating USER records..........\n"
      "\r    3 ->     2: (1) Ann" + std::string(37, ' ') + "\n";
  EXPECT_EQ(tail, last_bytes(r.out, tail.size()));
  Bytes lastread_after = words({2, 1});
  lastread_after.push_back(0x7F);
  EXPECT_EQ(lastread_after, read_bytes(file("LASTREAD")));
  put_i16(&user_file[256 + 2 * 12], 2);
  EXPECT_EQ(user_file, read_bytes(path("USER.DAT")));
  EXPECT_EQ(three, read_bytes(file("2.MSG")));
}

}  // namespace
