/*
 * Drives one QUIC connection through ngtcp2, with GnuTLS for the handshake, and does no socket
 * I/O: datagrams and the current time come in as arguments, and packets leave through the emit
 * callback. Receive feeds ngtcp2, which calls back into the engine to store stream bytes, release
 * acknowledged data and note resets. Produce turns queued data and protocol needs into packets, so
 * it has to run after calls that only change state, such as QueueSend and Read. The first failure
 * ends the engine and is kept. No lock is taken here, so calls on one engine must not overlap.
 */
#include "transport/quic/quic_ngtcp2.h"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/random.h"
#include "transport/conn/sockaddr.h"

namespace tamrel::transport {

// A separate value lets a caller tell a lack of stream credit from a dead connection. OpenStream
// returns it without ending the engine, so the call can be repeated once the peer grants more.
const base::Error ErrQuicStreamBlocked = base::NewError("quic: peer allows no further stream");

namespace {

// TLS 1.3 only, without the middlebox compatibility records that QUIC forbids.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:%DISABLE_TLS13_COMPAT_MODE";

// Flow-control windows: the initial credit and the ceiling auto-tuning may reach.
constexpr std::uint64_t kStreamWindow = 512 * 1024;
constexpr std::uint64_t kMaxStreamWindow = 6 * 1024 * 1024;
// 512 KiB * 3 / 2 gives 768 KiB. As this exceeds the stream's initial window, a single stream
// meets its own limit before the connection's.
constexpr std::uint64_t kConnWindow = kStreamWindow * 3 / 2;
constexpr std::uint64_t kMaxConnWindow = 15 * 1024 * 1024;
// QUIC version 1 allows at most 20 bytes, and the destination ID a client invents needs at least
// 8.
constexpr std::size_t kConnectionIDLen = 16;
// Packets written in one burst before the pacing clock is updated.
constexpr std::size_t kMaxBurstPackets = 64;
// Stream data handed to one packet write at most, in pieces.
constexpr std::size_t kMaxWriteVecs = 16;

// ngtcp2 takes nanoseconds from an origin of the caller's choice. The steady clock's epoch serves
// here, so the times given to one connection must all come from that clock.
ngtcp2_tstamp Timestamp(base::SteadyTime t) {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// Inverse of Timestamp. The signed cast would turn UINT64_MAX, ngtcp2's mark for no timer, into -1
// ns, so Expiry filters that value out first.
base::SteadyTime FromTimestamp(ngtcp2_tstamp ts) {
  return base::SteadyTime(std::chrono::duration_cast<base::SteadyTime::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(ts))));
}

void FillRandom(std::uint8_t* dest, std::size_t len) {
  // The values here are connection IDs, tokens and ngtcp2's own draws, never
  // keys, so zeros stand in should the source ever fail.
  if (base::RandomBytes({dest, len})) std::memset(dest, 0, len);
}

base::Error LibError(std::string_view what, int liberr) {
  return base::Errorf("quic: {}: {}", what, ngtcp2_strerror(liberr));
}

base::Error TLSError(std::string_view what, int gnutls_err) {
  return base::Errorf("quic: {}: {}", what, gnutls_strerror(gnutls_err));
}

// The entries point into the strings of alpn without copying them, so alpn must stay unchanged
// while they are in use. An empty list gives an empty vector, and both callers then set no ALPN at
// all.
std::vector<gnutls_datum_t> AlpnData(const std::vector<std::string>& alpn) {
  std::vector<gnutls_datum_t> out;
  for (const auto& proto : alpn) {
    out.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(proto.data())),
                   static_cast<unsigned>(proto.size())});
  }
  return out;
}

// The result points into sa, which must stay in place for as long as the address is used.
ngtcp2_addr Ngtcp2Addr(SockAddr& sa) { return {reinterpret_cast<ngtcp2_sockaddr*>(sa.get()), sa.len}; }

// An application close with code 256 and reason "bye" reads "quic: connection closed by peer
// (application error 0x100: bye)"; an empty reason drops the colon too.
std::string PeerCloseText(const QuicCloseInfo& info) {
  return fmt::format("quic: connection closed by peer ({} error {:#x}{}{})",
                     info.application ? "application" : "transport", info.code, info.reason.empty() ? "" : ": ",
                     info.reason);
}

}  // namespace

