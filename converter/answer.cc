#include "converter/answer.h"

int ReadAnswer(std::FILE* in, char* answer) {
  int length = 0;
  bool any = false;
  bool cutOff = false;
  for (;;) {
    int c = std::fgetc(in);
    if (c == EOF) {
      if (!any) return -1;
      break;  // a last line without a line end
    }
    any = true;
    if (c == '\n') break;
    if (length < kAnswerLength) {
      answer[length++] = static_cast<char>(c);
    } else if (c != '\r') {
      cutOff = true;
    }
  }
  // A CR before the line end belongs to the line end, not to the path.
  if (!cutOff && length > 0 && answer[length - 1] == '\r') --length;
  answer[length] = '\0';
  return 0;
}

bool IsExitAnswer(const char* answer) {
  return (answer[0] == 'e' || answer[0] == 'E') && answer[1] == '\0';
}
