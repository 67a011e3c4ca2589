// Shared pieces of the end-to-end tests: the fixed texts of the program and a
// fixture that runs build/kelpie in a temp directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/run_kelpie.h"
#include "tests/support/test_support.h"

inline const std::string kBanner =
    "\n\nKELPIE 1.20.00 Oct 23 1990 - message area maintenance, kept by the KELPIE developers\n"
    "With thanks to the system operators whose reports shaped it.\n";
inline const std::string kProcessing = "Processing command line arguments....\n";

// The last `count` bytes of a run's output (all of it when shorter), for
// runs whose beginning another test already pins down.
inline std::string last_bytes(const std::string& out, size_t count) {
  return out.size() > count ? out.substr(out.size() - count) : out;
}

// Little-endian 16-bit words, as LASTREAD holds them.
inline Bytes words(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(unsigned(v) >> 8));
  }
  return bytes;
}

// A message file's bytes with other reply fields in its header.
inline Bytes with_links(Bytes message, int16_t reply_to, int16_t next_reply) {
  put_i16(&message[184], reply_to);
  put_i16(&message[188], next_reply);
  return message;
}

// A SYSTEM??.DAT record naming `directory`.
inline Bytes system_record(const std::string& directory, bool echomail = false) {
  Bytes record(512, 0);
  put_i16(&record[4], echomail ? 0x0020 : 0);
  std::copy(directory.begin(), directory.end(), record.begin() + 386);
  return record;
}

// What the settings report shows.
struct Report {
  bool writing = false, reading = false;
  int threshold = 0;  // 0: flag off
  int days = 0;
  int keep_first = -1, keep_last = 0;  // keep_first -1: flag off
  bool relink = true, renumber = false, sent = false, received = false;
  std::string system_path, echo_control, message_path;

  std::string text() const {
    auto on = [](bool b) { return std::string(b ? "ON" : "OFF"); };
    std::string r = "\nWriting parameters: " + on(writing) + "\nReading parameters: " + on(reading);
    r += "\nThreshhold:         " + on(threshold > 0);
    if (threshold > 0) r += "  " + std::to_string(threshold) + " messages minimum";
    r += "\nDelete by days:     " + on(days > 0);
    if (days > 0) r += "  " + std::to_string(days) + " days old or older";
    r += "\nKill by Msg Number: " + on(keep_first >= 0);
    if (keep_first >= 0)
      r += "  Leave first " + std::to_string(keep_first) + " and last " + std::to_string(keep_last) + " messages";
    r += "\nRelinking:          " + on(relink) + "\nRenumbering:        " + on(renumber);
    r += "\nKill Sent:          " + on(sent) + "\nKill Rcvd:          " + on(received);
    if (!system_path.empty()) r += "\nILEX System Path:   " + system_path;
    if (!echo_control.empty()) r += "\nECHO.CTL Name:      " + echo_control;
    return r + "\nMessage path:       " + message_path + "\n";
  }
};

// The lines of a lookup of a directory argument without -E.
inline std::string no_echo_control(const std::string& message_path) {
  return "Scanning  for echo area directory " + message_path + "...\n not found.....\n";
}

class KelpieRun : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir_.path();
    return run_program(KELPIE_BINARY, args, options);
  }
  std::string path(const std::string& name) const { return dir_ / name; }

  TempDir dir_;
};
