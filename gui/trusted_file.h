// Reading a file that only the background service may have written: it is
// accepted only when its owner and access rules show that nobody but SYSTEM
// or the Administrators could have put its content there.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace tamr {

struct TrustedFileRead {
  // Empty unless every check passed.
  QByteArray bytes;
  // Invalid unless the file was read.
  QDateTime lastWrite;
  // The file or its folder does not exist (as opposed to refused).
  bool missing = false;
};

// path is a Windows path text (as hostPath takes it); limit in bytes.
TrustedFileRead readTrustedFile(const QString& path, qint64 limit);

}  // namespace tamr
