#include "app/console_text.h"

#include <cstdio>

void print_usage() {
  std::printf("Usage:\n");
  std::printf(" [/f <filename>] [/l] [/c]\n");
  std::printf("\n");
  std::printf("Options:\n");
  std::printf(" /f\t\t\tTo update the firmware.\n");
  std::printf(" <filename>\t\tInput firmware file (.txt).\n");
  std::printf(" /l\t\t\tShow open source licenses.\n");
  std::printf(" /c\t\t\tCheck that the firmware can be flashed; flash nothing.\n");
}

// The logging library's own licence notice, line for line.
void print_licence_notice() {
  static const char* const kLines[] = {
      "Open Source Software licenses:\n",
      "Easylogging++\n",
      "\n",
      "Copyright (c) 2012-2018 Amrayn Web Services\n",
      "Copyright (c) 2012-2018 @abumusamq\n",
      "\n",
      "https://github.com/amrayn/\n",
      "https://amrayn.com\n",
      "https://muflihun.com\n",
      "\n",
      "Permission is hereby granted, free of charge, to any person obtaining a copy of\n",
      "this software and associated documentation files (the \"Software\"), to deal in\n",
      "the Software without restriction, including without limitation the rights to\n",
      "use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of\n",
      "the Software, and to permit persons to whom the Software is furnished to do so,\n",
      "subject to the following conditions:\n",
      "\n",
      "The above copyright notice and this permission notice shall be included in all\n",
      "copies or substantial portions of the Software.\n",
      "\n",
      "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n",
      "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS\n",
      "FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR\n",
      "COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER\n",
      "IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN\n",
      "CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.\n",
  };
  for (const char* line : kLines) std::printf("%s", line);
}