// Owns the C handles of one connection. The GnuTLS session stores the address of conn_ref, and
// conn_ref that of this object, so an Impl must not move once it is set up.
struct QuicEngine::Impl {
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t cred = nullptr;
  ngtcp2_crypto_conn_ref conn_ref{};
  SockAddr local;
  SockAddr remote;
  std::string serverName;  // kept for GnuTLS's host-name check

  // Users go before what they use: the connection works with the TLS session, and the session
  // refers to the credentials. A handle is still null when setup failed before creating it.
  ~Impl() {
    if (conn != nullptr) ngtcp2_conn_del(conn);
    if (session != nullptr) gnutls_deinit(session);
    if (cred != nullptr) gnutls_certificate_free_credentials(cred);
  }

  // ngtcp2 tells paths apart by their socket addresses. They take the form in
  // which the socket reports senders (IPv4 plain, IPv6 with its zone), so that
  // a peer's datagrams match the path it was dialled on.
  base::Error SetPath(const base::AddrPort& local_end, const base::AddrPort& remote_end) {
    auto l = ToSockAddr(local_end);
    auto r = ToSockAddr(remote_end);
    if (!l || !r) return base::Errorf("quic: no path between {} and {}", local_end.String(), remote_end.String());
    local = *l;
    remote = *r;
    return {};
  }

  // Built anew on each call with pointers into local and remote, so the result must not outlive
  // this object. Receive changes the remote end of its own copy only.
  ngtcp2_path Path() {
    ngtcp2_path path{};
    path.local = Ngtcp2Addr(local);
    path.remote = Ngtcp2Addr(remote);
    return path;
  }
};

// ngtcp2's C callbacks, forwarding to the engine given as user data.
struct QuicCallbacks {
  // user_data is the raw engine pointer handed over when the connection was created. The engine
  // owns the connection through Impl, so it is there whenever ngtcp2 calls back.
  static QuicEngine* Engine(void* user_data) { return static_cast<QuicEngine*>(user_data); }

  static void Rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { FillRandom(dest, len); }

  static int NewConnectionID(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
    FillRandom(cid->data, cidlen);
    cid->datalen = cidlen;
    FillRandom(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
  }

  static int HandshakeCompleted(ngtcp2_conn*, void* user_data) {
    Engine(user_data)->OnHandshakeCompleted();
    return 0;
  }

  // The stream offset is ignored because ngtcp2 delivers stream bytes in order and without gaps,
  // so appending them is enough.
  static int StreamData(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                        const std::uint8_t* data, std::size_t len, void* user_data, void*) {
    Engine(user_data)->OnStreamData(stream_id, flags, data, len);
    return 0;
  }

  static int Acked(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset, std::uint64_t len,
                   void* user_data, void*) {
    Engine(user_data)->OnAcked(stream_id, offset, len);
    return 0;
  }

  static int StreamOpen(ngtcp2_conn*, std::int64_t stream_id, void* user_data) {
    Engine(user_data)->OnStreamOpen(stream_id);
    return 0;
  }

  static int StreamReset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t code,
                         void* user_data, void*) {
    Engine(user_data)->OnStreamReset(stream_id, code, false);
    return 0;
  }

