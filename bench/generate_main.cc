// Writes one generated system for the scripts of bench/ (the dirty
// neighbour's benchmark): kelpie_bench_generate ROOT PLAN NUMBERS SEED [lower]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/area_generator.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: kelpie_bench_generate ROOT PLAN NUMBERS SEED [lower]\n");
    return 2;
  }
  const bool lower = argc > 5 && std::strcmp(argv[5], "lower") == 0;
  GeneratedSystem s = generate_system(argv[1], argv[2], std::atoi(argv[3]), unsigned(std::strtoul(argv[4], nullptr, 10)), lower);
  std::printf("%d messages, %d deleted, %d renamed, %d rewritten\n", s.messages, s.deleted, s.renamed, s.rewritten);
  return 0;
}
