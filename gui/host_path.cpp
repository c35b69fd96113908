#include "gui/host_path.h"

#include "platform/drive_paths.h"

namespace tamr {

QString hostPath(const QString& path) {
  return QString::fromStdString(tamrel::platform::HostPathOf(path.toStdString()));
}

}  // namespace tamr