  static int StreamClose(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t code,
                         void* user_data, void*) {
    // A stream that ended normally on both sides carries no application error code and is no
    // failure. If a reset was reported earlier, OnStreamReset keeps that first error.
    if ((flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0) {
      Engine(user_data)->OnStreamReset(stream_id, code, true);
    }
    return 0;
  }

  // The crypto helpers know only the conn_ref stored in the TLS session and ask here for the
  // connection. The lookup waits until the call because conn is still null when conn_ref is filled
  // in.
  static ngtcp2_conn* GetConn(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<QuicEngine::Impl*>(ref->user_data)->conn;
  }

  // The callbacks both roles share. The ones that start the handshake differ, so NewClient and
  // NewServer add their own; without them ngtcp2 cannot create the connection.
  static ngtcp2_callbacks Common() {
    ngtcp2_callbacks cb{};
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = Rand;
    cb.get_new_connection_id = NewConnectionID;
    cb.handshake_completed = HandshakeCompleted;
    cb.recv_stream_data = StreamData;
    cb.acked_stream_data_offset = Acked;
    cb.stream_open = StreamOpen;
    cb.stream_reset = StreamReset;
    cb.stream_close = StreamClose;
    return cb;
  }
};

namespace {

// The settings steer this end, while the transport parameters are limits announced to the peer in
// the handshake.
void FillSettings(ngtcp2_settings& settings, ngtcp2_transport_params& params,
                  const QuicTransportSettings& transport, base::SteadyTime now) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = Timestamp(now);
  settings.max_window = kMaxConnWindow;
  settings.max_stream_window = kMaxStreamWindow;
  ngtcp2_transport_params_default(&params);
  // "Local" covers streams this end opens and "remote" those the peer opens. Equal values give the
  // carrier's stream the same window on a client and on a server.
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_data = kConnWindow;
  params.initial_max_streams_bidi = transport.maxIncomingBidiStreams;
  params.initial_max_streams_uni = 0;
  // The bare count is passed on, so idle_timeout has to be held in nanoseconds, the unit of
  // ngtcp2_duration.
  params.max_idle_timeout = static_cast<ngtcp2_duration>(transport.idle_timeout.count());
}

}  // namespace

QuicEngine::QuicEngine() : impl_(std::make_unique<Impl>()) {}
QuicEngine::~QuicEngine() = default;

// Each setup step runs only while rv is 0, so the first error is the one reported. An early return
// destroys engine, and with it whatever handles exist by then. No packet is written here; the
// first Produce does that.
base::Result<std::unique_ptr<QuicEngine>> QuicEngine::NewClient(const QuicClientTLS& tls,
                                                                const QuicTransportSettings& transport,
                                                                const base::AddrPort& local, const base::AddrPort& remote,
                                                                base::SteadyTime now) {
  std::unique_ptr<QuicEngine> engine(new QuicEngine());
  Impl& impl = *engine->impl_;
  if (base::Error err = impl.SetPath(local, remote)) return base::Fail(err);
  impl.serverName = tls.serverName;

  int rv = gnutls_certificate_allocate_credentials(&impl.cred);
  if (rv == 0 && tls.verifyPeer) {
    rv = gnutls_certificate_set_x509_system_trust(impl.cred);
    // Success returns the number of certificates loaded, which the rv == 0 checks below would take
    // for an error.
    if (rv >= 0) rv = 0;
  }
  if (rv == 0) rv = gnutls_init(&impl.session, GNUTLS_CLIENT);
  if (rv == 0) rv = gnutls_priority_set_direct(impl.session, kPriority, nullptr);
  if (rv == 0) rv = gnutls_credentials_set(impl.session, GNUTLS_CRD_CERTIFICATE, impl.cred);
  if (rv != 0) return base::Fail(TLSError("tls setup", rv));
  if (ngtcp2_crypto_gnutls_configure_client_session(impl.session) != 0) {
    return base::Fail(base::NewError("quic: tls setup: configuring the QUIC session failed"));
  }
  impl.conn_ref = {QuicCallbacks::GetConn, &impl};
  gnutls_session_set_ptr(impl.session, &impl.conn_ref);
  // Server name indication carries DNS names only; an address is never sent.
  if (!impl.serverName.empty() && !base::ParseAddr(impl.serverName)) {
    rv = gnutls_server_name_set(impl.session, GNUTLS_NAME_DNS, impl.serverName.data(), impl.serverName.size());
    if (rv != 0) return base::Fail(TLSError("server name", rv));
  }
  auto alpn = AlpnData(tls.alpn);
  if (!alpn.empty()) {
    // With the mandatory flag the handshake fails when the two ends share no protocol, instead of
    // going on without one.
    rv = gnutls_alpn_set_protocols(impl.session, alpn.data(), static_cast<unsigned>(alpn.size()),
                                   GNUTLS_ALPN_MANDATORY);
    if (rv != 0) return base::Fail(TLSError("alpn", rv));
  }
  // GnuTLS keeps this pointer and reads it during the handshake, when tls may be gone, so it has
  // to come from the copy in impl.
  if (tls.verifyPeer) gnutls_session_set_verify_cert(impl.session, impl.serverName.c_str(), 0);

  ngtcp2_cid dcid;
  ngtcp2_cid scid;
  dcid.datalen = kConnectionIDLen;
  FillRandom(dcid.data, dcid.datalen);
  scid.datalen = kConnectionIDLen;
  FillRandom(scid.data, scid.datalen);

  ngtcp2_callbacks callbacks = QuicCallbacks::Common();
  callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
  callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  FillSettings(settings, params, transport, now);

  ngtcp2_path path = impl.Path();
  // The callbacks get the raw engine pointer, which stays right when the unique_ptr is returned
  // because the object itself does not move.
  rv = ngtcp2_conn_client_new(&impl.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings,
                              &params, nullptr, engine.get());
  if (rv != 0) return base::Fail(LibError("client", rv));
  ngtcp2_conn_set_tls_native_handle(impl.conn, impl.session);
  return engine;
}

