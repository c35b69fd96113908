// Windows path texts (the state directory "C:/ProgramData/...") as this host
// opens them: through the platform layer's drive mapping, which leaves a path
// of this machine unchanged. The front end keeps the Windows text for what
// it shows and hands to the helper, and opens files only through this.
#pragma once

#include <QString>

namespace tamr {

QString hostPath(const QString& path);

}  // namespace tamr
