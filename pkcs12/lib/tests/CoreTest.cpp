// The import's parts without a card: the key blob, base64 decoding and
// container names.
#include "Core.h"

#include "testing/root.h"
#include "win/errors.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// Only joins the name to the root that CurrentRoot() gives at the time of the call; the caller
// creates the file.
std::filesystem::path File(const std::string& name) { return videvov::testing::CurrentRoot() / name; }

std::string Read(const std::filesystem::path& file)
{
    // A file that can't be opened reads as an empty string and raises no failure here, so it shows
    // only in what the caller compares.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether one of the CRT values or d is shorter than its field.
bool HasLeadingZero(EVP_PKEY* key)
{
    // Must start as null: EVP_PKEY_get_bn_param then allocates the number, and the caller has to
    // free it.
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    const int length = BN_num_bytes(n);
    BN_free(n);
    bool shorter = false;
    for (const char* name : {OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                             OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_D}) {
        BIGNUM* value = nullptr;
        EVP_PKEY_get_bn_param(key, name, &value);
        // BN_num_bytes counts without leading zeros. With a 1024-bit key the modulus has 128
        // bytes, so d is short below 128 bytes and a CRT value below 64; an exponent1 of 63 bytes
        // is enough to pick the key.
        shorter = shorter || BN_num_bytes(value) < (std::string(name) == OSSL_PKEY_PARAM_RSA_D ? length : length / 2);
        // These are private values, so they are wiped as well as freed, and that in every round,
        // even once a short value has been found.
        BN_clear_free(value);
    }
    return shorter;
}

// The blob python3 builds from the numbers "openssl rsa -text" prints.
std::string PythonBlob(const std::filesystem::path& pem)
{
    const auto script = File("blob.py");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 starts. In the script to_bytes pads each number with zeros to its fixed
    // width, which is the very thing the comparison is about, and the result is written as hex
    // text.
    std::ofstream(script) << R"py(import re, subprocess, struct, sys
text = subprocess.run(["openssl", "rsa", "-in", sys.argv[1], "-text", "-noout"], capture_output=True, text=True).stdout
def number(label):
    m = re.search(label + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text)
    return int(m.group(1).replace(":", "").replace(" ", "").replace("\n", ""), 16)
n = number("modulus"); d = number("privateExponent")
e = int(re.search(r"publicExponent: (\d+)", text).group(1))
size = (n.bit_length() + 7) // 8
le = lambda v, w: v.to_bytes(w, "little")
blob = bytes([7, 2, 0, 0]) + struct.pack("<IIII", 0xA400, 0x32415352, size * 8, e) + le(n, size)
for label in ("prime1", "prime2", "exponent1", "exponent2", "coefficient"):
    blob += le(number(label), size // 2)
blob += le(d, size)
sys.stdout.buffer.write(blob.hex().encode())
)py";
    const auto out = File("blob.hex");
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and can't stand in a
    // function that returns a string.
    EXPECT_EQ(0, std::system(("python3 " + script.string() + " " + pem.string() + " > " + out.string()).c_str()));
    return Read(out);
}

std::string Hex(const scu::SecureBytes& bytes)
{
    std::string text;
    // Two hex digits and the terminating null.
    char digits[3];
    for (unsigned char b : bytes) {
        // The width of two keeps a leading zero, so the byte 7 becomes "07" as in Python's hex();
        // otherwise the two texts would drift apart.
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// Compares the blob with one that python3 builds independently from the same key, written out as
// PEM. The key is chosen so that at least one number is shorter than its field; with a key of
// full-length numbers, missing padding would go unnoticed.
TEST(KeyBlobTest, KeyWithLeadingZeroBytesFillsEveryField)
{
    EVP_PKEY* key = nullptr;
    // Random keys seldom have a short number, so keys are drawn until one does; the limit keeps
    // the loop finite.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        key = EVP_RSA_gen(1024);
        ASSERT_NE(key, nullptr);
        if (HasLeadingZero(key))
            break;
        EVP_PKEY_free(key);
        // Without this reset the check after the loop would see a dangling pointer instead of null
        // when no attempt succeeded.
        key = nullptr;
    }
    ASSERT_NE(key, nullptr) << "no key with a leading zero byte";
    const auto pem = File("key.pem");
    std::FILE* out = std::fopen(pem.c_str(), "w");
    // No cipher and no passphrase, so that "openssl rsa" in PythonBlob reads the key without
    // prompting.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    // Flushes the PEM to disk; PythonBlob has another process read it.
    std::fclose(out);

    scu::SecureBytes blob;
    ASSERT_EQ(pkcs12::PrivateKeyBlob(key, blob), S_OK);
    // Modulus and d take two half-lengths each, the two primes and three CRT values one each: nine
    // of 1024 / 16 = 64 bytes. With the 20 bytes in front that makes 596.
    EXPECT_EQ(blob.size(), 20u + 9 * 1024 / 16);
    EXPECT_EQ(Hex(blob), PythonBlob(pem));
    EVP_PKEY_free(key);
}

TEST(KeyBlobTest, RefusesKeysTheBlobCannotCarry)
{
    // A public exponent wider than 32 bits.
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(context), 1);
    BIGNUM* exponent = BN_new();
    // The sum is 0x100000003. Cut to 32 bits it would become 3, a plausible but wrong exponent, so
    // the key has to be refused and not shortened.
    BN_set_word(exponent, 0x100000001ULL + 2); // odd, 33 bits
    ASSERT_EQ(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context, exponent), 1);
    EVP_PKEY_CTX_set_rsa_keygen_bits(context, 1024);
    EVP_PKEY* wide = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(context, &wide), 1);
    scu::SecureBytes blob;
    EXPECT_EQ(pkcs12::PrivateKeyBlob(wide, blob), pkcs12::kResultBadData);
    EVP_PKEY_free(wide);
    // The set1 call above copied the exponent, so this one still belongs to the test.
    BN_free(exponent);
    EVP_PKEY_CTX_free(context);

    // Not an RSA key.
    EVP_PKEY* ec = EVP_EC_gen("P-256");
    ASSERT_NE(ec, nullptr);
    // A key of another type gives the same result as no key at all, while an RSA key that doesn't
    // fit gives kResultBadData.
    EXPECT_EQ(pkcs12::PrivateKeyBlob(ec, blob), E_POINTER);
    EVP_PKEY_free(ec);
    EXPECT_EQ(pkcs12::PrivateKeyBlob(nullptr, blob), E_POINTER);
    // The one blob went through all three refusals, so none of them may leave partial key data in
    // it.
    EXPECT_TRUE(blob.empty());
}