base::Result<std::unique_ptr<QuicEngine>> QuicEngine::NewServer(const QuicServerTLS& tls,
                                                                const QuicTransportSettings& transport,
                                                                std::span<const std::uint8_t> first_datagram,
                                                                const base::AddrPort& local, const base::AddrPort& remote,
                                                                base::SteadyTime now) {
  ngtcp2_pkt_hd hd;
  // Checks that the datagram can open a connection before anything is allocated. It only parses
  // the header, so the caller still has to pass the same datagram to Receive. hd.token points into
  // first_datagram, which must therefore last until the connection is created.
  int rv = ngtcp2_accept(&hd, first_datagram.data(), first_datagram.size());
  if (rv != 0) return base::Fail(LibError("accept", rv));

  std::unique_ptr<QuicEngine> engine(new QuicEngine());
  Impl& impl = *engine->impl_;
  if (base::Error err = impl.SetPath(local, remote)) return base::Fail(err);

  gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.certPem.data())),
                      static_cast<unsigned>(tls.certPem.size())};
  gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.keyPem.data())),
                     static_cast<unsigned>(tls.keyPem.size())};
  rv = gnutls_certificate_allocate_credentials(&impl.cred);
  if (rv == 0) rv = gnutls_certificate_set_x509_key_mem(impl.cred, &cert, &key, GNUTLS_X509_FMT_PEM);
  // QUIC leaves out TLS's EndOfEarlyData message, so the server must not expect one.
  if (rv == 0) rv = gnutls_init(&impl.session, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv == 0) rv = gnutls_priority_set_direct(impl.session, kPriority, nullptr);
  if (rv == 0) rv = gnutls_credentials_set(impl.session, GNUTLS_CRD_CERTIFICATE, impl.cred);
  if (rv != 0) return base::Fail(TLSError("tls setup", rv));
  if (ngtcp2_crypto_gnutls_configure_server_session(impl.session) != 0) {
    return base::Fail(base::NewError("quic: tls setup: configuring the QUIC session failed"));
  }
  impl.conn_ref = {QuicCallbacks::GetConn, &impl};
  gnutls_session_set_ptr(impl.session, &impl.conn_ref);
  auto alpn = AlpnData(tls.alpn);
  if (!alpn.empty()) {
    rv = gnutls_alpn_set_protocols(impl.session, alpn.data(), static_cast<unsigned>(alpn.size()),
                                   GNUTLS_ALPN_MANDATORY);
    if (rv != 0) return base::Fail(TLSError("alpn", rv));
  }

  ngtcp2_cid scid;
  scid.datalen = kConnectionIDLen;
  FillRandom(scid.data, scid.datalen);

  ngtcp2_callbacks callbacks = QuicCallbacks::Common();
  callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  FillSettings(settings, params, transport, now);
  settings.token = hd.token;
  // The client compares this with the destination ID it first chose and gives up the handshake if
  // they differ.
  params.original_dcid = hd.dcid;

  ngtcp2_path path = impl.Path();
  // The client's source ID, hd.scid, becomes the destination ID of this end's packets; scid is the
  // new ID by which the client will address the server.
  rv = ngtcp2_conn_server_new(&impl.conn, &hd.scid, &scid, &path, hd.version, &callbacks, &settings, &params,
                              nullptr, engine.get());
  if (rv != 0) return base::Fail(LibError("server", rv));
  ngtcp2_conn_set_tls_native_handle(impl.conn, impl.session);
  return engine;
}

