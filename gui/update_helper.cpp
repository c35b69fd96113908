#include "gui/update_helper.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <memory>

#include "gui/install_location.h"
#include "gui/update_texts.h"

namespace tamr {
namespace {

// What the process's callbacks share: the output so far, the first limit
// that was hit and whether the reply was given.
// A run's process. An owner that goes while the helper runs destroys it,
// which kills the helper and waits for it: that end is not the run's and
// reaches no callback, whose owner is half gone by then.
class HelperProcess final : public QProcess {
 public:
  using QProcess::QProcess;
  ~HelperProcess() override { disconnect(); }
};

struct Reply {
  QByteArray output;
  QString error;
  bool finished = false;
};

// A chunk that would take the output past the cap is dropped and ends the
// run: a reply that long is never read.
void collectOutput(QProcess& process, Reply& reply) {
  const QByteArray chunk = process.readAllStandardOutput();
  if (reply.output.size() + chunk.size() <= kUpdateHelperOutputLimit) {
    reply.output.append(chunk);
    return;
  }
  if (reply.error.isEmpty()) reply.error = updateOversizedText();
  process.kill();
}

// Only "ok" as the JSON value true with a "data" object is a success; the
// "error" word of a failed reply is not shown.
void answer(const Reply& reply, bool normal_exit, const UpdateHelperCallback& callback) {
  if (!reply.error.isEmpty()) return callback({}, reply.error);
  if (!normal_exit) return callback({}, updateHelperFailedText());
  const QJsonDocument document = QJsonDocument::fromJson(reply.output);
  const QJsonObject object = document.object();
  const QJsonValue ok = object.value("ok");
  const QJsonValue data = object.value("data");
  if (document.isObject() && ok.isBool() && ok.toBool() && data.isObject()) return callback(data.toObject(), {});
  callback({}, updateInvalidResponseText());
}

}  // namespace

void runUpdateHelper(QObject* owner, const QStringList& arguments, int limit_ms, UpdateHelperCallback callback) {
  const QString helper = frontEndDirectory() + "/tamrel-winclient.exe";
  const int status = installLocationStatus();
  if (status == InstallLocationElsewhere) return callback({}, migrationText());
  const QFileInfo helper_file(helper);
  if (status != InstallLocationStandard || !helper_file.isFile() || helper_file.isSymLink()) {
    return callback({}, updateHelperMissingText());
  }

  auto* process = new HelperProcess(owner);
  process->setStandardErrorFile(QProcess::nullDevice());
  auto* timer = new QTimer(process);
  timer->setSingleShot(true);
  auto reply = std::make_shared<Reply>();

  QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                   [process, reply] { collectOutput(*process, *reply); });
  QObject::connect(timer, &QTimer::timeout, process, [process, reply] {
    if (reply->error.isEmpty()) reply->error = updateTimedOutText();
    process->kill();
  });
  const auto finish = [process, timer, reply, callback](bool normal_exit) {
    if (reply->finished) return;
    reply->finished = true;
    timer->stop();
    collectOutput(*process, *reply);
    process->deleteLater();
    answer(*reply, normal_exit, callback);
  };
  QObject::connect(process, &QProcess::finished, process,
                   [finish](int exit_code, QProcess::ExitStatus exit_status) {
                     finish(exit_status == QProcess::NormalExit && exit_code == 0);
                   });
  QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) finish(false);
  });

  timer->start(limit_ms);
  process->start(helper, arguments, QIODevice::ReadWrite);
}

bool isThirteenDigitBuild(const QString& text) {
  static const QRegularExpression pattern(R"(\A[0-9]{13}\z)");
  return pattern.match(text).hasMatch();
}

}  // namespace tamr
