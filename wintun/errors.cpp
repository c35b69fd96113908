#include "wintun/errors.h"

#include <fmt/format.h>

#include "platform/win_error.h"

namespace tamrel::wintun {

const base::Error ErrComponentMissing = base::NewError("tamrel/wintun: Wintun 组件缺失（请重新安装 Tamrel）");
const base::Error& ErrDriverMissing = ErrComponentMissing;
const base::Error ErrDriverNotStarted =
    base::NewError("tamrel/wintun: Wintun 驱动未启动（请重启或重新安装 Tamrel）");
const base::Error ErrPermissionDenied =
    base::NewError("tamrel/wintun: 权限不足（驱动初始化需要管理员授权，请以管理员运行安装程序）");
const base::Error ErrInitFailed = base::NewError("tamrel/wintun: Wintun 初始化失败（请重启后重试）");
const base::Error ErrAdapterFailed = base::NewError("tamrel/wintun: 适配器创建失败（请重启后重试，或联系支持）");

namespace {

const base::Error& sentinelOf(std::uint32_t code) {
  switch (code) {
    case 2:
    case 3:
    case 126:
    case 127:
    case 1060: return ErrComponentMissing;
    case 5:
    case 1314: return ErrPermissionDenied;
    case 1053:
    case 1058:
    case 1062: return ErrDriverNotStarted;
    default: return ErrAdapterFailed;
  }
}

}  // namespace

base::Error classifyWinError(std::string_view operation, std::uint32_t code) {
  const base::Error& sentinel = sentinelOf(code);
  std::string text = fmt::format("tamrel/wintun: {} 失败（win32={}）: {}", operation, code, sentinel.Message());
  // The text names only the sentinel; the code rides along as a second cause
  // so callers can still read it.
  base::Error causes = code == 0 ? sentinel : base::Join({sentinel, platform::WinError(code)}, ": ");
  return base::WrapText(std::move(text), std::move(causes));
}

base::Error errDLLUnavailable(std::string_view function, const base::Error& loader_error) {
  base::Error causes = base::Join({ErrComponentMissing, loader_error}, ": ");
  return base::WrapText(fmt::format("tamrel/wintun: wintun.dll 不可用（{}）: {}", function, causes.Message()),
                        causes);
}

}  // namespace tamrel::wintun
