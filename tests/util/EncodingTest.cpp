/*
 * Checks the encoding helpers against fixed results: percent-encoding, Base64 in the standard and
 * URL alphabets and its tolerant decoder, SHA-256 of strings and files, a SHA-1 digest given in
 * Base64, and the random byte source. Each function's failure result, either an empty string or a
 * non-zero return, is checked alongside its normal output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestEnv.h"
#include "util/Encoding.h"

namespace {

TEST(EncodingTest, UrlEncodeKeepsUnreservedAndEscapesEverythingElse) {
    // Letters, digits and - _ . ~ are kept. Everything else, including each byte of a multi-byte
    // UTF-8 letter, becomes % followed by two uppercase hex digits.
    EXPECT_EQ(util::UrlEncode("a b&c=d/\xC3\xA9"), "a%20b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(util::UrlEncode("A-Z_0.9~"), "A-Z_0.9~");
    // The explicit length keeps the embedded zero byte, which must come out as %00 rather than end
    // the string.
    EXPECT_EQ(util::UrlEncode(std::string("+%\0\x7f\xff", 5)), "%2B%25%00%7F%FF");
    EXPECT_EQ(util::UrlEncode(""), "");
}

TEST(EncodingTest, Base64BothAlphabets) {
    struct Case {
        std::string bytes;
        std::string standard;
        std::string url;
    };
    // 0xFB is 11111011. Its first six bits, 111110, are 62, written + in the standard alphabet and
    // - in the URL one. The last two bits padded to 110000 are 48, written w. The URL form drops
    // the = padding.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"abc", "YWJj", "YWJj"},
        {"\xFB", "+w==", "-w"},
        {"\xFF\xFF", "//8=", "__8"},
        {"\xFB\xFF\xBF", "+/+/", "-_-_"},
        {"hello world", "aGVsbG8gd29ybGQ=", "aGVsbG8gd29ybGQ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::Base64(c.bytes.data(), c.bytes.size(), false), c.standard);
        EXPECT_EQ(util::Base64(c.bytes.data(), c.bytes.size(), true), c.url);
        // Both encodings of each case must decode to the same bytes, so one decoder serves both
        // alphabets.
        EXPECT_EQ(util::Base64Decode(c.standard), c.bytes);
        EXPECT_EQ(util::Base64Decode(c.url), c.bytes);
    }
}

TEST(EncodingTest, Base64DecodeSkipsWhatIsNotInEitherAlphabet) {
    EXPECT_EQ(util::Base64Decode("YWJj"), "abc");
    EXPECT_EQ(util::Base64Decode("YWJj=="), "abc");
    EXPECT_EQ(util::Base64Decode("YW\r\nJj"), "abc");
    EXPECT_EQ(util::Base64Decode(" Y W J j !*"), "abc");
    EXPECT_EQ(util::Base64Decode("-w"), "\xFB");
    EXPECT_EQ(util::Base64Decode("+w=="), "\xFB");
    EXPECT_EQ(util::Base64Decode("Y"), "");  // six bits make no byte
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    // All 256 byte values must survive a round trip through the URL alphabet, which exercises both
    // of its own characters.
    EXPECT_EQ(util::Base64Decode(util::Base64(all.data(), all.size(), true)), all);
}

TEST(EncodingTest, Digests) {
    EXPECT_EQ(util::Sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(util::Sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A negative length gives an empty string rather than a digest.
    EXPECT_EQ(util::Sha256Hex("abc", -1), "");
    EXPECT_EQ(util::Sha1Base64("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(EncodingTest, FileDigestStreamsAcrossChunks) {
    std::string dir = testsupport::MakeTempDir();
    // Just over two 1 MiB chunks, so the boundaries are crossed.
    std::string content(2 * 1048576 + 3, '\0');
    // i * 31 alone repeats every 256 bytes. Adding i >> 12 shifts the pattern every 4096 bytes, so
    // rereading or skipping a block would change the digest.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + (i >> 12));
    testsupport::WriteBytes(dir + "/big", content);
    testsupport::WriteBytes(dir + "/empty", "");
    EXPECT_EQ(util::Sha256File(dir + "/big"),
              util::Sha256Hex(content.data(), static_cast<int>(content.size())));
    EXPECT_EQ(util::Sha256File(dir + "/empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Failure gives an empty string, which differs from the empty file's digest above.
    EXPECT_EQ(util::Sha256File(dir + "/missing"), "");
    EXPECT_EQ(util::Sha256File(dir), "");  // a folder is not a file
    testsupport::RemoveTree(dir);
}

TEST(EncodingTest, RandomBytesFillTheBuffer) {
    std::vector<uint8_t> first(64, 0), second(64, 0);
    // Two fills of 64 bytes must differ from each other and from all zeros, and each call returns
    // 0 on success.
    EXPECT_EQ(util::RandomBytes(first.data(), 64), 0);
    EXPECT_EQ(util::RandomBytes(second.data(), 64), 0);
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::vector<uint8_t>(64, 0));
    // Zero bytes into a null buffer succeeds, while a negative count fails with a non-zero result.
    EXPECT_EQ(util::RandomBytes(nullptr, 0), 0);
    EXPECT_NE(util::RandomBytes(first.data(), -1), 0);
}

}  // namespace
