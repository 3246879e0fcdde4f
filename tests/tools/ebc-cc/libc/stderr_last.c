/* stdout ends in the middle of a line and stderr writes last: the streams stay apart,
   and the status line still starts a line of its own. */
#include <stdio.h>

int main(void) {
  printf("stdout without a line break");
  fflush(stdout);
  fprintf(stderr, "stderr last\n");
  return 0;
}
