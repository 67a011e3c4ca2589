// The three pointer files in a dry run: everything is read and mapped as in a
// real run, nothing is written, and one line tells what the update would do.
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/area_run.h"
#include "core/changes.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "msgarea/msgarea.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/support/area_run_fixture.h"
#include "tests/support/test_support.h"

namespace {


Bytes words(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(unsigned(v) >> 8));
  }
  return bytes;
}

Bytes lread_record(uint16_t first, uint16_t second) {
  Bytes record = {'K', 'E', 'E', 'P', 0, 0, 0, 0};
  put_i16(&record[4], first);
  put_i16(&record[6], second);
  return record;
}

// Messages 3, 5, 9 and 12 renumbered to 1 to 4; the message directory and
// the current directory are one temp directory.
class DryPointerFiles : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_settings();
    clear_faults();
    run_settings.dry_run = true;
    std::string path = dir_.path() + "\\";
    ASSERT_LT(path.size(), sizeof run_settings.message_path);
    std::strcpy(run_settings.message_path, path.c_str());
    message_path_ = path;
    ASSERT_NE(nullptr, getcwd(cwd_, sizeof cwd_));
    ASSERT_EQ(0, chdir(dir_.path().c_str()));
    int position = 1;
    for (int old_number : {3, 5, 9, 12}) {
      MessageEntry& e = entries_[size_t(position)];
      e.state = kPresent;
      e.old_number = int16_t(old_number);
      e.new_number = int16_t(position++);
    }
  }
  void TearDown() override {
    clear_faults();
    ASSERT_EQ(0, chdir(cwd_));
    reset_run_settings();
  }

  template <typename Update>
  std::string output_of(Update update) {
    testing::internal::CaptureStdout();
    update();
    return testing::internal::GetCapturedStdout();
  }
  std::vector<Bytes> contents() const {
    std::vector<Bytes> all;
    for (const std::string& name : list_dir(dir_.path())) all.push_back(read_bytes(dir_ / name));
    return all;
  }

  TempDir dir_;
  std::string message_path_;
  char cwd_[PATH_MAX];
  std::vector<MessageEntry> entries_ = std::vector<MessageEntry>(120);
  MessageTable table_{entries_.data(), 120};
};

TEST_F(DryPointerFiles, LastreadCountsThePointersItWouldRemap) {
  write_bytes(dir_ / "LASTREAD", words({12, 0, 4, -3, 1, 11}));
  EXPECT_EQ("Updating " + message_path_ + "LASTREAD:\n 12 ->4\n 4 ->1\n 1 ->0\n 11 ->3\n" +
                "Would update " + message_path_ + "LASTREAD: 4 of 4 pointers change\n",
            output_of([&] { update_lastread_file(area_run(), &table_, 4); }));
  EXPECT_EQ(words({12, 0, 4, -3, 1, 11}), read_bytes(dir_ / "LASTREAD"));

  std::remove((dir_ / "LASTREAD").c_str());
  EXPECT_EQ("", output_of([&] { update_lastread_file(area_run(), &table_, 4); }));
}

TEST_F(DryPointerFiles, UserFileCountsTheWordsOfTheArea) {
  Bytes users(3 * 1024 + 100, 0);  // three records and a piece
  put_i16(&users[256 + 2 * 7], 12);
  put_i16(&users[1024 + 256 + 2 * 7], 0);
  put_i16(&users[2048 + 256 + 2 * 7], 1);  // below every message: becomes 1
  write_bytes(dir_ / "USER.DAT", users);
  EXPECT_EQ("Updating USER records..........\n\nWould update USER.DAT: 1 of 2 pointers change\n",
            output_of([&] { update_user_file(area_run(), &table_, 4, 7); }));
  EXPECT_EQ(users, read_bytes(dir_ / "USER.DAT"));

  std::remove((dir_ / "USER.DAT").c_str());
  EXPECT_EQ("\nCouldn't find USER.DAT!!\n", output_of([&] { update_user_file(area_run(), &table_, 4, 7); }));
}

TEST_F(DryPointerFiles, LreadCountsTheRecordsKeptAndDropped) {
  const std::string rebuild = "Would rebuild " + message_path_ + "LREAD.DAT: ";
  Bytes lread;
  for (Bytes r : {lread_record(12, 3), lread_record(4, 4), lread_record(5, 11), lread_record(0, 0),
                  lread_record(0, 9), lread_record(40000, 6)})
    lread.insert(lread.end(), r.begin(), r.end());
  lread.push_back('Z');  // a piece of a record is no record
  write_bytes(dir_ / "lread.dat", lread);
  write_text(dir_ / "LREAD.OLD", "stale");
  std::vector<Bytes> before = contents();
  EXPECT_EQ("Would delete " + message_path_ + "LREAD.OLD\n" + rebuild + "4 records kept, 2 dropped\n",
            output_of([&] { update_lread_file(area_run(), &table_, 4); }));
  EXPECT_EQ((std::vector<std::string>{"LREAD.OLD", "lread.dat"}), list_dir(dir_.path()));
  EXPECT_EQ(before, contents());

  // A record that cannot be read ends a real rebuild with its undoing.
  arm_fault(HostCall::read, 1, EIO);  // the records are read in one batch
  EXPECT_EQ("Would delete " + message_path_ + "LREAD.OLD\nCan't write " + message_path_ + "LREAD.DAT\n",
            output_of([&] { update_lread_file(area_run(), &table_, 4); }));
  clear_faults();
  EXPECT_EQ(before, contents());

  // Without an LREAD.DAT a real run leaves an empty one.
  std::remove((dir_ / "lread.dat").c_str());
  std::remove((dir_ / "LREAD.OLD").c_str());
  EXPECT_EQ(rebuild + "0 records kept, 0 dropped\n", output_of([&] { update_lread_file(area_run(), &table_, 4); }));
  EXPECT_EQ(std::vector<std::string>{}, list_dir(dir_.path()));
}

}  // namespace
