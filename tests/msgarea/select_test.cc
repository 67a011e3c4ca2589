// The deletion rules, the cut-off date and the count, on tables in memory.
#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <string>
#include <vector>

#include "core/kelpie.h"
#include "msgarea/msgarea.h"
#include "tests/support/area_run_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Checks how the deletion rules turn present entries into marked ones, on tables built in memory
// without message files. Tables are written and compared as strings of state digits: 0 is absent,
// 1 marked and 2 present. Each rule takes the entries and the last position and changes states in
// place. select_for_deletion runs the rules that the option flags choose, and count_marked then
// totals the marks, first sparing message 1 in an echomail area. The settings are global and the
// tests change them, so they are reset before each one.
class SelectTest : public testing::Test {
 protected:
  void SetUp() override { reset_run_settings(); }
};

// A table from a string of states, one digit per position from 1; old
// numbers are the positions, absent entries carry 0.
std::vector<MessageEntry> table_of(const std::string& states) {
  // One entry more than there are digits, because position 0 holds no message. An empty string
  // therefore still gives a valid table with a last position of 0.
  std::vector<MessageEntry> entry(states.size() + 1);
  for (size_t i = 0; i < states.size(); ++i) {
    MessageEntry& e = entry[i + 1];
    e.state = int16_t(states[i] - '0');
    e.old_number = e.state == kAbsent ? 0 : int16_t(i + 1);
  }
  return entry;
}

std::string states_of(const std::vector<MessageEntry>& entry) {
  std::string states;
  for (size_t i = 1; i < entry.size(); ++i) states += char('0' + entry[i].state);
  return states;
}

TEST_F(SelectTest, SentAndReceivedRulesTestTheirBit) {
  auto entry = table_of("22220");
  entry[1].attribute = kAttributeSent;
  entry[2].attribute = kAttributeReceived;
  entry[3].attribute = kAttributeSent | kAttributeReceived;
  entry[4].attribute = 0x0103;  // neither bit
  // Each rule works on its own copy, so the marks of the first cannot hide what the second does.
  // Position 3 has both bits and is marked by either.
  auto sent = entry;
  mark_sent(sent.data(), 5);
  EXPECT_EQ("12120", states_of(sent));
  auto received = entry;
  mark_received(received.data(), 5);
  EXPECT_EQ("21120", states_of(received));
}

// The comparison is strict: a message dated on the cut-off day itself stays.
TEST_F(SelectTest, AgeRuleMarksWhatIsDatedBeforeTheCutoff) {
  const uint16_t cutoff = dos_date(2000, 1, 1);
  const struct {
    uint16_t date;
    int16_t state;
  } cases[] = {
      {dos_date(1999, 12, 31), kMarked}, {dos_date(2000, 1, 1), kPresent}, {dos_date(2000, 1, 2), kPresent},
      {dos_date(1980, 1, 1), kMarked},   {dos_date(2050, 6, 1), kPresent},  // above 0x7FFF: unsigned order
      // Words that hold no date are never old: 0, month 0, 13 or 15, day 0.
      {0, kPresent},                     {dos_date(1990, 0, 5), kPresent},  {dos_date(1990, 13, 5), kPresent},
      {dos_date(1990, 15, 31), kPresent}, {dos_date(1990, 5, 0), kPresent}, {dos_date(1990, 12, 1), kMarked},
  };
  const int n = int(sizeof cases / sizeof cases[0]);
  std::vector<MessageEntry> entry(size_t(n) + 2);
  for (int i = 0; i < n; ++i) {
    entry[size_t(i) + 1].state = kPresent;
    // The entry holds the date as a signed word, so 2050-06-01, packed as 36033, is stored as
    // -29503. Compared as signed it would fall below the cut-off, 10273, and be marked as old.
    entry[size_t(i) + 1].date = int16_t(cases[i].date);
  }
  // An absent entry (a file that could not be read) has no date word; its
  // 0 is older than the cut-off as ever.
  entry[size_t(n) + 1].state = kAbsent;
  mark_older_than(entry.data(), n + 1, cutoff);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].state, entry[size_t(i) + 1].state);
  }
  // A date word of 0 has opposite results: the present entry above keeps its state, while this
  // absent one is marked.
  EXPECT_EQ(kMarked, entry[size_t(n) + 1].state);
}

