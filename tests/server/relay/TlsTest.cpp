// The relay speaking wss with a self-signed certificate made here: clients that trust it meet
// in a room, clients that do not (or that speak plain ws) get nowhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/server/relay/RelayFixture.h"
#include "tests/server/relay/WssClient.h"

namespace {

using relaytest::WssClient;

// Makes a certificate in a temp dir and starts the relay with it. Trusting clients meet in a room,
// while an untrusting TLS client and a plain WebSocket client both fail to open.
TEST(RelayTls, ServesWssWithItsCertificate) {
    const std::string dir = testsupport::MakeTempDir();
    ASSERT_TRUE(relaytest::MakeCertificate(dir)) << "openssl could not make a certificate";
    relay::ServerOptions options;
    options.certificateFile = dir + "/cert.pem";
    options.keyFile = dir + "/key.pem";
    {
        // Scoped so the relay stops before RemoveTree deletes the certificate and key it was
        // given.
        relaytest::RelayProcess relayProcess(options);
        const std::string room = relaytest::Room('e');
        // Each client is told to trust this certificate file.
        WssClient host(dir + "/cert.pem"), phone(dir + "/cert.pem");
        ASSERT_TRUE(host.Open(relayProcess.Port(), relaytest::HostTarget(room)));
        ASSERT_TRUE(phone.Open(relayProcess.Port(), relaytest::PhoneTarget(room)));
        EXPECT_EQ(host.Read(), "{\"o\":1}");
        phone.Send("256");
        EXPECT_EQ(host.Read(), "{\"m\":1,\"d\":\"256\"}");
        // The PC addresses the phone by id 1, the id it was announced with.
        host.Send("{\"m\":1,\"d\":\"{\\\"slot\\\":0}\"}");
        EXPECT_EQ(phone.Read(), "{\"slot\":0}");

        // With an empty trust path, the self-signed certificate is not accepted and the handshake
        // fails.
        WssClient untrusting("");
        EXPECT_FALSE(untrusting.Open(relayProcess.Port(), relaytest::PhoneTarget(room)));
        // A plain ws client gets no upgrade from a port that speaks TLS.
        testsupport::WebSocketClient plain;
        EXPECT_FALSE(plain.Open(relayProcess.Port(), relaytest::PhoneTarget(room)));
    }
    testsupport::RemoveTree(dir);
}

TEST(RelayTls, ACertificateWithoutItsKeyOrAMissingFileIsAnError) {
    const std::string dir = testsupport::MakeTempDir();
    ASSERT_TRUE(relaytest::MakeCertificate(dir));
    struct Case {
        std::string certificate, key;
    };
    // The pairs are a certificate without a key, a key without a certificate, a missing
    // certificate file, and the certificate given as its own key.
    for (const Case& c :
         {Case{dir + "/cert.pem", ""}, Case{"", dir + "/key.pem"},
          Case{dir + "/missing.pem", dir + "/key.pem"}, Case{dir + "/cert.pem", dir + "/cert.pem"}}) {
        relay::ServerOptions options;
        options.certificateFile = c.certificate;
        options.keyFile = c.key;
        // Built in-process with a log callback that discards, so Start's return value and error
        // text can be checked directly.
        relay::Server server(options, [](const std::string&) {});
        std::string error;
        EXPECT_FALSE(server.Start(error)) << c.certificate << " " << c.key;
        EXPECT_FALSE(error.empty());
    }
    testsupport::RemoveTree(dir);
}

}  // namespace
