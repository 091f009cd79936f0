#include "tests/phonepad/ScriptedRelay.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif
#ifdef SCRIPTED_RELAY_TLS
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#endif

#include <chrono>
#include <cstdio>

namespace relaytest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0: a deadline already passed gives a zero wait that returns at once, never a negative
// timeout, which poll treats as waiting forever.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// 1 when the socket has something to read (or has ended), 0 when nothing came within
// timeoutMs, -1 on an error.
int WaitReadable(platform::Socket& socket, int timeoutMs) {
#ifdef _WIN32
    WSAPOLLFD watch{static_cast<SOCKET>(socket.Descriptor()), POLLRDNORM, 0};
    return WSAPoll(&watch, 1, timeoutMs);
#else
    // With one descriptor watched, poll returns 1, 0 or -1, and a hang-up also counts as ready, so
    // the following read sees the end.
    pollfd watch{socket.Descriptor(), POLLIN, 0};
    return poll(&watch, 1, timeoutMs);
#endif
}

#ifdef SCRIPTED_RELAY_TLS
void TlsFree(SSL* ssl) {
    SSL_free(ssl);
}
bool TlsPending(SSL* ssl) {
    return SSL_pending(ssl) > 0;
}
// Bytes read; 0 when the connection ended; -1 when nothing came in time.
long TlsRead(SSL* ssl, void* buffer, size_t length) {
    const int got = SSL_read(ssl, buffer, static_cast<int>(length));
    if (got > 0) return got;
    // Any other failure, a TLS close included, is reported as the end of the connection.
    return SSL_get_error(ssl, got) == SSL_ERROR_WANT_READ ? -1 : 0;
}
bool TlsWrite(SSL* ssl, const std::string& bytes) {
    // A partial write counts as a failure.
    return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}
#else
// The Windows build has no OpenSSL: its scripted relay speaks plain WebSocket only, and no
// connection has a TLS state.
void TlsFree(SSL*) {}
bool TlsPending(SSL*) {
    return false;
}
long TlsRead(SSL*, void*, size_t) {
    return 0;
}
bool TlsWrite(SSL*, const std::string&) {
    return false;
}
#endif

#ifdef SCRIPTED_RELAY_TLS
// The context names issuer and subject so that a value such as "hash" for the subject key
// identifier can be worked out. False when the text cannot be turned into an extension or adding
// it fails.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) return false;
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Version 2 is X.509 v3, which extensions need. The certificate is valid from an hour ago to a day
// ahead. With no issuer the issuer name is its own subject, making it self-signed. It is left
// unsigned, so the caller can add extensions before signing.
X509* MakeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, long serial) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

// Writes the certificate when one is given; otherwise it writes the key, unencrypted.
bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* file = fopen(path.c_str(), "w");
    if (!file) return false;
    const bool written = cert ? PEM_write_X509(file, cert) == 1
                              : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    fclose(file);
    return written;
}

#endif

// Searches a lowercased copy, so the name matches in any case, but cuts the value from the
// original head at the same offsets. For "sec-websocket-key", start is at + 3 + 17, just past the
// colon; the value runs to the next CRLF, or to the end of the head when none follows. The request
// line never matches, since the search needs a CRLF before the name.
std::string HeaderValue(const std::string& head, const std::string& lowerName) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\n" + lowerName + ":");
    if (at == std::string::npos) return {};
    size_t start = at + 3 + lowerName.size();
    while (start < head.size() && head[start] == ' ') ++start;
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

#ifdef SCRIPTED_RELAY_TLS
// The CA gets serial 1 and the servers 2, 3, and so on; the serial also names the files. With
// {{"localhost"},{"relay.example"}}, server2.pem is issued for localhost and server3.pem for
// relay.example. The common name is the first DNS name, or "server" when the list is empty, and
// every name goes into the subject alternative names as "DNS:a,DNS:b".
Certificates MakeCertificates(const std::string& dir, const std::vector<std::vector<std::string>>& dnsNames) {
    Certificates files{dir + "/ca.pem", {}};
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    X509* ca = MakeCert(caKey, "Tessaron Test CA", nullptr, 1);
    AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca, ca, NID_subject_key_identifier, "hash");
    // Signed only after its extensions are added, so the signature covers them.
    X509_sign(ca, caKey, EVP_sha256());
    WritePem(files.caFile, ca, nullptr);

    long serial = 2;
    for (const auto& names : dnsNames) {
        const std::string stem = dir + "/server" + std::to_string(serial);
        ServerCertificate server{stem + ".pem", stem + ".key"};
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = MakeCert(key, names.empty() ? "server" : names.front(), ca, serial++);
        std::string alternatives;
        for (const auto& dns : names) alternatives += (alternatives.empty() ? "DNS:" : ",DNS:") + dns;
        AddExtension(cert, ca, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert, ca, NID_ext_key_usage, "serverAuth");
        if (!alternatives.empty()) AddExtension(cert, ca, NID_subject_alt_name, alternatives);
        X509_sign(cert, caKey, EVP_sha256());
        WritePem(server.certFile, cert, nullptr);
        WritePem(server.keyFile, nullptr, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        files.servers.push_back(server);
    }
    X509_free(ca);
    EVP_PKEY_free(caKey);
    return files;
}
#endif