// The first error wins, since later ones tend to be its consequences. After this, Receive, Produce
// and HandleExpiry return it without touching ngtcp2.
void QuicEngine::Fail(base::Error err) {
  if (!failure_) failure_ = std::move(err);
  ended_ = true;
}

// Sends one closing packet if emit is given and then records the error. Recording comes last
// because Fail sets ended_, which the condition for sending tests.
void QuicEngine::FailFatal(int liberr, std::string_view what, const Emit* emit, base::SteadyTime now) {
  base::Error err = LibError(what, liberr);
  // NGTCP2_ERR_CRYPTO says only that the TLS side failed; GnuTLS's own code, where there is one,
  // names the cause.
  if (liberr == NGTCP2_ERR_CRYPTO) {
    int tls_err = ngtcp2_conn_get_tls_error(impl_->conn);
    if (tls_err != 0) err = TLSError(what, tls_err);
  }
  // Tell the peer why, unless the connection is already past talking.
  if (emit != nullptr && !ended_ && liberr != NGTCP2_ERR_DRAINING && liberr != NGTCP2_ERR_IDLE_CLOSE &&
      liberr != NGTCP2_ERR_HANDSHAKE_TIMEOUT && liberr != NGTCP2_ERR_DROP_CONN) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    if (liberr == NGTCP2_ERR_CRYPTO) {
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(impl_->conn),
                                                                 nullptr, 0);
    } else {
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
    }
    std::array<std::uint8_t, kMaxDatagram> buf;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    ngtcp2_ssize n = ngtcp2_conn_write_connection_close(impl_->conn, &ps.path, &pi, buf.data(), buf.size(),
                                                        &ccerr, Timestamp(now));
    if (n > 0) (*emit)({buf.data(), static_cast<std::size_t>(n)});
  }
  Fail(std::move(err));
}

// An empty error means the connection goes on, also when the datagram was dropped. Any other
// result means the engine has ended.
base::Error QuicEngine::Receive(std::span<const std::uint8_t> datagram, const base::AddrPort& from,
                                const Emit& emit, base::SteadyTime now) {
  if (ended_) return failure_;
  auto remote = ToSockAddr(from);
  // A datagram from no address fits no path; dropped like one that does not fit this connection.
  if (!remote) return {};
  // The true sender replaces the dialled peer in the path, so ngtcp2 can tell when a datagram came
  // from another address.
  ngtcp2_path path = impl_->Path();
  path.remote = Ngtcp2Addr(*remote);
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(impl_->conn, &path, &pi, datagram.data(), datagram.size(), Timestamp(now));
  if (rv == 0) return {};
  // Draining means the peer has closed the connection. QUIC wants no more packets then, so this
  // goes to Fail directly and keeps the peer's code and reason in peerClose_.
  if (rv == NGTCP2_ERR_DRAINING) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_conn_get_connection_close_error(impl_->conn, &ccerr);
    QuicCloseInfo info;
    info.application = ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
    info.code = ccerr.error_code;
    if (ccerr.reason != nullptr) info.reason.assign(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
    peerClose_ = info;
    Fail(base::NewError(PeerCloseText(info)));
    return failure_;
  }
  // A packet that does not fit this connection is dropped, as QUIC wants.
  if (rv == NGTCP2_ERR_DISCARD_PKT) return {};
  FailFatal(rv, "read", &emit, now);
  return failure_;
}

