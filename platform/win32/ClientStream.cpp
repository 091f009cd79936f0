// Outgoing connections over Winsock, with Schannel for TLS: the system's own TLS, checking the
// server's chain against the Windows trust store and its name against the host asked for.
#include "platform/ClientStream.h"

#include <winsock2.h>
// after winsock2.h
#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/Socket.h"
#include "platform/win32/Wide.h"

namespace platform {

// Everything one connection holds: the socket and, when tls is set, the Schannel credential, the
// context and the record sizes. The two have-flags record which handles were actually created, so
// the destructor frees only those, the context before the credential it was made from.
struct ClientStreamState {
    Socket socket;
    bool tls = false;
    CredHandle credentials{};
    CtxtHandle context{};
    bool haveCredentials = false;
    bool haveContext = false;
    // Header, trailer and largest-message sizes, filled once the handshake succeeds; SendAll
    // frames every record with them.
    SecPkgContext_StreamSizes sizes{};
    std::mutex tlsLock;           // the security context is used by one call at a time
    std::vector<char> encrypted;  // received and not yet decrypted (receiver only)
    std::vector<char> plain;      // decrypted and not yet handed out (receiver only)
    // Timeouts are only stored here; Receive and SendAll apply them to the socket on entry, so a
    // setter called from another thread never touches the socket itself.
    std::atomic<int> receiveTimeoutMs{0};
    std::atomic<int> sendTimeoutMs{0};
    // Set by Shutdown; once it is set, Receive returns -1 and SendAll returns false, and SendAll
    // also checks it between records.
    std::atomic<bool> shut{false};

    ~ClientStreamState() {
        if (haveContext) DeleteSecurityContext(&context);
        if (haveCredentials) FreeCredentialsHandle(&credentials);
    }
};

namespace {

// Statuses meaning the server's certificate was rejected (untrusted root, expiry, wrong name,
// broken chain or bad signature); Handshake reports these as "certificate refused" and every other
// failure as "tls failed".
bool IsCertificateFailure(SECURITY_STATUS status) {
    switch (status) {
        case SEC_E_UNTRUSTED_ROOT:
        case SEC_E_CERT_EXPIRED:
        case SEC_E_WRONG_PRINCIPAL:
        case SEC_E_CERT_UNKNOWN:
        case static_cast<SECURITY_STATUS>(CERT_E_UNTRUSTEDROOT):
        case static_cast<SECURITY_STATUS>(CERT_E_CN_NO_MATCH):
        case static_cast<SECURITY_STATUS>(CERT_E_EXPIRED):
        case static_cast<SECURITY_STATUS>(CERT_E_CHAINING):
        case static_cast<SECURITY_STATUS>(TRUST_E_CERT_SIGNATURE):
            return true;
        default:
            return false;
    }
}

bool SendRaw(Socket& socket, const void* data, size_t length) {
    return socket.SendAll(data, length);
}

// Runs the client handshake; empty on success.
std::string Handshake(ClientStreamState& state, const std::string& host, int timeoutMs) {
    // Schannel is asked to validate the server's chain itself, to use strong ciphers only, and to
    // offer no client certificate.
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    settings.dwFlags = SCH_CRED_AUTO_CRED_VALIDATION | SCH_USE_STRONG_CRYPTO | SCH_CRED_NO_DEFAULT_CREDS;
    wchar_t package[] = UNISP_NAME_W;
    if (AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &settings, nullptr,
                                  nullptr, &state.credentials, nullptr) != SEC_E_OK)
        return "tls failed";
    state.haveCredentials = true;
    std::wstring target = Widen(host);
    // ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate each output token, which is why every token
    // is released with FreeContextBuffer after it is sent.
    const ULONG wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                         ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
    // Handshake reads wait at most timeoutMs; the timeout is reset to 0 only after success.
    state.socket.SetReceiveTimeout(timeoutMs);
    std::vector<char> incoming;
    std::vector<char> chunk(16384);
    bool first = true;
    // Each round feeds Schannel everything received so far. The first round passes no input and
    // creates the context; later rounds continue it.
    for (;;) {
        SecBuffer inBuffers[2] = {
            {static_cast<unsigned long>(incoming.size()), SECBUFFER_TOKEN, incoming.data()},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc in{SECBUFFER_VERSION, 2, inBuffers};
        SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc out{SECBUFFER_VERSION, 1, &outBuffer};
        ULONG attributes = 0;
        SECURITY_STATUS status = InitializeSecurityContextW(
            &state.credentials, first ? nullptr : &state.context, target.data(), wanted, 0, 0,
            first ? nullptr : &in, 0, first ? &state.context : nullptr, &out, &attributes, nullptr);
        // haveContext is set only when the first call actually created a context, so the
        // destructor never deletes one that does not exist.
        if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) state.haveContext = true;
        first = false;
        // Whatever the status, any token produced is sent, and it is freed even when sending
        // fails.
        if (outBuffer.cbBuffer > 0 && outBuffer.pvBuffer) {
            const bool sent = SendRaw(state.socket, outBuffer.pvBuffer, outBuffer.cbBuffer);
            FreeContextBuffer(outBuffer.pvBuffer);
            if (!sent) return "tls failed";
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            // More of the server's message is needed; keep what came.
        } else if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
            // SECBUFFER_EXTRA counts unconsumed bytes at the tail of incoming. With 500 bytes in
            // and 120 extra, the first 380 are erased and the last 120 become the next round's
            // input.
            if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0) {
                incoming.erase(incoming.begin(), incoming.end() - inBuffers[1].cbBuffer);
            } else {
                incoming.clear();
            }
            if (status == SEC_E_OK) break;
            // With leftover bytes, CONTINUE runs again on them without reading; with none left,
            // the loop falls through to read more.
            if (!incoming.empty()) continue;
        } else {
            return IsCertificateFailure(status) ? "certificate refused" : "tls failed";
        }
        const long got = state.socket.Receive(chunk.data(), chunk.size());
        // A closed connection (0) or an error or timeout (negative) ends the handshake.
        if (got <= 0) return "tls failed";
        incoming.insert(incoming.end(), chunk.data(), chunk.data() + got);
    }
    // SendAll cannot frame a record without these sizes, so failing to get them fails the whole
    // handshake.
    if (QueryContextAttributesW(&state.context, SECPKG_ATTR_STREAM_SIZES, &state.sizes) != SEC_E_OK)
        return "tls failed";
    state.encrypted = std::move(incoming);  // application data that came with the last message
    state.tls = true;
    state.socket.SetReceiveTimeout(0);
    return "";
}

}  // namespace