RelayHost::RelayHost(platform::Socket socket, SSL* ssl, std::string head)
    : socket_(std::move(socket)), ssl_(ssl), head_(std::move(head)), reader_([] {
          // Masking is accepted both ways here so that NextText can report an unmasked frame
          // itself. Payloads are capped at 1 << 20 = 1048576 bytes.
          util::WebSocketLimits limits;
          limits.masking = util::WebSocketLimits::Masking::Either;  // checked below, to say so
          limits.maxPayload = 1 << 20;
          return limits;
      }()) {}

RelayHost::~RelayHost() {
    if (ssl_) TlsFree(ssl_);
}

long RelayHost::Read(void* buffer, size_t length, int timeoutMs) {
    // Bytes TLS has already decrypted are not visible to poll, so waiting on the socket could time
    // out while data is ready.
    if (!(ssl_ && TlsPending(ssl_))) {
        const int ready = WaitReadable(socket_, timeoutMs);
        if (ready == 0) return -1;
        if (ready < 0) return 0;
    }
    if (ssl_) {
        // MsLeft may give 0; the max keeps the timeout given to the socket at 1 ms or more.
        socket_.SetReceiveTimeout(std::max(timeoutMs, 1));
        return TlsRead(ssl_, buffer, length);
    }
    // Readable: this does not wait, and anything but bytes is the end.
    const long got = socket_.Receive(buffer, length);
    return got > 0 ? got : 0;
}

bool RelayHost::Write(const std::string& bytes) {
    if (ssl_) return TlsWrite(ssl_, bytes);
    return socket_.SendAll(bytes);
}

bool RelayHost::SendFrame(uint8_t opcode, const std::string& payload, bool fin) {
    return Write(util::EncodeWebSocketFrame(opcode, payload, fin));
}

bool RelayHost::Send(const std::string& text, bool fin) {
    return SendFrame(util::wsop::Text, text, fin);
}

std::string RelayHost::NextText(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Frames the reader already holds are returned before any more bytes are read. Opcodes other
    // than Text and Close, and unfinished frames, lead to further reads, all under one deadline
    // shared across them.
    for (;;) {
        util::WebSocketFrame frame;
        const auto status = reader_.Next(frame);
        if (status == util::WebSocketReader::Status::Error) return "";
        if (status == util::WebSocketReader::Status::Frame) {
            if (!frame.masked) return "unmasked";
            if (frame.opcode == util::wsop::Close) return "";
            if (frame.opcode == util::wsop::Text) return frame.payload;
            continue;
        }
        char buffer[4096];
        const long got = Read(buffer, sizeof buffer, MsLeft(deadline));
        if (got <= 0) return "";
        reader_.Feed(buffer, static_cast<size_t>(got));
    }
}

bool RelayHost::EndedByPc(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Bytes read here are thrown away and never reach reader_, so frames read meanwhile are lost
    // to a later NextText.
    for (;;) {
        char buffer[4096];
        const long got = Read(buffer, sizeof buffer, MsLeft(deadline));
        if (got == 0) return true;
        if (got < 0) return false;
    }
}

void RelayHost::Close() {
    // Only shuts the socket down; the descriptor stays with the host until it is destroyed.
    socket_.Shutdown(platform::Socket::Side::Both);
}

