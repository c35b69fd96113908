#include "cmd/tamrel-winclient/updates/artifact_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {

namespace {

base::Error errnoError(int code) { return base::NewError(std::error_code(code, std::generic_category()).message()); }

// Marks the stop of a body that went past the limit; never shown.
const base::Error errArtifactTooLarge = base::NewError("update file past its size limit");

// The part file the body of a 200 reply goes into. The file is made only
// once such a reply has come, so a refused status never touches the disk.
class partFileSink : public http::BodySink {
 public:
  partFileSink(std::string path, bool exclusive) : path_(std::move(path)), exclusive_(exclusive) {}
  ~partFileSink() override { base::IgnoreError(closeFile(), "only a failed download leaves it open"); }

  bool Wanted(const http::Response& head) override {
    if (head.status != 200 || fd_ >= 0 || createError_) return false;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive_ ? O_EXCL : O_TRUNC);
    fd_ = open(path_.c_str(), flags, 0600);
    if (fd_ < 0) {
      createError_ = errnoError(errno);
      return false;
    }
    return true;
  }

  base::Error Write(std::span<const char> piece) override {
    // One byte past the limit is read, so a file of exactly the limit passes.
    std::uint64_t room = updateArtifactMaxBytes + 1 - written_;
    std::size_t taken = piece.size() < room ? piece.size() : static_cast<std::size_t>(room);
    for (std::size_t done = 0; done < taken;) {
      ssize_t n = write(fd_, piece.data() + done, taken - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return writeError_ = errnoError(errno);
      done += static_cast<std::size_t>(n);
    }
    written_ += taken;
    if (written_ > updateArtifactMaxBytes) return errArtifactTooLarge;
    return {};
  }

  bool created() const { return fd_ >= 0 || closed_; }
  const base::Error& createError() const { return createError_; }
  const base::Error& writeError() const { return writeError_; }
  std::uint64_t written() const { return written_; }

  base::Error closeFile() {
    if (fd_ < 0) return {};
    int rc = close(fd_);
    fd_ = -1;
    closed_ = true;
    if (rc != 0) return errnoError(errno);
    return {};
  }

 private:
  std::string path_;
  bool exclusive_;
  int fd_ = -1;
  bool closed_ = false;
  std::uint64_t written_ = 0;
  base::Error createError_;
  base::Error writeError_;
};

}  // namespace

base::Error downloadUpdateArtifactWithClient(const updateDownloadClient& client, const std::string& url,
                                             const std::string& destination, bool exclusive) {
  std::string trimmedURL(base::TrimSpace(url));
  if (trimmedURL.empty()) return base::NewError("更新包地址为空");
  const std::string target = platform::HostPathOf(destination);
  const std::string part = target + ".part";

  auto sink = std::make_shared<partFileSink>(part, exclusive);
  http::ClientOptions options;
  options.timeout = client.timeout;
  options.redirects = client.redirects;
  options.caFile = client.caFile;
  options.transport = http::CurlTransport(sink);
  auto response = http::Client(std::move(options)).Get(trimmedURL);

  // Any failure from here on takes the part file with it.
  auto fail = [&](base::Error err) {
    base::IgnoreError(sink->closeFile(), "the part file is removed anyway");
    if (sink->created()) std::remove(part.c_str());
    return err;
  };
  if (auto& err = sink->createError()) return base::WrapText(fmt::format("创建更新包临时文件失败: {}", err.Message()), err);
  if (auto& err = sink->writeError()) return fail(base::WrapText(fmt::format("更新包写盘失败: {}", err.Message()), err));
  if (sink->written() > updateArtifactMaxBytes) {
    return fail(base::Errorf("更新包超过体量上限 {} 字节（拒绝）", updateArtifactMaxBytes));
  }
  if (!response) {
    return fail(base::WrapText(fmt::format("更新包下载失败: {}", response.error().Message()), response.error()));
  }
  if (response->status != 200) return fail(base::Errorf("更新包下载服务端返回 {}", response->status));
  if (auto err = sink->closeFile()) return fail(base::WrapText(fmt::format("更新包写盘失败: {}", err.Message()), err));
  if (sink->written() == 0) return fail(base::NewError("更新包为空（拒绝）"));
  if (std::rename(part.c_str(), target.c_str()) != 0) {
    base::Error err = errnoError(errno);
    return fail(base::WrapText(fmt::format("更新包提交失败: {}", err.Message()), err));
  }
  return {};
}

}  // namespace tamrel::winclient