ClientStream::ClientStream(std::unique_ptr<ClientStreamState> state) : state_(std::move(state)) {}

ClientStream::~ClientStream() = default;

// Connects, turns off send coalescing, and shakes hands when tls is set. On any failure it returns
// null, sets failure to "no connection", "tls failed" or "certificate refused", and the state's
// destructor frees whatever handles were made. failure may be null.
std::unique_ptr<ClientStream> ClientStream::Open(const std::string& host, uint16_t port, bool tls,
                                                 int timeoutMs, std::string* failure) {
    auto fail = [failure](const std::string& text) {
        if (failure) *failure = text;
        return nullptr;
    };
    auto state = std::make_unique<ClientStreamState>();
    state->socket = Connect(host, port, timeoutMs);
    if (!state->socket.Valid()) return fail("no connection");
    state->socket.SetNoDelay(true);
    if (tls) {
        const std::string problem = Handshake(*state, host, timeoutMs);
        if (!problem.empty()) return fail(problem);
    }
    if (failure) failure->clear();
    return std::unique_ptr<ClientStream>(new ClientStream(std::move(state)));
}

// Returns how many bytes were copied (at most length), 0 when the peer closed or sent a TLS close
// notify, and a negative value on error or timeout; a zero length or a shut stream gives -1.
long ClientStream::Receive(void* buffer, size_t length) {
    ClientStreamState& state = *state_;
    if (length == 0 || state.shut.load()) return -1;
    state.socket.SetReceiveTimeout(state.receiveTimeoutMs.load());
    if (!state.tls) return state.socket.Receive(buffer, length);
    std::vector<char> chunk(16384);
    for (;;) {
        // Decrypted bytes are served first, so a record larger than the caller's buffer is handed
        // out over several calls: 16000 plain bytes against a length of 4096 returns 4096 and
        // keeps 11904.
        if (!state.plain.empty()) {
            const size_t count = std::min(length, state.plain.size());
            std::copy(state.plain.begin(), state.plain.begin() + static_cast<long>(count),
                      static_cast<char*>(buffer));
            state.plain.erase(state.plain.begin(), state.plain.begin() + static_cast<long>(count));
            return static_cast<long>(count);
        }
        if (!state.encrypted.empty()) {
            // DecryptMessage works in place inside encrypted, and the returned data buffer points
            // into it, so the plain bytes are copied out before encrypted is replaced.
            SecBuffer buffers[4] = {
                {static_cast<unsigned long>(state.encrypted.size()), SECBUFFER_DATA, state.encrypted.data()},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
            SECURITY_STATUS status;
            {
                std::lock_guard<std::mutex> hold(state.tlsLock);
                status = DecryptMessage(&state.context, &message, 0, nullptr);
            }
            if (status == SEC_I_CONTEXT_EXPIRED) return 0;  // the peer's close notify
            if (status == SEC_E_OK) {
                std::vector<char> extra;
                for (const SecBuffer& each : buffers) {
                    if (each.BufferType == SECBUFFER_DATA)
                        state.plain.insert(state.plain.end(), static_cast<char*>(each.pvBuffer),
                                           static_cast<char*>(each.pvBuffer) + each.cbBuffer);
                    // Bytes of the next record sit at the tail and become the new encrypted; when
                    // there is no EXTRA, encrypted ends up empty.
                    if (each.BufferType == SECBUFFER_EXTRA)
                        extra.assign(state.encrypted.end() - each.cbBuffer, state.encrypted.end());
                }
                state.encrypted = std::move(extra);
                // Going round again either serves the new plain bytes or, if the record carried no
                // data, decrypts the next one.
                continue;
            }
            // An incomplete record falls through to read more; any other status fails with -1.
            if (status != SEC_E_INCOMPLETE_MESSAGE) return -1;
        }
        const long got = state.socket.Receive(chunk.data(), chunk.size());
        // The socket's 0 or negative result is passed through unchanged, and any partial record
        // stays buffered.
        if (got <= 0) return got;
        state.encrypted.insert(state.encrypted.end(), chunk.data(), chunk.data() + got);
    }
}

// Splits the data into records of at most cbMaximumMessage bytes, each laid out as header, data
// and trailer in one vector and encrypted in place. With a limit of 16384, sending 40000 bytes
// takes records of 16384, 16384 and 7232.
bool ClientStream::SendAll(const void* data, size_t length) {
    ClientStreamState& state = *state_;
    if (state.shut.load()) return false;
    state.socket.SetSendTimeout(state.sendTimeoutMs.load());
    if (!state.tls) return state.socket.SendAll(data, length);
    const auto* bytes = static_cast<const char*>(data);
    const size_t most = state.sizes.cbMaximumMessage;
    std::vector<char> record;
    while (length > 0) {
        const size_t piece = std::min(length, most);
        record.assign(state.sizes.cbHeader + piece + state.sizes.cbTrailer, 0);
        std::copy(bytes, bytes + piece, record.begin() + state.sizes.cbHeader);
        SecBuffer buffers[4] = {
            {state.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
            {static_cast<unsigned long>(piece), SECBUFFER_DATA, record.data() + state.sizes.cbHeader},
            {state.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + state.sizes.cbHeader + piece},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
        {
            std::lock_guard<std::mutex> hold(state.tlsLock);
            if (EncryptMessage(&state.context, 0, &message, 0) != SEC_E_OK) return false;
        }
        // The total uses the sizes EncryptMessage reports back, which may be smaller than what was
        // reserved.
        const size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        // Checking shut again lets a Shutdown from another thread stop a long send between
        // records; by then the peer may already hold part of the data.
        if (state.shut.load() || !state.socket.SendAll(record.data(), total)) return false;
        bytes += piece;
        length -= piece;
    }
    return true;
}

// A negative value is clamped to 0 and takes effect on the next Receive.
void ClientStream::SetReceiveTimeout(int milliseconds) {
    state_->receiveTimeoutMs = std::max(0, milliseconds);
}

void ClientStream::SetSendTimeout(int milliseconds) {
    state_->sendTimeoutMs = std::max(0, milliseconds);
}

// Sets the flag so that later Receive and SendAll calls fail at once, then shuts down both
// directions of the socket.
void ClientStream::Shutdown() {
    state_->shut = true;
    state_->socket.Shutdown(Socket::Side::Both);
}

}  // namespace platform