ScriptedRelay::ScriptedRelay(std::vector<std::string> answers, std::string defaultAnswer,
                             const ServerCertificate* tls)
    : answers_(answers.begin(), answers.end()), defaultAnswer_(std::move(defaultAnswer)) {
    // Port 0 lets the system pick a free port, which port_ records for Url.
    listener_ = platform::Listen("127.0.0.1", 0, 16);
    port_ = listener_.LocalAddress().port;
#ifdef SCRIPTED_RELAY_TLS
    // The context is set up before the acceptor starts, so the thread always sees tls_ in its
    // final state.
    if (tls) {
        tls_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(tls_, tls->certFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(tls_, tls->keyFile.c_str(), SSL_FILETYPE_PEM);
    }
#else
    (void)tls;
#endif
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// Shutting the listener down makes Accept return an invalid socket and ends the thread; hosts and
// the context are freed only after the join, when nothing else touches them.
ScriptedRelay::~ScriptedRelay() {
    listener_.Shutdown(platform::Socket::Side::Both);
    acceptor_.join();
    hosts_.clear();
#ifdef SCRIPTED_RELAY_TLS
    if (tls_) SSL_CTX_free(tls_);
#endif
}

std::string ScriptedRelay::Url(const std::string& scheme, const std::string& host) const {
    return scheme + "://" + host + ":" + std::to_string(port_) + "/relay/host?room=";
}

void ScriptedRelay::AcceptLoop() {
    for (;;) {
        platform::Socket socket = listener_.Accept();
        if (!socket.Valid()) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Counted before the handshake, so a refused TLS connection still counts but leaves no
            // head.
            ++connections_;
        }
        changed_.notify_all();
        // The 5-second timeout bounds the handshake and each read of the head.
        socket.SetReceiveTimeout(5000);
        SSL* ssl = nullptr;
#ifdef SCRIPTED_RELAY_TLS
        if (tls_) {
            ssl = SSL_new(tls_);
            SSL_set_fd(ssl, socket.Descriptor());
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                continue;
            }
        }
#endif
        // The PC sends nothing after its head until it has the answer: the head is read in
        // pieces.
        auto read = [&](char* buffer, size_t length) {
            return ssl ? TlsRead(ssl, buffer, length) : socket.Receive(buffer, length);
        };
        std::string head;
        char piece[1024];
        long got = 0;
        // Stops at the blank line ending the head, at 8192 bytes, or when a read ends or times
        // out; a cut-off head is still recorded.
        while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos &&
               (got = read(piece, sizeof piece)) > 0)
            head.append(piece, static_cast<size_t>(got));
        std::string answer;
        {
            std::lock_guard<std::mutex> hold(lock_);
            heads_.push_back(head);
            // Answers are used up in order, then defaultAnswer_ serves every later connection.
            // With seven "200"s, then "101", and a default of "200", the eighth connection is
            // upgraded and all others are refused.
            answer = answers_.empty() ? defaultAnswer_ : answers_.front();
            if (!answers_.empty()) answers_.pop_front();
        }
        changed_.notify_all();
        std::string reply =
            answer == "101"
                ? "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                      util::WebSocketAccept(HeaderValue(head, "sec-websocket-key")) + "\r\n\r\n"
                : "HTTP/1.1 " + answer + " Scripted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (ssl)
            TlsWrite(ssl, reply);
        else
            socket.SendAll(reply);
        // A refused connection is not kept; its SSL is freed here.
        if (answer != "101") {
            if (ssl) TlsFree(ssl);
            continue;
        }
        // For an upgrade, the SSL passes to the RelayHost, whose destructor frees it.
        auto host = std::make_unique<RelayHost>(std::move(socket), ssl, head);
        {
            std::lock_guard<std::mutex> hold(lock_);
            hosts_.push_back(std::move(host));
        }
        changed_.notify_all();
    }
}

std::unique_ptr<RelayHost> ScriptedRelay::NextHost(int timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    // Hosts come out in the order they were upgraded; null when the queue stays empty for
    // timeoutMs.
    if (!changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return !hosts_.empty(); }))
        return nullptr;
    auto host = std::move(hosts_.front());
    hosts_.pop_front();
    return host;
}

std::vector<std::string> ScriptedRelay::Heads() const {
    std::lock_guard<std::mutex> hold(lock_);
    return heads_;
}

int ScriptedRelay::Connections() const {
    std::lock_guard<std::mutex> hold(lock_);
    return connections_;
}

bool ScriptedRelay::WaitForHeads(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> hold(lock_);
    // Counts every head, whether upgraded or refused.
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [&] { return heads_.size() >= count; });
}

}  // namespace relaytest