TEST_F(SelectTest, KeepEndsMarksBetweenHeadAndTail) {
  const struct {
    const char* name;
    const char* states;
    // The first count is kept from the bottom and the last count from the top, and what lies
    // between is marked. Only present entries use up a count: in "2022222222" with 2 and 2 the
    // head is positions 1 and 3, the tail 9 and 10, and 4 to 8 are marked. A negative count keeps
    // nothing at its end.
    int first, last;
    bool echomail;
    const char* after;
  } cases[] = {
      {"tail walk stops at position F", "2222222222", 8, 5, false, "2222222222"},
      {"F = 0 marks below the tail", "2222222222", 0, 5, false, "1111122222"},
      {"sent message in the tail", "2222222212", 0, 5, false, "1111222212"},
      {"F + L covers the area", "222222", 3, 3, false, "222222"},
      {"L above the present count", "22022", 0, 7, false, "22022"},
      {"absent entries are not counted", "2022222222", 2, 2, false, "2021111122"},
      {"echomail keeps message 1 and two more", "2222222222", 3, 2, true, "2221111122"},
      {"echomail with F = 0 still keeps message 1", "22222", 0, 1, true, "21112"},
      {"negative counts stay in the table", "2222", -3, 2, false, "1122"},
      {"negative tail keeps nothing at the end", "2222", 1, -1, false, "2111"},
      {"empty table", "", 2, 2, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = table_of(c.states);
    mark_outside_ends(entry.data(), int(entry.size()) - 1, c.first, c.last, c.echomail);
    EXPECT_EQ(c.after, states_of(entry));
  }
}

// Days since 1 March of year 0, for checking the walk against the calendar.
long day_number(int y, int m, int d) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the very end of a year, where it needs no special case.
  if (m <= 2) --y, m += 12;
  // The month term gives the days before each month, 0 for March, 31 for April and 61 for May. As
  // a check, 1 March 1992 comes out exactly 1 above 29 February 1992.
  return 365L * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + d;
}

