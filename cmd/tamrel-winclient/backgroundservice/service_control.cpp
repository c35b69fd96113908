#include "cmd/tamrel-winclient/backgroundservice/service_control.h"

#include <optional>
#include <thread>

#include "base/context.h"
#include "base/log.h"
#include "cmd/tamrel-winclient/backgroundservice/request_files.h"
#include "cmd/tamrel-winclient/connect/connect_chain.h"
#include "cmd/tamrel-winclient/service/ipc_namespace.h"
#include "cmd/tamrel-winclient/service/shared_state_path.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "platform/drive_paths.h"
#include "platform/kernel32.h"
#include "platform/win_error.h"
#include "platform/winsvc.h"

namespace tamrel::winclient {

namespace {

// How long the control manager is told to wait between two stop-pending
// reports before it may take the service for hung.
constexpr std::uint32_t stopPendingWaitHintMillis = 5000;
// The service-specific code of every failed run of the service.
constexpr std::uint32_t serviceFailureExitCode = 1;

serviceStatus stoppedStatus(bool serviceSpecific, std::uint32_t code) {
  serviceStatus status{.State = serviceStatus::stopped};
  if (serviceSpecific) {
    status.exitCode = platform::ERROR_SERVICE_SPECIFIC_ERROR;
    status.serviceSpecificExitCode = code;
  } else {
    status.exitCode = code;
  }
  return status;
}

std::pair<bool, std::uint32_t> exitFor(const base::Error& loopErr) {
  if (loopErr) return {true, serviceFailureExitCode};
  return {false, 0};
}

platform::SERVICE_STATUS windowsStatus(const serviceStatus& status) {
  platform::DWORD state = platform::SERVICE_STOPPED;
  switch (status.State) {
    case serviceStatus::startPending: state = platform::SERVICE_START_PENDING; break;
    case serviceStatus::running: state = platform::SERVICE_RUNNING; break;
    case serviceStatus::stopPending: state = platform::SERVICE_STOP_PENDING; break;
    case serviceStatus::stopped: state = platform::SERVICE_STOPPED; break;
  }
  return platform::SERVICE_STATUS{
      .dwServiceType = platform::SERVICE_WIN32_OWN_PROCESS,
      .dwCurrentState = state,
      .dwControlsAccepted = status.acceptsStop ? platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN : 0,
      .dwWin32ExitCode = status.exitCode,
      .dwServiceSpecificExitCode = status.serviceSpecificExitCode,
      .dwCheckPoint = status.checkpoint,
      .dwWaitHint = status.waitHintMillis,
  };
}

std::u16string serviceNameText() {
  return std::u16string(tamrelTunnelServiceName.begin(), tamrelTunnelServiceName.end());
}

// The dispatcher calls the service's main function without a context of the
// caller's, so the service it runs waits here.
tamrelTunnelService* managedService = nullptr;
std::pair<bool, std::uint32_t> managedResult{true, serviceFailureExitCode};

platform::DWORD controlHandler(platform::DWORD control, platform::DWORD, void*, void* context) {
  auto& requests = *static_cast<serviceChangeChannel*>(context);
  switch (control) {
    case platform::SERVICE_CONTROL_STOP:
    case platform::SERVICE_CONTROL_SHUTDOWN:
      // A stop must not be lost behind an interrogation still waiting.
      while (!requests.offer(static_cast<int>(control))) requests.take();
      return platform::ERROR_SUCCESS;
    case platform::SERVICE_CONTROL_INTERROGATE:
      requests.offer(static_cast<int>(control));
      return platform::ERROR_SUCCESS;
    default: return platform::ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void serviceMainUnderManager(platform::DWORD, platform::LPWSTR*) {
  serviceChangeChannel requests;
  const std::u16string name = serviceNameText();
  platform::SERVICE_STATUS_HANDLE handle =
      platform::RegisterServiceCtrlHandlerExW(name.c_str(), controlHandler, &requests);
  if (handle == nullptr) {
    base::Logf("tamrel/service: cannot register the service control handler: {}",
               platform::LastWinError().Message());
    return;
  }
  managedResult = Execute(*managedService, {}, requests, [handle](const serviceStatus& status) {
    const platform::SERVICE_STATUS reported = windowsStatus(status);
    if (!platform::SetServiceStatus(handle, &reported)) {
      base::Logf("tamrel/service: cannot report the service status: {}", platform::LastWinError().Message());
    }
  });
}

// Runs Execute with the console standing in for the control manager: an
// interrupt or terminate signal is a stop request, and the statuses go to
// the host's record of the service, where the front end's queries read them.
std::pair<bool, std::uint32_t> executeFromConsole(tamrelTunnelService& service) {
  const std::u16string name = serviceNameText();
  const serviceStatusSink report = [&name](const serviceStatus& status) {
    if (!platform::ReportConsoleServiceStatus(name.c_str(), windowsStatus(status))) {
      base::Logf("tamrel/service: cannot report the service status: {}", platform::LastWinError().Message());
    }
  };

  serviceChangeChannel requests;
  winSignalChannel signals;
  winSignalRegistration registration(signals);
  auto [forwarding, stopForwarding] = base::Context::WithCancel(base::Context::Background());
  std::jthread forwarder([&signals, &requests, forwarding = forwarding] {
    while (waitAnyReadable({forwarding.Fd(), signals.fd()}, std::nullopt) == 1) {
      if (!signals.take()) continue;
      // A full slot holds a stop already, the only request sent here.
      requests.offer(static_cast<int>(serviceChangeRequest::stop));
    }
  });
  std::pair<bool, std::uint32_t> result = Execute(service, {}, requests, report);
  stopForwarding();
  return result;
}

}  // namespace

std::pair<bool, std::uint32_t> Execute(tamrelTunnelService& service, const std::vector<std::string>&,
                                       serviceChangeChannel& requests, const serviceStatusSink& status,
                                       std::chrono::nanoseconds statusEvery) {
  status(serviceStatus{.State = serviceStatus::startPending});

  ipcNamespaceRelease releaseNamespace = [] {};
  if (sharedWinStatePath(winRunStatePath(service.stateDir()))) {
    base::Result<ipcNamespaceRelease> held = holdSharedIPCNamespace(service.stateDir());
    if (!held) {
      base::LogLine("tamrel/service: 共享 IPC 目录权限未通过检查");
      status(stoppedStatus(true, serviceFailureExitCode));
      return {true, serviceFailureExitCode};
    }
    releaseNamespace = std::move(*held);
  }

  serviceRequestWatch watch =
      watchServiceRequest(platform::JoinHostPath(service.stateDir(), serviceRequestFileName));
  auto [loopCtx, cancelLoop] = base::Context::WithCancel(base::Context::Background());
  oneSlotChannel<base::Error> loopResult;
  std::jthread loop([&service, &loopResult, &watch, ctx = loopCtx] {
    base::Error err = service.serveLoopWithRequestWake(ctx, watch.wake.get());
    // The slot is this task's alone: the offer cannot find it full.
    loopResult.offer(std::move(err));
  });

  const serviceStatus running{.State = serviceStatus::running, .acceptsStop = true};
  status(running);

  std::optional<base::Error> loopErr;
  while (!loopErr) {
    if (waitAnyReadable({loopResult.fd(), requests.fd()}, std::nullopt) == 0) {
      loopErr = loopResult.take();
      continue;
    }
    std::optional<int> request = requests.take();
    if (!request) continue;
    const auto change = static_cast<serviceChangeRequest>(*request);
    if (change == serviceChangeRequest::interrogate) {
      status(running);
    } else if (change == serviceChangeRequest::stop || change == serviceChangeRequest::shutdown) {
      break;
    }
  }

  if (!loopErr) {
    cancelLoop();
    serviceStatus stopping{.State = serviceStatus::stopPending, .checkpoint = 1,
                           .waitHintMillis = stopPendingWaitHintMillis};
    status(stopping);
    auto nextReport = std::chrono::steady_clock::now() + statusEvery;
    while (!loopErr) {
      if (waitAnyReadable({loopResult.fd()}, nextReport) == 0) {
        loopErr = loopResult.take();
        continue;
      }
      ++stopping.checkpoint;
      status(stopping);
      nextReport += statusEvery;
    }
  }
  cancelLoop();
  loop.join();
  watch.stop();
  releaseNamespace();

  const auto [serviceSpecific, code] = exitFor(*loopErr);
  status(stoppedStatus(serviceSpecific, code));
  return {serviceSpecific, code};
}

int runServiceStateDir(const std::string& stateDir) {
  tamrelTunnelService service(stateDir, [](const Config& config, sessionSink& sink) {
    return runConnectFlow(config, sink);
  });
  managedService = &service;
  std::u16string name = serviceNameText();
  const platform::SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMainUnderManager}, {nullptr, nullptr}};
  std::pair<bool, std::uint32_t> result;
  if (platform::StartServiceCtrlDispatcherW(table)) {
    result = managedResult;
  } else {
    const platform::DWORD error = platform::GetLastError();
    if (error != platform::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      base::Logf("tamrel/service: cannot reach the service control manager: {}", platform::WinError(error).Message());
    }
    result = executeFromConsole(service);
  }
  managedService = nullptr;
  return result.first ? 1 : static_cast<int>(result.second);
}

}  // namespace tamrel::winclient