// openssl base64 of random bytes, in its 64-character lines, cut or padded
// with empty lines (which decode to nothing) to `length` characters.
std::string Base64Text(std::size_t length)
{
    // 1024 bytes encode to 1368 characters in 22 lines, 1390 with the line ends: more than the
    // longest text asked for, so the cases below cut and don't pad.
    unsigned char bytes[1024];
    RAND_bytes(bytes, sizeof bytes);
    const auto in = File("random.bin");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    const auto out = File("random.b64");
    EXPECT_EQ(0, std::system(("openssl base64 -in " + in.string() + " -out " + out.string()).c_str()));
    std::string text = Read(out).substr(0, length);
    // The text is never longer than `length` after the cut, so the difference can't wrap below
    // zero.
    text.insert(0, length - text.size(), '\n');
    return text;
}

TEST(Base64Test, TheBufferGrowsInSteps)
{
    struct Case {
        std::size_t length;
        std::size_t buffer;
    };
    // The buffer stays larger than the text, in steps of 1024: 1023 characters still fit the first
    // step, 1024 already need the second.
    for (const Case c : {Case{1023, 1024}, Case{1024, 2048}, Case{10, 1024}}) {
        SCOPED_TRACE(c.length);
        std::string text = Base64Text(c.length);
        ASSERT_EQ(text.size(), c.length);
        scu::SecureBytes decoded;
        std::size_t size = 0;
        // The result is left unchecked: a text cut to 10 characters ends inside a group of four.
        // Only the reported buffer size matters here.
        pkcs12::DecodeBase64(text.c_str(), decoded, &size);
        EXPECT_EQ(size, c.buffer);
    }
}

TEST(Base64Test, DecodesOpenSslTextAndRefusesGarbage)
{
    // Seven bytes leave one over after two groups of three, so the text ends in "==". The zero
    // bytes would cut the data short if it were handled as a C string.
    const unsigned char bytes[] = {0x30, 0x82, 0x01, 0x00, 0xFF, 0x00, 0x7F};
    const auto in = File("small.bin");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    ASSERT_EQ(0, std::system(("openssl base64 -in " + in.string() + " -out " + File("small.b64").string()).c_str()));
    scu::SecureBytes decoded;
    ASSERT_EQ(pkcs12::DecodeBase64(Read(File("small.b64")).c_str(), decoded), S_OK);
    EXPECT_EQ(std::vector<unsigned char>(decoded.begin(), decoded.end()),
              std::vector<unsigned char>(std::begin(bytes), std::end(bytes)));
    // Text that decodes to nothing is bad data too, not an empty success; only a null pointer gets
    // E_POINTER.
    for (const char* garbage : {"", "!!!!\n", "\n\n"}) {
        SCOPED_TRACE(garbage);
        EXPECT_EQ(pkcs12::DecodeBase64(garbage, decoded), pkcs12::kResultBadData);
    }
    EXPECT_EQ(pkcs12::DecodeBase64(nullptr, decoded), E_POINTER);
}

TEST(ContainerNameTest, FullNamesReadersAndTheReaderRule)
{
    struct Case {
        const char16_t* container;
        const char16_t* reader;
        const char16_t* name; // null: none
        bool full;
        // True just where neither the container nor a reader names a place.
        bool rule;
    };
    // A full name wins over the reader given beside it, R1 over R2. A bare name is put behind the
    // reader, and a null or empty one leaves the reader's prefix with its closing backslash. The
    // prefix without a reader after it, as in the seventh case, counts as a bare name.
    const Case cases[] = {
        {u"\\\\.\\R1\\keys", u"R2", u"\\\\.\\R1\\keys", true, false},
        {u"\\\\.\\R1", nullptr, u"\\\\.\\R1", true, false},
        {u"keys", u"R2", u"\\\\.\\R2\\keys", false, false},
        {nullptr, u"R2", u"\\\\.\\R2\\", false, false},
        {u"", u"R2", u"\\\\.\\R2\\", false, false},
        {u"keys", nullptr, u"keys", false, true},
        {u"\\\\.", nullptr, u"\\\\.", false, true},
        {nullptr, nullptr, nullptr, false, true},
    };
    for (const Case& c : cases) {
        const pkcs12::ContainerName resolved = pkcs12::ResolveContainer(c.container, c.reader);
        SCOPED_TRACE(c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) : "null");
        // ASSERT, since the name is dereferenced below.
        ASSERT_EQ(resolved.name.has_value(), c.name != nullptr);
        if (c.name) {
            EXPECT_EQ(*resolved.name, c.name);
        }
        EXPECT_EQ(resolved.fullName, c.full);
        EXPECT_EQ(resolved.readerRule, c.rule);
    }
}

} // namespace