// Writes up to kMaxBurstPackets packets, each with as much of the queue as fits. Handshake data,
// acknowledgements and retransmissions leave this way too, so it is needed even when nothing is
// queued.
base::Error QuicEngine::Produce(const Emit& emit, base::SteadyTime now) {
  if (ended_) return failure_;
  ngtcp2_conn* conn = impl_->conn;
  ngtcp2_tstamp ts = Timestamp(now);
  std::array<std::uint8_t, kMaxDatagram> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  // Credit may have arrived since the last call, so the stream gets a new try; ngtcp2 reports it
  // again if it is still blocked.
  sendBlocked_ = false;

  for (std::size_t packets = 0; packets < kMaxBurstPackets; ++packets) {
    // The unsent bytes of the queue, in place.
    std::array<ngtcp2_vec, kMaxWriteVecs> vecs;
    std::size_t nvecs = 0;
    // chunksBase_ is the stream offset of the first chunk still held, and sent_ the offset up to
    // which ngtcp2 has taken bytes. With chunks of 100 and 50 bytes, base 0 and sent_ 120, the
    // first chunk ends at 100 and is skipped; the second starts at 100, so from is 20 and its last
    // 30 bytes are offered.
    std::uint64_t offset = chunksBase_;
    std::uint64_t unsent = queuedTotal_ - sent_;
    for (auto& chunk : sendChunks_) {
      if (nvecs == vecs.size()) break;
      std::uint64_t end = offset + chunk.size();
      if (end > sent_) {
        std::size_t from = sent_ > offset ? static_cast<std::size_t>(sent_ - offset) : 0;
        vecs[nvecs++] = {chunk.data() + from, chunk.size() - from};
      }
      offset = end;
    }
    std::uint64_t offered = 0;
    for (std::size_t i = 0; i < nvecs; ++i) offered += vecs[i].len;
    // The end mark may go only with the last queued bytes. When the pieces in vecs do not reach
    // the end of the queue, offered is less than unsent and the mark waits for a later round.
    bool want_fin = finQueued_ && !finSent_ && offered == unsent;
    bool stream_ready = streamId_ >= 0 && !sendBlocked_ && !streamFailure_ && (nvecs > 0 || want_fin);

    std::uint32_t flags = want_fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE;
    ngtcp2_ssize consumed = -1;
    // Stream ID -1 asks for a packet without new stream data, which keeps protocol traffic moving
    // while the stream is absent, blocked, failed or has nothing to send.
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, buf.data(), buf.size(), &consumed, flags,
                                               stream_ready ? streamId_ : -1, stream_ready ? vecs.data() : nullptr,
                                               stream_ready ? nvecs : 0, ts);
    if (n < 0) {
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        sendBlocked_ = true;
        // The next round leaves the stream out, so acknowledgements and window updates still go
        // out in this call.
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // Only the sending half of the stream is lost. The connection stays up, and the next round
        // writes what else is due.
        if (!streamFailure_) streamFailure_ = base::NewError("quic: stream sending half was reset");
        continue;
      }
      FailFatal(static_cast<int>(n), "write", &emit, now);
      return failure_;
    }
    // consumed stays -1 when the packet holds no stream frame. Zero is a frame without bytes: if
    // offered is 0 as well, that is an end mark sent alone, and finSent_ becomes true.
    if (consumed >= 0) {
      sent_ += static_cast<std::uint64_t>(consumed);
      if (want_fin && static_cast<std::uint64_t>(consumed) == offered) finSent_ = true;
    }
    // Nothing is left to send, or congestion control or pacing forbids it for now.
    if (n == 0) break;
    emit({buf.data(), static_cast<std::size_t>(n)});
  }
  // Tells the pacer about the whole burst at once, from which ngtcp2 works out when the next one
  // may leave.
  ngtcp2_conn_update_pkt_tx_time(conn, ts);
  return {};
}

// Gives the time by which HandleExpiry should run, or none when the engine has ended or no timer
// is set. The time may already have passed, which means at once.
std::optional<base::SteadyTime> QuicEngine::Expiry() const {
  if (ended_) return std::nullopt;
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(impl_->conn);
  if (expiry == UINT64_MAX) return std::nullopt;
  return FromTimestamp(expiry);
}

// Covers loss detection as well as the idle and handshake timeouts. Without an emit no closing
// packet is sent on failure. After success Produce has to run, since resends that fall due here
// are written there.
base::Error QuicEngine::HandleExpiry(base::SteadyTime now) {
  if (ended_) return failure_;
  int rv = ngtcp2_conn_handle_expiry(impl_->conn, Timestamp(now));
  if (rv != 0) FailFatal(rv, "timer", nullptr, now);
  return failure_;
}

// Ends the engine even when no closing packet could be written. An engine that has already ended
// keeps its first error and sends nothing.
void QuicEngine::CloseWithError(std::uint64_t code, std::string_view reason, const Emit& emit,
                                base::SteadyTime now) {
  if (ended_) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  std::array<std::uint8_t, kMaxDatagram> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(impl_->conn, &ps.path, &pi, buf.data(), buf.size(), &ccerr,
                                                      Timestamp(now));
  if (n > 0) emit({buf.data(), static_cast<std::size_t>(n)});
  Fail(base::NewError("quic: connection closed"));
}