TEST_F(SelectTest, CutoffDatesOfTheEdgeCases) {
  const struct {
    CalendarDate today;
    int16_t days;
    const char* printed;
    // A packed date counts its years from 1980, so a cut-off in 1979 has no packed form and comes
    // back as 0, though the true date is still printed. A day count of zero or less gives today.
    uint16_t cutoff;
  } cases[] = {
      {{1992, 3, 1}, 1, "Kill older than: 02-29-1992\n", dos_date(1992, 2, 29)},
      {{1993, 1, 1}, 1, "Kill older than: 12-31-1992\n", dos_date(1992, 12, 31)},
      {{1990, 3, 31}, 31, "Kill older than: 02-28-1990\n", dos_date(1990, 2, 28)},
      {{2024, 5, 15}, 0, "Kill older than: 05-15-2024\n", dos_date(2024, 5, 15)},
      {{2024, 5, 15}, -5, "Kill older than: 05-15-2024\n", dos_date(2024, 5, 15)},
      {{2024, 3, 1}, 366, "Kill older than: 03-01-2023\n", dos_date(2023, 3, 1)},
      {{1981, 1, 10}, 400, "Kill older than: 12-07-1979\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.cutoff, cutoff_date_on(c.today, c.days, run_settings.quiet ? nullptr : &said()));
    EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout());
  }
  // Quiet is passed on as a null stream: the date is still worked out, but the line is not
  // printed.
  run_settings.quiet = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(dos_date(1992, 2, 29), cutoff_date_on({1992, 3, 1}, 1, run_settings.quiet ? nullptr : &said()));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST_F(SelectTest, CutoffIsTheCalendarDateThatManyDaysBefore) {
  run_settings.quiet = true;
  const int16_t spans[] = {1, 2, 27, 28, 29, 30, 31, 59, 60, 61, 365, 366, 1000, 10000};
  for (int year = 1990; year <= 2060; year += 7) {
    for (int month = 1; month <= 12; ++month) {
      // Dividing by 4 is enough for the leap test here, because the years run from 1990 to 2060
      // and include no century year that breaks the rule.
      const int lengths[] = {31, year % 4 ? 28 : 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      // The first and last day of each month are where a borrow from the month or year before is
      // most likely to go wrong.
      for (int day : {1, 15, lengths[month - 1]}) {
        for (int16_t span : spans) {
          uint16_t packed = cutoff_date_on({year, month, day}, span, run_settings.quiet ? nullptr : &said());
          if (packed == 0) continue;  // before 1980
          // The year fills the bits from 9 up, the month the next four and the day the lowest
          // five. 6237 unpacks to 12, 2 and 29, which is 1992-02-29.
          int y = 1980 + (packed >> 9), m = (packed >> 5) & 15, d = packed & 31;
          ASSERT_EQ(day_number(year, month, day) - span, day_number(y, m, d))
              << year << "-" << month << "-" << day << " minus " << span;
        }
      }
    }
  }
}

TEST_F(SelectTest, CountSparesMessageOneOfAnEchomailArea) {
  auto entry = table_of("1212101");
  MessageTable table{entry.data(), int16_t(entry.size())};
  testing::internal::CaptureStdout();
  EXPECT_EQ(4, count_marked(said(), run_settings, &table, 7));
  EXPECT_EQ("Counting messages to be killed....\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ("1212101", states_of(entry));

  run_settings.params.option_flags |= kFlagEchomail;
  run_settings.quiet = true;
  testing::internal::CaptureStdout();
  // For echomail the count also changes the table: the mark on message 1 is taken back to present,
  // so three of the four marks remain.
  EXPECT_EQ(3, count_marked(said(), run_settings, &table, 7));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ("2212101", states_of(entry));

  // Files sorting before message 1 leave it further up; it is still spared.
  auto behind = table_of("111");
  behind[1].old_number = 0;  // an unreadable file
  behind[2].old_number = 1;
  behind[3].old_number = 4;
  MessageTable behind_table{behind.data(), 4};
  testing::internal::CaptureStdout();
  // Sparing reaches up to message 1, not just to it: the entry numbered 0 ahead of it loses its
  // mark too, and number 4 alone is counted.
  EXPECT_EQ(1, count_marked(said(), run_settings, &behind_table, 3));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ("221", states_of(behind));
}

TEST_F(SelectTest, AMessageMarkedByTwoRulesCountsOnce) {
  auto entry = table_of("222");
  entry[2].attribute = kAttributeSent;
  entry[2].date = int16_t(dos_date(1985, 1, 1));
  // The age rule counts back from the day the test runs, so these dates lie far ahead of its
  // cut-off and 1985 far behind it. Position 2 then meets both rules, but a mark is a state and
  // not a tally.
  entry[1].date = entry[3].date = int16_t(dos_date(2090, 1, 1));
  MessageTable table{entry.data(), 4};
  run_settings.params.option_flags = kFlagKillSent | kFlagByDays;
  run_settings.params.days = 10;
  run_settings.quiet = true;
  select_for_deletion(said(), run_settings, &table, 3);
  EXPECT_EQ(1, count_marked(said(), run_settings, &table, 3));
  EXPECT_EQ("212", states_of(entry));
}

TEST_F(SelectTest, RulesRunInOrderWithTheirHeadings) {
  // Sent at 3, received at 5, a sent one in the tail at 9.
  auto entry = table_of("2222222222");
  entry[3].attribute = kAttributeSent;
  entry[5].attribute = kAttributeReceived;
  entry[9].attribute = kAttributeSent | kAttributeReceived;
  for (size_t i = 1; i < entry.size(); ++i) entry[i].date = int16_t(dos_date(2090, 1, 1));
  MessageTable table{entry.data(), int16_t(entry.size())};
  run_settings.params.option_flags |= kFlagKillSent | kFlagKillReceived | kFlagKeepEnds;
  run_settings.params.keep_first = 2;
  run_settings.params.keep_last = 3;
  testing::internal::CaptureStdout();
  // The order matters because the tail count passes over entries that are already marked. If the
  // ends were kept first, the tail would be 10, 9 and 8; the sent rule would then mark 9, leaving
  // two messages there instead of three.
  select_for_deletion(said(), run_settings, &table, 10);
  EXPECT_EQ(
      "Marking messages that have been sent........\n"
      "Marking messages that have been received....\n"
      "Marking messages after #2 and before the highest 3 messages.....\n",
      testing::internal::GetCapturedStdout());
  // Tail: 10, 8 and 7 kept (9 is marked); head: 1 and 2.
  EXPECT_EQ("2211112212", states_of(entry));

  // The age rule with a date far on either side of today; quiet shows nothing.
  auto aged = table_of("222");
  aged[1].date = int16_t(dos_date(1981, 1, 1));
  aged[2].date = int16_t(dos_date(2100, 1, 1));
  MessageTable aged_table{aged.data(), 4};
  // Plain assignment drops the three rules set above, so a mark in this table can come only from
  // the date.
  run_settings.params.option_flags = kFlagByDays;
  run_settings.params.days = 1;
  run_settings.quiet = true;
  testing::internal::CaptureStdout();
  select_for_deletion(said(), run_settings, &aged_table, 3);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ("122", states_of(aged));  // the third is dated 0, no date
}

}  // namespace
