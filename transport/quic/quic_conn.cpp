/*
 * Forwards stream calls to the shared QUIC session and runs the closing sequence once, whether
 * Close or the destructor asks first.
 */
#include "transport/quic/quic_conn.h"

namespace tamrel::transport {

QUICStreamConn::QUICStreamConn(std::shared_ptr<QuicSession> sess, base::AddrPort local, base::AddrPort remote,
                               std::function<void()> teardown)
    : sess_(std::move(sess)), local_(std::move(local)), remote_(std::move(remote)), teardown_(std::move(teardown)) {}

QUICStreamConn::~QUICStreamConn() { base::IgnoreError(Close(), "a destructor has no one to report to"); }

base::Result<std::size_t> QUICStreamConn::Read(MutableBytes buffer) { return sess_->Read(buffer); }

base::Result<std::size_t> QUICStreamConn::Write(ConstBytes data) { return sess_->Write(data); }

base::Error QUICStreamConn::SetReadDeadline(base::SteadyTime deadline) { return sess_->SetReadDeadline(deadline); }

base::Error QUICStreamConn::SetWriteDeadline(base::SteadyTime deadline) {
  return sess_->SetWriteDeadline(deadline);
}

base::Error QUICStreamConn::Close() {
  // A concurrent second caller waits in call_once until the first has finished, so closeErr_ is
  // set before it is returned. The stream ends before teardown takes away what carries it.
  std::call_once(closeOnce_, [this] {
    closeErr_ = sess_->CloseStream();
    if (teardown_) teardown_();
  });
  return closeErr_;
}

}  // namespace tamrel::transport
