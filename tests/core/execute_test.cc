// The executor as a table: a plan and the area as it lies go in; the files,
// the steps it asked of the layers above, what it said and how it ended come
// out. A fresh run and the completion of an interrupted one go through the
// same call.
#include "core/execute.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/area_run.h"
#include "platform/fault.h"
#include "tests/support/test_support.h"

namespace {

// What the executor asks of the files above core/, as text.
class RecordingSteps : public PlanSteps {
 public:
  explicit RecordingSteps(std::string prefix) : prefix_(std::move(prefix)) {}
  void rewrite_links(AreaRun&, const char* path, int16_t reply_to, int16_t next_reply, bool links_known) override {
    std::string name(path);
    if (name.compare(0, prefix_.size(), prefix_) == 0) name.erase(0, prefix_.size());
    calls.push_back("links " + name + " " + std::to_string(reply_to) + " " + std::to_string(next_reply) +
                    (links_known ? "" : " unknown"));
  }
  Moved move_pointers(AreaRun&, const Plan&, bool recorded) override {
    calls.push_back(recorded ? "pointers from the journal" : "pointers");
    return {};
  }
  std::vector<std::string> calls;

 private:
  std::string prefix_;
};

// Keeps what the run says.
struct Said : OutputWriter {
  void write(bool error, const char* text, size_t size) override { (error ? err : out).append(text, size); }
  std::string out, err;
};

struct Move {
  int16_t from, to;
  bool rewrite = false;
};

struct Case {
  const char* name;
  ExecuteMode mode;
  std::vector<int> files;     // n.MSG, each with a text of its own
  std::vector<int> deletions;  // the plan's, by old number
  std::vector<Move> positions;  // positions 1.. of the plan, old number to new
  bool renumber;               // a fresh plan asked to renumber (a journal's always does)
  bool pointers;               // the plan moves the pointer files
  // The area as an interrupted run left it, before the executor comes.
  std::function<void(const std::string& dir)> interrupted;
  HostCall fault;
  int fault_at;  // 0: no fault
  RenumberEnd end;
  bool renumbered;
  std::map<std::string, int> after;  // each name, and whose text it holds
  std::vector<std::string> calls;
  std::string out;  // with {dir} for the message directory
  int deleted, renamed, failures;
};

std::string with_dir(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

void move_file(const std::string& dir, int from, int to) {
  std::rename((dir + "/" + std::to_string(from) + ".MSG").c_str(), (dir + "/" + std::to_string(to) + ".MSG").c_str());
}

TEST(Executor, CarriesOutAPlanForAFreshRunAndACompletionAlike) {
  using M = ExecuteMode;
  const auto none = [](const std::string&) {};
  const Case cases[] = {
      {"fresh: deletions, renames, a rewrite, the pointers", M::fresh, {1, 2, 3, 5}, {2}, {{1, 1}, {3, 2, true}, {5, 3}},
       true, true, none, HostCall::open, 0, RenumberEnd::done, true, {{"1.MSG", 1}, {"2.MSG", 3}, {"3.MSG", 5}},
       {"links 2.MSG 1 3", "pointers"}, "Renumbering & Relinking Messages........\n", 1, 2, 0},
      {"fresh without renumbering: the deletions alone", M::fresh, {1, 2, 3}, {1, 3}, {}, false, false, none,
       HostCall::open, 0, RenumberEnd::done, false, {{"2.MSG", 2}}, {}, "", 2, 0, 0},
      {"fresh, nothing moves: no pointers", M::fresh, {1, 2}, {}, {{1, 1}, {2, 2}}, true, false, none, HostCall::open,
       0, RenumberEnd::done, true, {{"1.MSG", 1}, {"2.MSG", 2}}, {}, "Renumbering & Relinking Messages........\n", 0,
       0, 0},
      {"fresh: a file in the way after the deletions refuses the renames", M::fresh, {1, 3}, {}, {{1, 1}, {3, 2}}, true,
       true, [](const std::string& dir) { write_message(dir, "2.MSG", {0, 0, 0, 0, "new mail"}); }, HostCall::open, 0,
       RenumberEnd::refused, false, {{"1.MSG", 1}, {"2.MSG", -1}, {"3.MSG", 3}}, {},
       "Renumbering & Relinking Messages........\nRenumbering skipped: unreadable message 2 is in the way\n", 0, 0, 0},
      {"fresh: a failed rename stops the renames and the pointers", M::fresh, {1, 3, 4}, {}, {{1, 1}, {3, 2}, {4, 3}},
       true, true, none, HostCall::rename, 1, RenumberEnd::stopped, false, {{"1.MSG", 1}, {"3.MSG", 3}, {"4.MSG", 4}},
       {}, "Renumbering & Relinking Messages........\nCould not rename {dir}3.MSG to {dir}2.MSG\n", 0, 0, 1},
      {"fresh: a failed deletion is cleared for the survivor", M::fresh, {1, 2, 3}, {2}, {{1, 1}, {3, 2}}, true, true,
       none, HostCall::remove, 1, RenumberEnd::done, true, {{"1.MSG", 1}, {"2.MSG", 3}}, {"pointers"},
       "Can't delete {dir}2.MSG\nRenumbering & Relinking Messages........\n", 1, 1, 1},
      {"completion: what the interrupted run made is passed over", M::resuming, {1, 2, 3, 5}, {2},
       {{1, 1}, {3, 2, true}, {5, 3}}, true, true,
       [](const std::string& dir) {
         std::remove((dir + "/2.MSG").c_str());
         move_file(dir, 3, 2);
       },
       HostCall::open, 0, RenumberEnd::done, true, {{"1.MSG", 1}, {"2.MSG", 3}, {"3.MSG", 5}},
       {"links 2.MSG 1 3", "pointers from the journal"}, "", 0, 1, 0},
      {"completion: a file under both names loses its old one", M::resuming, {1, 3}, {}, {{1, 1}, {3, 2}}, true, true,
       [](const std::string& dir) { std::filesystem::create_hard_link(dir + "/3.MSG", dir + "/2.MSG"); }, HostCall::open, 0,
       RenumberEnd::done, true, {{"1.MSG", 1}, {"2.MSG", 3}}, {"pointers from the journal"}, "", 0, 0, 0},
      {"completion: a failed rename stops it", M::resuming, {1, 3}, {}, {{1, 1}, {3, 2}}, true, true, none,
       HostCall::rename, 1, RenumberEnd::stopped, false, {{"1.MSG", 1}, {"3.MSG", 3}}, {},
       "Could not rename {dir}3.MSG to {dir}2.MSG\n", 0, 0, 1},
      {"completion: a failed deletion stops it before the renames", M::resuming, {1, 2, 3}, {2}, {{1, 1}, {3, 2}},
       true, true, none, HostCall::remove, 1, RenumberEnd::stopped, false, {{"1.MSG", 1}, {"2.MSG", 2}, {"3.MSG", 3}},
       {}, "Can't delete {dir}2.MSG\n", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_faults();
    TempDir dir;
    const std::string prefix = dir.path() + "\\";
    std::map<int, Bytes> texts;
    for (int n : c.files)
      texts[n] = write_message(dir.path(), std::to_string(n) + ".MSG", {0, 0, 0, 0, "message " + std::to_string(n)});
    RunSettings settings;
    std::snprintf(settings.message_path, sizeof settings.message_path, "%s", prefix.c_str());
    settings.params.option_flags |= kFlagRenumber;
    Plan plan;
    plan.renumber = c.mode == ExecuteMode::fresh && c.renumber;
    if (c.pointers) plan.flags |= kPlanPointers;
    // A plan knows each file by its identity, as the scan found it.
    const auto identity = [&](int number) {
      FileIdentity id;
      EXPECT_EQ(0, file_identity((dir / (std::to_string(number) + ".MSG")).c_str(), &id)) << number;
      return id;
    };
    for (int n : c.deletions) {
      PlannedMessage d;
      d.flags = kPlanDelete | kPlanHasFile;
      d.old_number = int16_t(n);
      d.file = identity(n);
      plan.deletions.push_back(d);
    }
    for (const Move& m : c.positions) {
      PlannedMessage p;
      p.flags = kPlanHasFile | (m.rewrite ? kPlanRewrite : 0);
      p.old_number = m.from;
      p.new_number = m.to;
      p.reply_to = 1;
      p.next_reply = 3;
      p.file = identity(m.from);
      plan.positions.push_back(p);
    }
    c.interrupted(dir.path());
    if (c.fault_at) arm_fault(c.fault, c.fault_at, EIO);
    Said said;
    AreaRun run(settings, &said);
    RecordingSteps steps(prefix);
    const PlanExecutor::Carried carried = PlanExecutor(run, plan, steps, c.mode).carry_out();
    clear_faults();
    EXPECT_EQ(int(c.end), int(carried.end));
    EXPECT_EQ(c.renumbered, carried.renumbered);
    EXPECT_EQ(c.calls, steps.calls);
    EXPECT_EQ(with_dir(c.out, prefix), said.out);
    EXPECT_EQ(c.deleted, run.counts.deleted);
    EXPECT_EQ(c.renamed, run.counts.renamed);
    EXPECT_EQ(c.failures, run.failures);
    EXPECT_EQ(c.failures, carried.failures);
    std::map<std::string, int> after;
    for (const std::string& name : list_dir(dir.path())) {
      const Bytes bytes = read_bytes(dir / name);
      int whose = -1;  // a file the test wrote after the plan was made
      for (const auto& [n, text] : texts)
        if (text == bytes) whose = n;
      after[name] = whose;
    }
    EXPECT_EQ(c.after, after);
  }
}

}  // namespace
