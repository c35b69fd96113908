// The front end's command line (long options only, through the toolkit's
// option parser) and the values it resolves.
#pragma once

#include <QString>
#include <QStringList>

namespace tamr {

inline constexpr char kDefaultStateDir[] = "C:/ProgramData/Tamrel/winclient";

struct FrontEndOptions {
  QString stateDir;
  QString apiBase;
  QString kernelPath;
  bool minimized = false;
};

// Parses arguments (arguments[0] the program) as the application's option
// parser does, help and errors included; empty values take their defaults.
FrontEndOptions parseFrontEndOptions(const QStringList& arguments);

}  // namespace tamr