// Repeated calls succeed once there is a stream, and an error here does not end the engine.
// Opening sends nothing by itself: the peer learns of the stream from the first data or end mark
// that Produce writes.
base::Error QuicEngine::OpenStream() {
  if (ended_) return failure_;
  if (streamId_ >= 0) return {};
  std::int64_t id = -1;
  int rv = ngtcp2_conn_open_bidi_stream(impl_->conn, &id, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return ErrQuicStreamBlocked;
  if (rv != 0) return LibError("open stream", rv);
  streamId_ = id;
  return {};
}

// The bytes are copied because ngtcp2 does not copy stream data and may read it again for a
// resend. A chunk therefore has to keep its address and content until OnAcked drops it.
void QuicEngine::QueueSend(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  sendChunks_.emplace_back(data.begin(), data.end());
  queuedTotal_ += data.size();
}

std::size_t QuicEngine::Read(std::span<std::uint8_t> out) {
  const std::size_t n = received_.Read(out);
  if (n == 0) return 0;
  // Credit goes back only for bytes the reader has taken, so a slow reader holds the peer to the
  // window. The stream and the connection count separately, and extending just one would leave the
  // other to run dry. Bytes left after the engine has ended can still be read, without credit.
  if (!ended_ && streamId_ >= 0) {
    ngtcp2_conn_extend_max_stream_offset(impl_->conn, streamId_, n);
    ngtcp2_conn_extend_max_offset(impl_->conn, n);
  }
  return n;
}

// Asks the peer to stop sending, with code as the reason. Once the peer's end mark is in, there is
// nothing left to stop.
void QuicEngine::StopReading(std::uint64_t code) {
  if (ended_ || streamId_ < 0 || finReceived_) return;
  ngtcp2_conn_shutdown_stream_read(impl_->conn, streamId_, code);
}

void QuicEngine::OnStreamData(std::int64_t stream_id, std::uint32_t flags, const std::uint8_t* data,
                              std::size_t len) {
  if (stream_id != streamId_) {
    // Only the carrier's one stream carries data; credit the rest back so a
    // stray stream cannot stall the connection.
    ngtcp2_conn_extend_max_stream_offset(impl_->conn, stream_id, len);
    ngtcp2_conn_extend_max_offset(impl_->conn, len);
    return;
  }
  // No credit is returned at this point; Read does so when the bytes leave the buffer.
  received_.Append({data, len});
  if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) finReceived_ = true;
}

// Releases chunks only whole. With chunks of 100 and 50 bytes, base 0 and acked_ 120, the first is
// dropped and the base becomes 100; the second ends at 150 and stays until acked_ reaches that.
void QuicEngine::OnAcked(std::int64_t stream_id, std::uint64_t offset, std::uint64_t len) {
  if (stream_id != streamId_) return;
  acked_ = std::max(acked_, offset + len);
  while (!sendChunks_.empty() && chunksBase_ + sendChunks_.front().size() <= acked_) {
    chunksBase_ += sendChunks_.front().size();
    sendChunks_.pop_front();
  }
  if (finSent_ && acked_ == queuedTotal_) finAcked_ = true;
}

// ngtcp2 reports a new stream before its first data, so OnStreamData already finds streamId_ set.
void QuicEngine::OnStreamOpen(std::int64_t stream_id) {
  // A server adopts the first bidirectional stream its client opens.
  if (streamId_ < 0 && ngtcp2_is_bidi_stream(stream_id) && !ngtcp2_conn_is_local_stream(impl_->conn, stream_id)) {
    streamId_ = stream_id;
  }
}

// Marks the stream as failed but leaves the connection running; Produce then offers no more of its
// data. The first failure is kept, as a close often follows a reset.
void QuicEngine::OnStreamReset(std::int64_t stream_id, std::uint64_t code, bool closed) {
  if (stream_id != streamId_ || streamFailure_) return;
  streamFailure_ = closed ? base::Errorf("quic: stream closed with error code {}", code)
                           : base::Errorf("quic: stream reset by peer with error code {}", code);
}

}  // namespace tamrel::transport
