#include "gui/front_end_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"

namespace tamr {
namespace {

QString orDefault(const QString& value, const QString& fallback) { return value.isEmpty() ? fallback : value; }

}  // namespace

FrontEndOptions parseFrontEndOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription("Tamrel desktop client");
  parser.addHelpOption();
  const QCommandLineOption state_dir("state-dir", "state dir", "dir");
  const QCommandLineOption api_base("api-base", "control-plane base", "url");
  const QCommandLineOption kernel("kernel", "kernel exe path", "exe");
  const QCommandLineOption minimized("minimized", "start minimized to tray");
  const QCommandLineOption update_check_url("update-check-url",
                                            "legacy option (the update service is fixed by Tamrel)", "url");
  const QCommandLineOption elevated_session("elevated-session", "internal: launched elevated");
  for (const QCommandLineOption& option :
       {state_dir, api_base, kernel, minimized, update_check_url, elevated_session}) {
    parser.addOption(option);
  }
  parser.process(arguments);

  using tamrel::winclient::builtinSetting;
  using tamrel::winclient::builtinValue;
  FrontEndOptions options;
  options.stateDir = orDefault(parser.value(state_dir), kDefaultStateDir);
  options.apiBase =
      orDefault(parser.value(api_base), QString::fromStdString(builtinValue(builtinSetting::productionAPIBase)));
  options.kernelPath =
      orDefault(parser.value(kernel), QCoreApplication::applicationDirPath() + "/tamrel-winclient.exe");
  options.minimized = parser.isSet(minimized);
  return options;
}

}  // namespace tamr
