// Stand-in for a downloaded update installer: installs nothing, records its
// arguments (see argument_record.h) and exits 0. Tests copy it to where a
// downloaded installer would be.
#include "platform/standins/argument_record.h"

int main(int argc, char** argv) {
  return tamrel::platform::standins::RecordArguments(tamrel::platform::standins::kInstallerRecordVariable,
                                                     "installer", argc, argv);
}
