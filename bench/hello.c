/* The smallest program that prints what it is given: the start-up benchmark's yardstick. */
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc > 1) fputs(argv[1], stdout);
  return 0;
}
