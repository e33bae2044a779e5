#include "lib.h"

#include <malloc.h>

int main(int argc, char** argv) {
  // Answers carrying documents are megabytes, written and freed on pool threads. Blocks that
  // large are mapped on their own and go back to the system when freed; glibc would otherwise
  // raise this threshold after the first such free, and each pool thread's heap would keep its
  // share of every answer.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  return orvendix::run(argc, argv);
}
