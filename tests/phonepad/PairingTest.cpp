/*
 * Tests the pad's pairing pieces. ChooseAddress is fed hand-built adapter records from a table,
 * where an empty expected string means no adapter qualifies. The real adapter reader is checked in
 * one of two ways. Outside Windows, the pairing probe runs inside a fresh network namespace with
 * veth links and its printed URL is checked. Under Windows builds, the host's own interfaces are
 * read. The QR image is checked for its size rule and border, then scaled, written as a PNG and
 * decoded with zbarimg back to the same URL; tests needing unshare or zbarimg skip when these are
 * unavailable.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "phonepad/Pairing.h"
#include "tests/support/HostProgram.h"
#include "tests/support/TestEnv.h"

namespace {

using phonepad::AdapterRecord;
using Kind = AdapterRecord::Kind;

// Packs four octets into one 32-bit value, first octet highest: Ip(10, 0, 0, 5) is 0x0A000005; an
// octet above 255 would spill into its neighbour.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// Defaults give an adapter that is up and has a gateway, so each case only sets what it is about.
AdapterRecord Adapter(Kind kind, std::vector<uint32_t> addresses, bool gateway = true, bool up = true) {
    AdapterRecord record;
    record.kind = kind;
    record.addresses = std::move(addresses);
    record.hasGateway = gateway;
    record.up = up;
    return record;
}

// The table expects wireless to beat Ethernet in either order, passes over Other kinds, adapters
// without a gateway and adapters that are down, skips 169.254 addresses, and prints octets without
// leading zeros.
TEST(Pairing, AddressChoice) {
    const AdapterRecord wifi = Adapter(Kind::Wireless, {Ip(192, 168, 1, 20)});
    const AdapterRecord cable = Adapter(Kind::Ethernet, {Ip(10, 0, 0, 5)});
    const struct {
        const char* what;
        std::vector<AdapterRecord> adapters;
        std::string address;
    } cases[] = {
        {"wireless first", {wifi, cable}, "192.168.1.20"},
        {"wireless last", {cable, wifi}, "192.168.1.20"},
        {"first Ethernet address",
         {Adapter(Kind::Ethernet, {Ip(10, 0, 0, 5), Ip(10, 0, 0, 6)}), cable},
         "10.0.0.5"},
        {"last wireless address",
         {wifi, Adapter(Kind::Wireless, {Ip(172, 16, 0, 9), Ip(172, 16, 0, 10)})},
         "172.16.0.10"},
        {"VPN or virtual type never", {Adapter(Kind::Other, {Ip(10, 8, 0, 2)}), cable}, "10.0.0.5"},
        {"only another type", {Adapter(Kind::Other, {Ip(10, 8, 0, 2)})}, ""},
        {"no gateway (direct cable)",
         {Adapter(Kind::Wireless, {Ip(192, 168, 1, 20)}, false), cable},
         "10.0.0.5"},
        {"down", {Adapter(Kind::Wireless, {Ip(192, 168, 1, 20)}, true, false), cable}, "10.0.0.5"},
        {"link-local skipped", {Adapter(Kind::Ethernet, {Ip(169, 254, 3, 4), Ip(10, 1, 2, 3)})}, "10.1.2.3"},
        {"only link-local", {Adapter(Kind::Wireless, {Ip(169, 254, 3, 4)})}, ""},
        {"no leading zeros", {Adapter(Kind::Ethernet, {Ip(10, 0, 7, 200)})}, "10.0.7.200"},
        {"nothing", {}, ""},
    };
    // each.what names the failing case in the message.
    for (const auto& each : cases)
        EXPECT_EQ(phonepad::ChooseAddress(each.adapters), each.address) << each.what;
}

#ifndef _WIN32
// Returns all the command printed on stdout, read in 512-byte pieces; an empty string when popen
// fails.
std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
    return output;
}

// The real reader in a network namespace of the test's own (with its own mount namespace, so
// /sys shows that network's interfaces): a veth with a link-local and a routable address and
// the default route, and a second one without a gateway.
TEST(Pairing, RealAdaptersInANetworkNamespace) {
    // Trying user, network and mount namespaces first lets hosts that forbid them skip rather than
    // fail.
    if (std::system("unshare -r -n -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP()
            << "network namespaces are not allowed here (unshare -r -n -m failed); the adapter reader is "
               "not tested";
    testsupport::TempStorage storage;
    const std::string dir = testsupport::MakeTempDir();
    testsupport::WriteBytes(dir + "/pad.html", "<p>pad</p>");
    // v0 gets a link-local and a routable address plus the default route, w0 only a routable one
    // with no gateway; exec then runs the program given as $1 inside this network.
    testsupport::WriteBytes(dir + "/net.sh",
                            "set -e\n"
                            "mount -t sysfs sysfs /sys\n"  // this namespace's interfaces
                            "ip link set lo up\n"
                            "ip link add v0 type veth peer name v1\n"
                            "ip link add w0 type veth peer name w1\n"
                            "ip addr add 169.254.3.4/16 dev v0\n"
                            "ip addr add 10.77.0.2/24 dev v0\n"
                            "ip addr add 10.88.0.2/24 dev w0\n"
                            "for l in v0 v1 w0 w1; do ip link set $l up; done\n"
                            "ip route add default via 10.77.0.1 dev v0\n"
                            "exec \"$1\"\n");
    // The probe runs with TESSARON_PAD_PAGE pointing at the page written above, and stderr is
    // merged so a failure text shows up in the assertions.
    const std::string output = RunCommand("TESSARON_PAD_PAGE=" + dir + "/pad.html unshare -r -n -m sh " +
                                          dir + "/net.sh " + PAIRING_PROBE + " 2>&1");
    testsupport::RemoveTree(dir);
    const std::string prefix = "http://10.77.0.2:8732/#";
    EXPECT_EQ(output.substr(0, prefix.size()), prefix) << output;
    // The prefix is 23 bytes, so the whole output is 23 + 10 + 1 = 34.
    EXPECT_EQ(output.size(), prefix.size() + 10 + 1) << output;  // a 10-character key and a newline
}
#else
// Wine reads the host's own interfaces; the loopback one is listed with its address and is of
// a type pairing never chooses.
TEST(Pairing, RealAdaptersFromIpHelper) {
    const std::vector<AdapterRecord> adapters = phonepad::ReadAdapters();
    ASSERT_FALSE(adapters.empty());
    bool loopback = false;
    for (const AdapterRecord& each : adapters) {
        SCOPED_TRACE(each.name);
        for (uint32_t address : each.addresses) {
            EXPECT_NE(address, 0u);
            if (address == Ip(127, 0, 0, 1)) {
                loopback = true;
                EXPECT_EQ(each.kind, Kind::Other);
                EXPECT_TRUE(each.up);
            }
        }
    }
    EXPECT_TRUE(loopback);
    // rfind from position 0 only matches at the start, so the chosen address must not begin with
    // "127."; an empty choice also passes.
    EXPECT_EQ(phonepad::ChooseAddress(adapters).rfind("127.", 0), std::string::npos);
}
#endif

TEST(Pairing, QrImageDecodesToTheUrl) {
    // command -v prints nothing when zbarimg is not on the path.
    if (testsupport::RunHostCommand({"sh", "-c", "command -v zbarimg"}).empty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed; scripts/setup installs it";
    const std::string url = "http://192.168.1.20:8734/#abcdefghjk";
    const phonepad::QrImage image = phonepad::MakeQrImage(url);
    ASSERT_GT(image.size, 0);
    // One pixel per module, four bytes (RGBA) per pixel, in a square.
    ASSERT_EQ(image.rgba.size(), static_cast<size_t>(image.size * image.size * 4));
    // A symbol is 17 + 4 * version modules wide, plus the border on both sides.
    EXPECT_EQ((image.size - 4 - 17) % 4, 0);
    // The border: two light rows and columns, then a dark finder corner.
    auto pixel = [&](int x, int y) { return &image.rgba[(static_cast<size_t>(y) * image.size + x) * 4]; };
    // Red channels ANDed give 255 only when all three are 255, covering the top two rows, left two
    // columns and bottom two rows.
    for (int i = 0; i < image.size; ++i)
        for (int edge : {0, 1})
            EXPECT_EQ(pixel(i, edge)[0] & pixel(edge, i)[0] & pixel(i, image.size - 1 - edge)[0], 255);
    // (2, 2) is the first module past the two-pixel border, the top-left finder corner: black and
    // opaque.
    EXPECT_EQ(pixel(2, 2)[0], 0);
    EXPECT_EQ(pixel(2, 2)[3], 255);

    // Scanners need more than a pixel per module: scale up before decoding.
    constexpr int kScale = 8;
    // Nearest-neighbour copy: scaled pixel (x, y) takes module (x / 8, y / 8), so (17, 3) copies
    // (2, 0).
    const int side = image.size * kScale;
    std::vector<uint8_t> scaled(static_cast<size_t>(side) * side * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            std::copy_n(pixel(x / kScale, y / kScale), 4, &scaled[(static_cast<size_t>(y) * side + x) * 4]);
    const std::string dir = testsupport::MakeTempDir();
    const std::string png = dir + "/qr.png";
    // The row stride is side * 4 bytes.
    ASSERT_TRUE(stbi_write_png(png.c_str(), side, side, 4, scaled.data(), side * 4));
    // --raw prints only the decoded data and -q drops the summary, leaving the URL and a newline.
    EXPECT_EQ(testsupport::RunHostCommand({"zbarimg", "--raw", "-q", testsupport::HostPath(png)}), url + "\n");
    testsupport::RemoveTree(dir);

    // A size of 0 is how MakeQrImage reports text it cannot encode.
    EXPECT_EQ(phonepad::MakeQrImage(std::string(8000, 'x')).size, 0);  // too long for any symbol
}

}  // namespace
