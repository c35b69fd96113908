// Stand-in for the system's "rundll32.exe": opens nothing, records its
// arguments (see argument_record.h) and exits 0, as rundll32 does once it has
// handed a URL to the browser.
#include "platform/standins/argument_record.h"

int main(int argc, char** argv) {
  return tamrel::platform::standins::RecordArguments(tamrel::platform::standins::kRundll32RecordVariable, "rundll32",
                                                     argc, argv);
}
